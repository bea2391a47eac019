// Reading a 24-megapixel photograph and writing a 300-dpi A4 sheet, beside plain libjpeg-turbo doing
// the same decode and encode (the floor the reader and writer can approach); and the files made to
// cost the reader most: the largest progressive picture it reads, one of 1000 scans, one of a
// thousand full APP markers, and PNGs of text chunks or of image data that goes on past the picture.
// Each reports the process's peak memory ("peak_MB"); run one at a time (--benchmark_filter) for
// the peak of that case alone.
//
// The photograph is made here: a test picture shipped with Debian (scikit-image's astronaut, or
// OpenCV's messi5) scaled to 6000 × 4000 with a little noise, so that it compresses like a camera
// file, and given an EXIF block and an ICC profile as a camera would.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <zlib.h>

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

// A JPEG written byte by byte: one quantisation table of ones and Huffman tables of one symbol with
// the one-bit code 0, so that the entropy data is a run of chosen bits.
class HandMadeJpeg {
public:
    void segment(int marker, const std::string& payload) {
        const std::size_t length = payload.size() + 2;
        bytes_ += std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                              static_cast<char>(length & 0xFF)} + payload;
    }
    void start(int frameMarker, int width, int height, int components) {
        bytes_ = std::string("\xFF\xD8", 2);
        segment(0xDB, std::string(1, '\0') + std::string(64, '\x01'));
        std::string frame{8, static_cast<char>(height >> 8), static_cast<char>(height), static_cast<char>(width >> 8),
                          static_cast<char>(width), static_cast<char>(components)};
        for (int c = 0; c < components; ++c) frame += std::string{static_cast<char>(c + 1), '\x11', '\0'};
        segment(frameMarker, frame);
    }
    // Table class 0 (DC) or 1 (AC), number 0, whose only symbol gets the code 0.
    void oneSymbolTable(int tableClass, int symbol) {
        std::string table{static_cast<char>(tableClass << 4), 1};
        table += std::string(15, '\0');
        table += static_cast<char>(symbol);
        segment(0xC4, table);
    }
    void scanHeader(int components, int ss, int se) {
        std::string header{static_cast<char>(components)};
        for (int c = 0; c < components; ++c) header += std::string{static_cast<char>(c + 1), '\0'};
        header += std::string{static_cast<char>(ss), static_cast<char>(se), '\0'};
        segment(0xDA, header);
    }
    void bits(std::uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            byte_ = static_cast<std::uint8_t>((byte_ << 1) | ((value >> i) & 1));
            if (++filled_ == 8) flushByte();
        }
    }
    void zeroBits(std::uint64_t count) {
        for (; count > 0 && filled_ != 0; --count) bits(0, 1);
        bytes_.append(count / 8, '\0');
        bits(0, static_cast<int>(count % 8));
    }
    void endScan() {
        while (filled_ != 0) bits(1, 1);
    }
    std::string finish() { return bytes_ + std::string("\xFF\xD9", 2); }

private:
    void flushByte() {
        bytes_ += static_cast<char>(byte_);
        if (byte_ == 0xFF) bytes_ += '\0';
        byte_ = 0;
        filled_ = 0;
    }
    std::string bytes_;
    std::uint8_t byte_ = 0;
    int filled_ = 0;
};

// The largest camera picture, progressive 4:4:4, of one DC scan: the reader holds the coefficients of
// every block beside the picture.
std::string progressive150mpDcOnly() {
    constexpr int kWidth = 14204, kHeight = 10652;
    HandMadeJpeg jpeg;
    jpeg.start(0xC2, kWidth, kHeight, 3);
    jpeg.oneSymbolTable(0, 0);  // DC difference 0
    jpeg.scanHeader(3, 0, 0);
    jpeg.zeroBits(std::uint64_t{(kWidth + 7) / 8} * ((kHeight + 7) / 8) * 3);
    jpeg.endScan();
    return jpeg.finish();
}

// A 12000 × 12000 grey progressive picture whose AC scan (every block's band ended at once, in runs
// of end-of-band codes) comes 1000 times.
std::string progressive1000Scans() {
    constexpr int kSide = 12000;
    constexpr std::uint32_t kBlocks = (kSide / 8) * (kSide / 8);
    HandMadeJpeg jpeg;
    jpeg.start(0xC2, kSide, kSide, 1);
    jpeg.oneSymbolTable(0, 0);
    jpeg.scanHeader(1, 0, 0);
    jpeg.zeroBits(kBlocks);
    jpeg.endScan();
    jpeg.oneSymbolTable(1, 0xE0);  // an end-of-band run of 2^14 + 14 more bits
    for (int scan = 0; scan < 1000; ++scan) {
        jpeg.scanHeader(1, 1, 63);
        for (std::uint32_t left = kBlocks; left > 0;) {
            const std::uint32_t run = std::min<std::uint32_t>(left, 32767);
            jpeg.bits(0, 1);
            jpeg.bits(run - 16384, 14);
            left -= run;
        }
        jpeg.endScan();
    }
    return jpeg.finish();
}

// A small picture behind 1000 APP1 (XMP) and APP2 (ICC, each claiming to be the one chunk) markers of
// 64 KB each (65 MB), written out a marker at a time so that making it does not set the peak.
void writeThousandFullAppMarkers(const fs::path& file) {
    std::vector<uchar> encoded;
    cv::imencode(".jpg", cv::Mat(64, 64, CV_8UC3, cv::Scalar(30, 90, 150)), encoded);
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(encoded.data()), 2);
    for (int i = 0; i < 1000; ++i) {
        std::string payload(65533, 'm');
        if (i % 2 == 0) payload.replace(0, 29, std::string("http://ns.adobe.com/xap/1.0/\0", 29));
        else payload.replace(0, 14, std::string("ICC_PROFILE\0\x01\x01", 14));
        out << app(i % 2 == 0 ? 0xE1 : 0xE2, payload);
    }
    out.write(reinterpret_cast<const char*>(encoded.data()) + 2, static_cast<std::streamsize>(encoded.size() - 2));
}

std::string pngChunk(const std::string& type, const std::string& data) {
    std::string chunk;
    for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(data.size() >> shift);
    chunk += type + data;
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), static_cast<uInt>(chunk.size() - 4)));
    for (int shift = 24; shift >= 0; shift -= 8) chunk += static_cast<char>(crc >> shift);
    return chunk;
}

std::string deflated(const std::string& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(data.data()),
              static_cast<uLong>(data.size()), 9);
    out.resize(size);
    return out;
}

std::string pngHeader(int side) {
    std::string header;
    for (int i = 0; i < 2; ++i)
        for (int shift = 24; shift >= 0; shift -= 8) header += static_cast<char>(side >> shift);
    return std::string("\x89PNG\r\n\x1a\n", 8) + pngChunk("IHDR", header + std::string("\x08\x02\0\0\0", 5));
}

std::string pngRows(int side) { return std::string(static_cast<std::size_t>(side) * (side * 3 + 1), '\0'); }

// 64 × 64, behind 3000 zTXt chunks that each inflate to 1 MB.
std::string pngOf3000TextChunks() {
    const std::string text = pngChunk("zTXt", std::string("Comment\0\0", 9) + deflated(std::string(1 << 20, 't')));
    std::string png = pngHeader(64);
    for (int i = 0; i < 3000; ++i) png += text;
    return png + pngChunk("IDAT", deflated(pngRows(64))) + pngChunk("IEND", "");
}

// 64 × 64 whose one zlib stream goes on with 1 GB of zeros after the rows.
std::string pngWithTrailing1GB() {
    z_stream z{};
    deflateInit(&z, 9);
    std::string compressed, input = pngRows(64);
    const std::string zeros(1 << 20, '\0');
    std::vector<char> out(1 << 16);
    auto pump = [&](const std::string& data, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
        z.avail_in = static_cast<uInt>(data.size());
        do {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            compressed.append(out.data(), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    };
    pump(input, Z_NO_FLUSH);
    for (int i = 0; i < 1024; ++i) pump(zeros, i == 1023 ? Z_FINISH : Z_NO_FLUSH);
    deflateEnd(&z);
    std::string png = pngHeader(64);
    for (std::size_t at = 0; at < compressed.size(); at += 1 << 20) png += pngChunk("IDAT", compressed.substr(at, 1 << 20));
    return png + pngChunk("IEND", "");
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Reads (or is refused) the file each round; "refused" counts the refusals.
void readHandMade(benchmark::State& state, const fs::path& file) {
    int refused = 0;
    for (auto _ : state) {
        try {
            benchmark::DoNotOptimize(kadrello::render::my_imread(file));
        } catch (const kadrello::render::ImageFileError&) {
            ++refused;
        }
    }
    state.counters["refused"] = refused;
    state.counters["file_MB"] = static_cast<double>(fs::file_size(file)) / (1 << 20);
    state.counters["peak_MB"] = peakMegabytes();
    fs::remove(file);
}

// Not in the shared fixture's folder: making the 24-megapixel photograph would set the peak.
fs::path handMadeFile(const char* name) {
    return fs::temp_directory_path() / ("kadrello-bench-" + std::to_string(::getpid()) + "-" + name);
}

void readHandMade(benchmark::State& state, std::string (*make)(), const char* name) {
    const fs::path file = handMadeFile(name);
    writeFile(file, make());
    readHandMade(state, file);
}

void Read150mpProgressive444(benchmark::State& state) { readHandMade(state, progressive150mpDcOnly, "p150.jpg"); }
void ReadProgressive1000Scans(benchmark::State& state) { readHandMade(state, progressive1000Scans, "s1000.jpg"); }
void ReadThousandFullAppMarkers(benchmark::State& state) {
    const fs::path file = handMadeFile("app.jpg");
    writeThousandFullAppMarkers(file);
    readHandMade(state, file);
}
void ReadPng3000TextChunks(benchmark::State& state) { readHandMade(state, pngOf3000TextChunks, "text.png"); }
void ReadPngTrailing1GB(benchmark::State& state) { readHandMade(state, pngWithTrailing1GB, "trailing.png"); }

BENCHMARK(Read24mp_my_imread)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Read24mp_floor_libjpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Read24mp_opencv_imread)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(WriteSheet300dpi_my_imwrite_keep_colour)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(WriteSheet300dpi_my_imwrite)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(WriteSheet300dpi_floor_libjpeg)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(WriteSheet300dpi_floor_libjpeg_optimised)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(Read150mpProgressive444)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ReadProgressive1000Scans)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ReadThousandFullAppMarkers)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ReadPng3000TextChunks)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ReadPngTrailing1GB)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
