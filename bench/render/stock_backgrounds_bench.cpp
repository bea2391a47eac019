// The stock backgrounds at start and at their first use, with large images: six one-colour PNGs of
// 12000 x 12000 (446 KB each, 144 megapixels, within the 160-megapixel bound), as a studio may put
// into "back_img". Prints, for the start's share (offering them: their headers read) and for the first
// use of one (decoded and reduced), the time taken and the process's resident memory after it and at
// its peak (VmRSS, VmHWM).
//
//   ./stock_backgrounds_bench [--files N] [--side PIXELS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "render/stock_backgrounds.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void appendBigEndian(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void appendChunk(std::string& png, const char* type, const std::string& data)
{
    appendBigEndian(png, static_cast<std::uint32_t>(data.size()));
    const std::string typed = type + data;
    png += typed;
    appendBigEndian(png, static_cast<std::uint32_t>(
                             crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

// A grey RGB PNG of side × side, its rows deflated one at a time.
std::string onePlainColourPng(int side)
{
    std::string row(1 + static_cast<std::size_t>(side) * 3, '\x80');
    row[0] = 0;  // no filter
    z_stream stream{};
    deflateInit(&stream, 9);
    std::string data;
    std::vector<unsigned char> out(1 << 20);
    for (int y = 0; y < side; ++y) {
        stream.next_in = reinterpret_cast<Bytef*>(row.data());
        stream.avail_in = static_cast<uInt>(row.size());
        const int flush = y + 1 == side ? Z_FINISH : Z_NO_FLUSH;
        do {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            deflate(&stream, flush);
            data.append(reinterpret_cast<char*>(out.data()), out.size() - stream.avail_out);
        } while (stream.avail_out == 0 || (flush == Z_FINISH && stream.avail_in > 0));
    }
    deflateEnd(&stream);
    std::string header;
    appendBigEndian(header, side);
    appendBigEndian(header, side);
    header += std::string("\x08\x02\x00\x00\x00", 5);
    std::string png("\x89PNG\r\n\x1a\n", 8);
    appendChunk(png, "IHDR", header);
    appendChunk(png, "IDAT", data);
    appendChunk(png, "IEND", "");
    return png;
}

long statusKb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field) + 1);
    return -1;
}

void report(const char* step, Clock::time_point since)
{
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - since).count();
    std::printf("%-34s %8.1f ms   resident %7.1f MB   peak %7.1f MB\n", step, ms, statusKb("VmRSS:") / 1024.0,
                statusKb("VmHWM:") / 1024.0);
}

}  // namespace

int main(int argc, char** argv)
{
    int files = 6, side = 12000;
    for (int at = 1; at + 1 < argc; at += 2) {
        if (std::strcmp(argv[at], "--files") == 0)
            files = std::atoi(argv[at + 1]);
        else if (std::strcmp(argv[at], "--side") == 0)
            side = std::atoi(argv[at + 1]);
    }
    const fs::path folder = fs::temp_directory_path() / "stock_backgrounds_bench";
    fs::remove_all(folder);
    fs::create_directories(folder);
    std::vector<kadrello::render::StockFile> stock;
    {
        const std::string png = onePlainColourPng(side);
        for (int at = 0; at < files; ++at) {
            const fs::path file = folder / ("00_bomb" + std::to_string(at) + ".png");
            std::ofstream(file, std::ios::binary) << png;
            stock.push_back({file.stem().string(), file});
        }
        std::printf("%d files of %d x %d, %zu bytes each\n", files, side, side, png.size());
    }
    report("before", Clock::now());

    kadrello::render::StockBackgrounds backgrounds;
    auto start = Clock::now();
    const std::vector<std::string> offered = backgrounds.offer(stock);
    report("start: offered", start);
    std::printf("offered %zu of %d\n", offered.size(), files);

    start = Clock::now();
    const cv::Mat first = backgrounds.image(offered.front());
    report("first use: decoded and reduced", start);
    std::printf("kept %d x %d\n", first.cols, first.rows);

    start = Clock::now();
    backgrounds.image(offered.front());
    report("asked again", start);

    start = Clock::now();
    const cv::Mat second = backgrounds.image(offered.back());
    report("another chosen", start);
    fs::remove_all(folder);
    return 0;
}
