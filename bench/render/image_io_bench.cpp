// Reading a 24-megapixel photograph and writing a 300-dpi A4 sheet, beside plain libjpeg-turbo doing
// the same decode and encode (the floor the reader and writer can approach).
//
// The photograph is made here: a test picture shipped with Debian (scikit-image's astronaut, or
// OpenCV's messi5) scaled to 6000 × 4000 with a little noise, so that it compresses like a camera
// file, and given an EXIF block and an ICC profile as a camera would.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "render/image_io.h"

namespace {

namespace fs = std::filesystem;
using kadrello::render::ColourRecord;

const char* const kSources[] = {"/usr/lib/python3/dist-packages/skimage/data/astronaut.png",
                                "/usr/share/doc/opencv-doc/examples/data/messi5.jpg"};

cv::Mat sourcePicture() {
    for (const char* path : kSources) {
        cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
        if (!picture.empty()) return picture;
    }
    cv::Mat picture(512, 512, CV_8UC3);
    cv::randu(picture, 0, 255);
    cv::GaussianBlur(picture, picture, cv::Size(31, 31), 8);
    return picture;
}

cv::Mat cameraLike(const cv::Mat& picture, cv::Size size) {
    cv::Mat scaled;
    cv::resize(picture, scaled, size, 0, 0, cv::INTER_CUBIC);
    cv::Mat noise(size, CV_16SC3);
    cv::randn(noise, 0, 3);
    cv::Mat noisy;
    scaled.convertTo(noisy, CV_16SC3);
    noisy += noise;
    noisy.convertTo(scaled, CV_8UC3);
    return scaled;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string app(int marker, const std::string& payload) {
    const std::size_t length = payload.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} +
           payload;
}

// A camera-like file: JPEG at quality 95 with a small EXIF block (through our writer's EXIF path) and
// a 3 KB ICC profile.
struct Fixture {
    fs::path folder;
    fs::path photograph;
    cv::Mat sheet;
    ColourRecord record;

    Fixture() {
        folder = fs::temp_directory_path() / ("kadrello-bench-" + std::to_string(::getpid()));
        fs::create_directories(folder);
        const cv::Mat picture = sourcePicture();
        const cv::Mat photo = cameraLike(picture, cv::Size(6000, 4000));
        std::vector<uchar> encoded;
        cv::imencode(".jpg", photo, encoded, {cv::IMWRITE_JPEG_QUALITY, 95});
        const std::string jpeg(encoded.begin(), encoded.end());

        std::string profile(3144, '\0');
        for (int i = 0; i < 4; ++i) profile[i] = static_cast<char>(profile.size() >> (24 - 8 * i));
        profile.replace(36, 4, "acsp");
        // Give the file an EXIF block by writing a small picture with a record through the writer and
        // taking its APP1 marker; the reader then carries it like a camera's.
        ColourRecord seed;
        seed.exif = kadrello::render::ExifDictionary();
        seed.exif->setText("0th", 271, "Bench Camera");
        seed.exif->setText("Exif", 36867, "2024:03:05 14:07:09");
        kadrello::render::my_imwrite(folder / "seed.jpg", photo(cv::Rect(0, 0, 64, 48)), false, 72, &seed, true);
        const std::string seedBytes = readFile(folder / "seed.jpg");
        const std::size_t at = seedBytes.find("\xFF\xE1");
        const std::size_t length = (static_cast<unsigned char>(seedBytes[at + 2]) << 8) |
                                   static_cast<unsigned char>(seedBytes[at + 3]);
        const std::string exifMarker = seedBytes.substr(at, length + 2);
        const std::string iccMarker = app(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14) + profile);

        photograph = folder / "photo_24mp.jpg";
        writeFile(photograph, jpeg.substr(0, 2) + exifMarker + iccMarker + jpeg.substr(2));
        record = kadrello::render::my_imread(photograph).colour;
        sheet = cameraLike(picture, cv::Size(2480, 3508));  // A4 at 300 dpi
    }
    ~Fixture() { fs::remove_all(folder); }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

cv::Mat plainDecode(const std::string& bytes) {
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&cinfo);
    cv::Mat image(static_cast<int>(cinfo.output_height), static_cast<int>(cinfo.output_width), CV_8UC3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = image.ptr<JSAMPLE>(static_cast<int>(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return image;
}

std::string plainEncode(const cv::Mat& bgr, int quality, int dpi, bool optimise = false) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(bgr.cols);
    cinfo.image_height = static_cast<JDIMENSION>(bgr.rows);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.density_unit = 1;
    cinfo.X_density = cinfo.Y_density = static_cast<UINT16>(dpi);
    cinfo.optimize_coding = optimise ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    for (int y = 0; y < bgr.rows; ++y) {
        JSAMPROW row = const_cast<JSAMPLE*>(bgr.ptr<JSAMPLE>(y));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::string bytes(reinterpret_cast<const char*>(out), size);
    std::free(out);
    return bytes;
}

void Read24mp_my_imread(benchmark::State& state) {
    const fs::path& photo = fixture().photograph;
    for (auto _ : state) benchmark::DoNotOptimize(kadrello::render::my_imread(photo));
}

void Read24mp_floor_libjpeg(benchmark::State& state) {
    const fs::path& photo = fixture().photograph;
    for (auto _ : state) benchmark::DoNotOptimize(plainDecode(readFile(photo)));
}

void Read24mp_opencv_imread(benchmark::State& state) {
    const std::string photo = fixture().photograph.string();
    for (auto _ : state)
        benchmark::DoNotOptimize(cv::imread(photo, cv::IMREAD_COLOR | cv::IMREAD_IGNORE_ORIENTATION));
}

void WriteSheet300dpi_my_imwrite_keep_colour(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) kadrello::render::my_imwrite(f.folder / "sheet.jpg", f.sheet, false, 300, &f.record, true);
    state.counters["bytes"] = static_cast<double>(fs::file_size(f.folder / "sheet.jpg"));
}

void WriteSheet300dpi_my_imwrite(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) kadrello::render::my_imwrite(f.folder / "sheet.jpg", f.sheet, false, 300);
    state.counters["bytes"] = static_cast<double>(fs::file_size(f.folder / "sheet.jpg"));
}

void WriteSheet300dpi_floor_libjpeg(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) writeFile(f.folder / "floor.jpg", plainEncode(f.sheet, 100, 300));
    state.counters["bytes"] = static_cast<double>(fs::file_size(f.folder / "floor.jpg"));
}

// The colour-keeping write optimises the Huffman tables, which costs a second pass over the image.
void WriteSheet300dpi_floor_libjpeg_optimised(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) writeFile(f.folder / "floor.jpg", plainEncode(f.sheet, 100, 300, true));
    state.counters["bytes"] = static_cast<double>(fs::file_size(f.folder / "floor.jpg"));
}

BENCHMARK(Read24mp_my_imread)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Read24mp_floor_libjpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Read24mp_opencv_imread)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(WriteSheet300dpi_my_imwrite_keep_colour)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(WriteSheet300dpi_my_imwrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(WriteSheet300dpi_floor_libjpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(WriteSheet300dpi_floor_libjpeg_optimised)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
