#pragma once
// A grey progressive JPEG of `side` × `side` whose every AC coefficient gets one first scan and three
// refinement scans (253 scans in all, a legal progression), written directly: every block is flat, so
// each scan is a few end-of-band runs and the file is small and made at once, while a decoder still
// goes through every block in every scan (about 10 s for 12000 × 12000).
#include <cstdint>
#include <string>

namespace kadrello::test {

class BitWriter {
public:
    explicit BitWriter(std::string& out) : out_(out) {}
    void put(std::uint32_t bits, int count)
    {
        for (int i = count - 1; i >= 0; --i) {
            byte_ = static_cast<std::uint8_t>((byte_ << 1) | ((bits >> i) & 1));
            if (++filled_ == 8) flush();
        }
    }
    void finish()  // pads the last byte with ones, as the end of a scan is
    {
        while (filled_ != 0) put(1, 1);
    }

private:
    void flush()
    {
        out_ += static_cast<char>(byte_);
        if (byte_ == 0xFF) out_ += '\0';
        byte_ = 0;
        filled_ = 0;
    }
    std::string& out_;
    std::uint8_t byte_ = 0;
    int filled_ = 0;
};

inline void marker(std::string& out, std::uint8_t code, const std::string& body)
{
    out += '\xFF';
    out += static_cast<char>(code);
    const std::size_t length = body.size() + 2;
    out += static_cast<char>(length >> 8);
    out += static_cast<char>(length & 0xFF);
    out += body;
}

inline std::string manyScanJpeg(int side)
{
    std::string out = "\xFF\xD8";
    marker(out, 0xDB, std::string(1, '\0') + std::string(64, '\x01'));
    std::string frame = {8, static_cast<char>(side >> 8), static_cast<char>(side & 0xFF),
                         static_cast<char>(side >> 8), static_cast<char>(side & 0xFF), 1, 1, 0x11, 0};
    marker(out, 0xC2, frame);
    // DC: one symbol (difference 0) of one bit. AC: the end-of-band runs EOB0..EOB14, four bits each.
    std::string tables = {0x00, 1};
    tables += std::string(15, '\0');
    tables += '\0';
    tables += {0x10, 0, 0, 0, 15};
    tables += std::string(12, '\0');
    for (int n = 0; n < 15; ++n) tables += static_cast<char>(n << 4);
    marker(out, 0xC4, tables);

    const std::uint64_t blocks = static_cast<std::uint64_t>((side + 7) / 8) * ((side + 7) / 8);
    const auto scan = [&](int ss, int se, int ah, int al) {
        marker(out, 0xDA, {1, 1, 0x00, static_cast<char>(ss), static_cast<char>(se), static_cast<char>(ah << 4 | al)});
        BitWriter bits(out);
        if (ss == 0) {
            for (std::uint64_t b = 0; b < blocks; ++b) bits.put(0, 1);
        } else {
            for (std::uint64_t left = blocks; left > 0;) {
                const std::uint64_t run = left > 32767 ? 32767 : left;
                int n = 0;
                while ((run >> (n + 1)) != 0) ++n;
                bits.put(static_cast<std::uint32_t>(n), 4);
                bits.put(static_cast<std::uint32_t>(run - (std::uint64_t{1} << n)), n);
                left -= run;
            }
        }
        bits.finish();
    };
    scan(0, 0, 0, 0);
    for (int k = 1; k < 64; ++k) {
        scan(k, k, 0, 3);
        for (int al = 2; al >= 0; --al) scan(k, k, al + 1, al);
    }
    out += "\xFF\xD9";
    return out;
}

}  // namespace kadrello::test
