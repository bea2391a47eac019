// Writes the seed corpora of the fuzz targets into the folder given as the only argument (fuzz/corpus):
// small, valid inputs that reach every reader's main paths, so the fuzzer starts from there.
// Built in a fuzz build with the tests (cmake -DKADRELLO_FUZZ=ON): ./fuzz/make_fuzz_seeds fuzz/corpus
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "batch/grouping_network.h"
#include "face/dlib_models.h"
#include "ml/support/tiny_tflite.h"
#include "render/support/codec_fixtures.h"
#include "render/support/jpeg_probe.h"
#include "shell/support/shell_fixtures.h"

namespace fs = std::filesystem;
using namespace kadrello::test;

namespace {

// Takes the bytes as a string because seeds hold NULs: the stream writes all size() bytes and
// binary mode leaves them unchanged. The parent folder is made first, since an ofstream creates
// none. A second run replaces a seed of the same name and leaves the other files of the folder
// alone.
void save(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Reads to the end of the file, NUL bytes included. A file that cannot be opened gives an empty
// string, not an exception.
std::string readAll(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string asString(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Beside these, fuzz/corpus/image_read keeps copies of the files that once broke the reader
// (tests/data/render/README.md describes them).
void imageSeeds(const fs::path& folder) {
    // Orientation 6 is a quarter turn, so the upright picture has width and height exchanged. The
    // 24 and 16 differ to make that exchange visible.
    std::vector<AppMarker> markers{
        exifMarker(buildExif({{"Exif.Image.Orientation", "6"}, {"Exif.Image.Make", "Studio"},
                              {"Exif.Photo.DateTimeOriginal", "2024:01:02 03:04:05"}}))};
    for (auto& m : iccMarkers(fakeIccProfile(600), 400)) markers.push_back(m);
    save(folder / "exif_icc.jpg", spliceMarkers(encodeWithOpenCv(quadrantImage(24, 16), 50), markers));
    // One channel in the file, while the image_read target aborts on any picture returned that is
    // not CV_8UC3: this seed leads through the widening to three channels. Orientation 3 is a half
    // turn, which keeps the size.
    cv::Mat grey(8, 16, CV_8UC1, cv::Scalar(90));
    save(folder / "grey_big_endian_exif.jpg",
         spliceMarkers(encodeWithOpenCv(grey, 50), {exifMarker(buildExif({{"Exif.Image.Orientation", "3"}}, {}, false))}));
    save(folder / "cmyk.jpg", encodeCmyk(8, 8, cv::Scalar(10, 200, 30, 0)));
    std::vector<uchar> png;
    // The image_read target writes every input as photo.jpg, so these PNG bytes reach the reader
    // under a JPEG name and have to be recognised by their content.
    cv::imencode(".png", quadrantImage(8, 6), png);
    save(folder / "plain.png", std::string(png.begin(), png.end()));
}

// Small kinds of the files that took the decoders long or that they read wrongly: a progressive JPEG
// past the scan bound, a colour JPEG whose chroma scans are missing, a 4:4:4 progressive picture of DC
// scans alone, arithmetic coding with restart markers, and PNGs with text chunks, a profile, an EXIF
// chunk, interlacing and image data that goes on past the last row.
void decoderSeeds(const fs::path& folder) {
    JpegRecipe progressive;
    progressive.image = noiseImage(16, 16, CV_8UC1);
    progressive.progressive = true;
    const JpegParts parts = splitScans(encodeJpeg(progressive));
    // Scans 0 to 5 come once in their order, then scan 1 is repeated: 6 + 394 = 400 scans. The
    // encoded picture must therefore have at least six. A decoder works through the picture's
    // coefficients again for each scan, so a 16x16 picture becomes slow while the file stays
    // small.
    std::vector<std::size_t> order{0, 1, 2, 3, 4, 5};
    while (order.size() < 400) order.push_back(1);
    save(folder / "progressive_400_scans.jpg", parts.joined(order));

    JpegRecipe perComponent;
    perComponent.image = noiseImage(24, 16, CV_8UC3);
    // One scan for each component instead of one interleaved scan. Only this lets joined({0})
    // below keep the first component and drop the other two whole.
    perComponent.scans = {{{0}}, {{1}}, {{2}}};
    save(folder / "chroma_scans_missing.jpg", splitScans(encodeJpeg(perComponent)).joined({0}));

    JpegRecipe dcOnly;
    dcOnly.image = noiseImage(24, 16, CV_8UC3);
    dcOnly.fullChroma = true;
    dcOnly.progressive = true;
    // The first scan of the progression carries the DC coefficients. Without the later ones each
    // 8x8 block has only its coarse average, and no AC data ever arrives.
    save(folder / "progressive_444_dc_only.jpg", splitScans(encodeJpeg(dcOnly)).joined({0}));

    JpegRecipe arithmetic;
    arithmetic.image = noiseImage(24, 24, CV_8UC3);
    arithmetic.arithmetic = true;
    // The shortest interval, so that even a 24x24 picture has restart markers, at which the
    // arithmetic decoder has to reset its state.
    arithmetic.restartInterval = 1;
    save(folder / "arithmetic_restarts.jpg", encodeJpeg(arithmetic));

    PngRecipe small;
    // The length is given because a string built from the literal alone would end at the first
    // NUL. The 9 bytes are the 7 letters of the keyword, its NUL and the compression method 0. The
    // 4096 equal letters shrink to a few bytes in the file and grow back when inflated.
    const std::string text = pngChunk("zTXt", std::string("Comment\0\0", 9) + zlibCompressed(std::string(4096, 'z')));
    save(folder / "ztxt_chunks.png", withChunksAfterHeader(encodePng(small), {text, text, text}));
    save(folder / "trailing_image_data.png", pngWithTrailingImageData(8, 8, std::size_t{1} << 20, false, 512));
    const std::string exif = buildExif({{"Exif.Image.Orientation", "8"}});
    // Laid out like the zTXt chunk: 3 letters of name, a NUL and the method byte 0 make 5 bytes,
    // then the compressed profile follows.
    const std::string icc = pngChunk("iCCP", std::string("icc\0\0", 5) + zlibCompressed(iccProfileForPng(300)));
    save(folder / "exif_icc.png", withChunksAfterHeader(encodePng(small), {icc, pngChunk("eXIf", exif)}));
    PngRecipe interlaced;
    interlaced.colourType = 3;  // palette
    interlaced.bitDepth = 4;
    interlaced.interlaced = true;
    interlaced.transparency = true;
    // Sizes that divide badly on purpose: 9 pixels of 4 bits are 36 bits, so a full row ends in
    // the middle of its fifth byte, and neither 9 nor 7 is a multiple of the 8x8 interlacing
    // pattern.
    interlaced.width = 9;
    interlaced.height = 7;
    save(folder / "interlaced_palette.png", encodePng(interlaced));
    PngRecipe deep;
    deep.colourType = 6;  // colour with alpha
    // Four channels of two bytes make 8 bytes a pixel. The reader has to bring this down to three
    // channels of one byte to satisfy the image_read target.
    deep.bitDepth = 16;
    save(folder / "rgba_16_bit.png", encodePng(deep));
}

// Beside these, fuzz/corpus/tflite_model keeps copies of the model files found in review that
// tests/data/ml/README.md describes (oversized models and slices and reshapes read wrongly before).
void tfliteSeeds(const fs::path& folder) {
    using F = OptionField;
    {
        TinyTflite m;
        const int in = m.tensor("in", {1, 4, 4, 2});
        // Two filters of 3x3 over two input channels: 2 * 3 * 3 * 2 = 36 values. The shape and the
        // length of the data must be changed together.
        const int w = m.floatConstant("w", {2, 3, 3, 2}, std::vector<float>(36, 0.25f));
        const int b = m.floatConstant("b", {2}, {0.5f, -0.5f});
        const int out = m.tensor("out", {1, 4, 4, 2});
        m.addOperator(op::Conv2d, {in, w, b}, {out},
                      {1, {{0, F::Byte, 0}, {1, F::Int, 1}, {2, F::Int, 1}, {3, F::Byte, 3}}});
        m.setInputs({in});
        m.setOutputs({out});
        save(folder / "conv_relu6.tflite", asString(m.bytes()));
    }
    {
        TinyTflite m;
        const int in = m.tensor("in", {1, 2, 3, 2});
        // Two values against a last axis of 2: the addition has to broadcast them over all 2x3
        // positions.
        const int c = m.floatConstant("c", {2}, {1.0f, 2.0f});
        const int sum = m.tensor("sum", {1, 2, 3, 2});
        // One pair (before, after) for each axis. Height 2 + 1 + 2 = 5 and width 3 + 0 + 1 = 4,
        // while batch and channels stay, which gives the shape of "padded" below.
        const int pads = m.intConstant("pads", {4, 2}, {0, 0, 1, 2, 0, 1, 0, 0});
        const int padded = m.tensor("padded", {1, 5, 4, 2});
        const int axes = m.intConstant("axes", {2}, {1, 2});
        // Axes 1 and 2 are averaged away but kept with length 1, so the result still has four
        // axes.
        const int mean = m.tensor("mean", {1, 1, 1, 2});
        m.addOperator(op::Add, {in, c}, {sum});
        m.addOperator(op::Pad, {sum, pads}, {padded});
        m.addOperator(op::Mean, {padded, axes}, {mean}, {27, {{0, F::Byte, 1}}});
        m.setInputs({in});
        m.setOutputs({mean});
        save(folder / "add_pad_mean.tflite", asString(m.bytes()));
    }
    {
        TinyTflite m;
        const int in = m.tensor("in", {1, 3, 3, 1});
        // The new height and width. They must agree with the 6x6 of the tensors "wide" and "out".
        const int size = m.intConstant("size", {2}, {6, 6});
        const int wide = m.tensor("wide", {1, 6, 6, 1});
        const int out = m.tensor("out", {1, 6, 6, 1});
        m.addOperator(op::ResizeBilinear, {in, size}, {wide}, {15, {{3, F::Byte, 1}}});
        m.addOperator(op::Logistic, {wide}, {out});
        m.setInputs({in});
        m.setOutputs({out});
        save(folder / "resize_logistic.tflite", asString(m.bytes()));
    }
    {
        // Flatten with an open batch size, a dense layer and SOFTMAX, as converters write them.
        TinyTflite m;
        const int in = m.tensor("in", {1, 2, 2, 2});
        const int shape = m.intTensor("shape", {4});
        // A scalar, with no axes: the slice below has to drop the axis it cuts, and Pack then
        // joins two scalars into a list of two.
        const int batch = m.intTensor("batch", {});
        const int newShape = m.intTensor("new_shape", {2});
        const int flat = m.tensor("flat", {1, 8});
        const int logits = m.tensor("logits", {1, 3});
        const int out = m.tensor("out", {1, 3});
        m.addOperator(op::Shape, {in}, {shape});
        // The slice runs from 0 to 1 in steps of 1. From the shape {1, 2, 2, 2} it takes the batch
        // size 1.
        m.addOperator(op::StridedSlice, {shape, m.intConstant("b", {1}, {0}), m.intConstant("e", {1}, {1}), m.intConstant("s", {1}, {1})},
                      {batch}, {options::StridedSlice, {{4, F::Int, 1}}});
        // Gives {1, -1}. The reshape works the -1 out from the 8 values of the input, 8 / 1 = 8,
        // so "flat" is {1, 8}. The target shape is thus computed in the graph instead of being a
        // constant.
        m.addOperator(op::Pack, {batch, m.intConstant("m1", {}, {-1})}, {newShape}, {options::Pack, {{0, F::Int, 2}}});
        m.addOperator(op::Reshape, {in, newShape}, {flat});
        // Three rows of 8 weights, 24 in all: one row for each logit, as long as "flat" is wide.
        m.addOperator(op::FullyConnected, {flat, m.floatConstant("w", {3, 8}, std::vector<float>(24, 0.1f)),
                                           m.floatConstant("bias", {3}, {0.0f, 0.5f, -0.5f})}, {logits});
        m.addOperator(op::Softmax, {logits}, {out}, {options::Softmax, {{0, F::Float, 1.0}}});
        m.setInputs({in});
        m.setOutputs({out});
        save(folder / "flatten_softmax.tflite", asString(m.bytes()));
    }
    {
        // A layer normalisation over the last axis, then a batched product and a gather.
        TinyTflite m;
        const int in = m.tensor("in", {1, 3, 4});
        // A negative axis counts from the end: -1 is the axis of length 4 here.
        const int axis = m.intConstant("axis", {1}, {-1});
        // The mean keeps its last axis with length 1, so that it broadcasts against the {1, 3, 4}
        // input in the squared difference and the subtraction.
        const int mean = m.tensor("mean", {1, 3, 1}), squares = m.tensor("squares", {1, 3, 4});
        const int variance = m.tensor("variance", {1, 3, 1}), inverse = m.tensor("inverse", {1, 3, 1});
        const int centred = m.tensor("centred", {1, 3, 4}), normal = m.tensor("normal", {1, 3, 4});
        const int product = m.tensor("product", {1, 3, 2}), out = m.tensor("out", {1, 2, 2});
        m.addOperator(op::Mean, {in, axis}, {mean}, {options::Reducer, {{0, F::Byte, 1}}});
        m.addOperator(op::SquaredDifference, {in, mean}, {squares});
        m.addOperator(op::Mean, {squares, axis}, {variance}, {options::Reducer, {{0, F::Byte, 1}}});
        m.addOperator(op::Rsqrt, {variance}, {inverse});
        m.addOperator(op::Sub, {in, mean}, {centred});
        m.addOperator(op::Mul, {centred, inverse}, {normal});
        // Four rows of two: {1, 3, 4} times {4, 2} gives {1, 3, 2}. With these weights the first
        // output is the sum of values 0 and 2 of a row, the second that of values 1 and 3.
        m.addOperator(op::BatchMatmul, {normal, m.floatConstant("w", {4, 2}, {1, 0, 0, 1, 1, 0, 0, 1})}, {product},
                      {options::BatchMatMul, {}});
        // Picks along axis 1, row 2 first and then row 0, so the three rows become two in changed
        // order.
        m.addOperator(op::Gather, {product, m.intConstant("rows", {2}, {2, 0})}, {out}, {options::Gather, {{0, F::Int, 1}}});
        m.setInputs({in});
        m.setOutputs({out});
        save(folder / "layer_norm_matmul_gather.tflite", asString(m.bytes()));
    }
}

void sizeTableSeeds(const fs::path& folder, const fs::path& resources) {
    // The size_tables target cuts its input at the first NUL: the basic sizes must come before it
    // and the sheets after it. The NUL is added as a char, since a string literal would end at it.
    save(folder / "shipped.csv", readAll(resources / "setting/k.csv") + '\0' + readAll(resources / "setting/f.csv"));
    // The sheet row refers to the sizes A and B by name, so both rows of the first table have to
    // keep those names for its slots to find them.
    save(folder / "pixels_turned.csv",
         std::string("n,w,h,m,head,top,y,x\r\nA,600px,800px,0,500,60,1:2,3\r\nB,35,45,2,34,4,,\r\n") + '\0' +
             "n,w,h,bg,text\r\nS,89,127,,10:20:90:0.3,A,90,30,40,x,B,0,60,30,\r\n");
}

// The archives are written by writeZip and not by save, so the folder is made here.
void zipSeeds(const fs::path& folder) {
    fs::create_directories(folder);
    // A folder entry of its own, and a member name outside ASCII.
    writeZip(folder / "backgrounds.zip", {{"back_img/", ""},
                                          {"back_img/white.png", pngBytes(2, 2, 250, 250, 250)},
                                          {"back_img/青.png", pngBytes(2, 2, 200, 80, 20)}});
    // A path that climbs out of the target, an absolute path and a link, whose text is where it
    // points, then an ordinary member. The zip_extract target accepts a refusal as well as an
    // unpacking, but no entry beside the archive and the target, and no link inside it.
    writeZip(folder / "hostile.zip", {{"../outside.txt", "x"}, {"/absolute.txt", "y"},
                                      {"back_img/link.png", "/etc/passwd", true}, {"back_img/ok.png", "z"}});
}

void optionsSeeds(const fs::path& folder) {
    // A raw string, so that the quotes of the JSON need no escapes. Numbers appear both bare
    // (speedval) and as text (width_input), and the output name recurs as a key at the bottom of
    // "param" and in "cut_default_val".
    save(folder / "sound.json", R"({
 "param": {"output": "証明写真", "param": {"A": {"1.jpg": {"証明写真": {"tate": 1, "yoko": 0, "kaiten": 0, "daisyou": 2.5}}}},
  "isOrig": false, "ai_select": "AIセレクト無し", "qr_select": "QR無し", "seido_select": "上下判定通常",
  "photo_num": false, "dpi_setting": "300dpi", "fuku_chk1": true, "fuku_chk2": true, "fuku_chk3": false, "nocut": false},
 "speedval": 3000, "sharpval": 0.15, "setting": {"current_setting": "マージン無し設定"},
 "force_trim_check_state": "down", "delbg_check_state": "down", "current_back": "blue",
 "current_kyoudo": "ﾆｼﾞﾐ除去強", "color_space_check_state": "down", "output_dir": "/srv/out", "output_dir_state": "down",
 "tempSizeSetting": {"unit_spinner_save": "ﾋﾟｸｾﾙ", "unit_spinner": "mm（ﾐﾘﾒｰﾄﾙ）", "show_unit": "px", "width_input": "600",
  "height_input": "800", "margin_input": "0", "face_size_input": "400", "top_margin_input": "50"},
 "cut_default_val": {"証明写真": {"tate": 0.5, "yoko": -1, "kaiten": 0, "daisyou": 0}}}
)");
    // Leaves nearly every key out, as a start for the paths that meet a missing one.
    save(folder / "minimal.json", R"({"param": {}, "setting": {"current_setting": "基本設定"}})");
}

// Two cascades of two trees of depth 2 over six feature pixels each: every structure a trained
// predictor has, small enough for the fuzzer to change each part of it.
dlib::shape_predictor treePredictor(const dlib::matrix<float, 0, 1>& corners) {
    // The outer size is the number of cascades and must equal that of the pixel lists below, as
    // each cascade reads its own list.
    std::vector<std::vector<dlib::impl::regression_tree>> forests(2, std::vector<dlib::impl::regression_tree>(2));
    std::vector<std::vector<dlib::vector<float, 2>>> pixels(2);
    for (unsigned long c = 0; c < forests.size(); ++c) {
        // Six points on a falling line, from (0, 0.9) to (0.75, 0.3).
        for (int p = 0; p < 6; ++p) pixels[c].emplace_back(0.15f * p, 0.9f - 0.12f * p);
        for (auto& tree : forests[c]) {
            // A tree of depth 2 has 3 inner nodes. They compare pixels 0 and 5, 1 and 4, 2 and 3,
            // against the thresholds -3, -1 and 1. Both indices must stay below the six pixels of
            // the cascade.
            for (unsigned long s = 0; s < 3; ++s) tree.splits.push_back({s, 5 - s, 2.0f * s - 3.0f});
            // The 2 * 2 = 4 leaves hold -0.015, -0.005, 0.005 and 0.015 in each row. A leaf is
            // added to the shape, so its 8 rows must match the length of `corners`.
            for (int l = 0; l < 4; ++l) tree.leaf_values.push_back(dlib::ones_matrix<float>(8, 1) * (0.01f * l - 0.015f));
        }
    }
    return dlib::shape_predictor(corners, forests, pixels);
}

}  // namespace

// Each seed is one byte choosing the loader (0: detector, 1: shape predictor, 2: face-recognition
// network), then the file.
void dlibSeeds(const fs::path& folder) {
    dlib::scan_fhog_pyramid<dlib::pyramid_down<6>> scanner;
    // Set before the weights are sized: the number of dimensions depends on the window.
    scanner.set_detection_window_size(40, 40);
    // One more than the scanner's dimensions: dlib takes the last value as the detection
    // threshold.
    dlib::matrix<double, 0, 1> weights(scanner.get_num_dimensions() + 1);
    // Runs through -0.002 to 0.004 in a cycle of seven, so the filters are not uniform.
    for (long i = 0; i < weights.size(); ++i) weights(i) = 0.001 * static_cast<double>(i % 7) - 0.002;
    const kadrello::face::HogDetector detector(scanner, dlib::test_box_overlap(), weights);
    const fs::path scratch = folder / "scratch.dat";
    // The detector is written to the scratch path before the first save, which would otherwise
    // have made the folder.
    fs::create_directories(folder);
    kadrello::face::saveTrainerDetector(detector, 1, scratch);
    // The loader byte 0 is built by count, because the literal "\0" would give an empty string.
    save(folder / "detector_with_trailer", std::string(1, '\0') + readAll(scratch));
    std::ostringstream plain;
    dlib::serialize(detector, plain);
    save(folder / "detector_plain", std::string(1, '\0') + plain.str());
    dlib::matrix<float, 0, 1> corners(8);
    // Four points as x, y pairs, going round the square from (0.1, 0.1). dlib's comma initialiser
    // needs exactly the 8 values the vector was sized for.
    corners = 0.1f, 0.1f, 0.9f, 0.1f, 0.9f, 0.9f, 0.1f, 0.9f;
    std::ostringstream predictor;
    // With no cascades the predictor gives these corners back whatever the picture shows.
    dlib::serialize(dlib::shape_predictor(corners, {}, {}), predictor);
    save(folder / "frame_predictor", std::string(1, '\1') + predictor.str());
    std::ostringstream withTrees;
    dlib::serialize(treePredictor(corners), withTrees);
    save(folder / "frame_predictor_with_trees", std::string(1, '\1') + withTrees.str());
    // Before its first pass the network holds no parameters: every layer of the type at a few bytes each.
    std::ostringstream network;
    dlib::serialize(kadrello::batch::recognition_net::Network(), network);
    save(folder / "recognition_network", std::string(1, '\2') + network.str());
    // The scratch file has no loader byte and would otherwise stay in the corpus as an input.
    fs::remove(scratch);
}

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s CORPUS_FOLDER\n", argv[0]);
        return 2;
    }
    const fs::path corpus = argv[1];
    imageSeeds(corpus / "image_read");
    // The same folder as the seeds above, since one target reads both. File names must stay
    // distinct across the two functions, or the later one overwrites the earlier.
    decoderSeeds(corpus / "image_read");
    tfliteSeeds(corpus / "tflite_model");
    // The shipped tables are read from the path fixed at build time, not from the corpus folder.
    sizeTableSeeds(corpus / "size_tables", KADRELLO_RESOURCE_SOURCE_DIR);
    zipSeeds(corpus / "zip_extract");
    optionsSeeds(corpus / "options_file");
    dlibSeeds(corpus / "dlib_model");
    return 0;
}
