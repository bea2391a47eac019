/*
 * Builds a GIF in memory: the header and shared palette once, then for each frame its timing, its
 * position and its pixels. imageData() turns each pixel into a palette index, BitPacker joins the
 * 9-bit codes into bytes, and the result is cut into the short blocks the format demands.
 */
#include "gif_writer.h"

#include <limits>

namespace {

void put16(QByteArray& out, int value)
{
    out.append(char(value & 0xFF));
    out.append(char((value >> 8) & 0xFF));
}

// Packs codes of a fixed 9-bit width least significant bit first.
class BitPacker {
public:
    // At most 7 bits wait from the previous call, so 16 bits are the most the buffer holds. Code
    // 256 emits a zero byte and leaves a single 1 bit waiting.
    void put(int code)
    {
        buffer_ |= static_cast<quint32>(code) << bits_;
        bits_ += 9;
        while (bits_ >= 8) {
            bytes_.append(char(buffer_ & 0xFF));
            buffer_ >>= 8;
            bits_ -= 8;
        }
    }
    // Pads the last byte with zero bits. Call it once, after the final code.
    QByteArray finish()
    {
        if (bits_ > 0)
            bytes_.append(char(buffer_ & 0xFF));
        return bytes_;
    }

private:
    QByteArray bytes_;
    quint32 buffer_ = 0;
    int bits_ = 0;
};

// Compares squared distances, at most 195075, so an int suffices. On a tie the lower index wins.
int nearestIndex(QRgb pixel, const QList<QColor>& palette)
{
    int best = 0;
    int bestDistance = std::numeric_limits<int>::max();
    for (int i = 0; i < palette.size(); ++i) {
        const int dr = qRed(pixel) - palette[i].red(), dg = qGreen(pixel) - palette[i].green(),
                  db = qBlue(pixel) - palette[i].blue();
        const int distance = dr * dr + dg * dg + db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = i;
        }
    }
    return best;
}

// Image data with minimum code size 8: clear code 256, end code 257. Clearing every 200 pixels keeps
// the decoder's table below 512 entries, so every code stays 9 bits wide.
QByteArray imageData(const QImage& frame, const QList<QColor>& palette)
{
    BitPacker packer;
    int sinceClear = 0;
    packer.put(256);
    for (int y = 0; y < frame.height(); ++y) {
        for (int x = 0; x < frame.width(); ++x) {
            // The table starts at 258 and grows by one per code after the first, so 200 pixels
            // reach only 457.
            if (sinceClear == 200) {
                packer.put(256);
                sinceClear = 0;
            }
            packer.put(nearestIndex(frame.pixel(x, y), palette));
            ++sinceClear;
        }
    }
    packer.put(257);
    const QByteArray packed = packer.finish();
    QByteArray blocks;
    blocks.append(char(8));
    // A block's length must fit one byte. A 96 × 96 frame packs into 10422 bytes: 40 blocks of 255
    // and one of 222; the zero length afterwards ends the data.
    for (qsizetype at = 0; at < packed.size(); at += 255) {
        const QByteArray block = packed.mid(at, 255);
        blocks.append(char(block.size()));
        blocks.append(block);
    }
    blocks.append(char(0));
    return blocks;
}

}  // namespace

QByteArray encodeAnimatedGif(const QList<QImage>& frames, const QList<QColor>& palette, int delayCentiseconds)
{
    // Needs at least one frame; the first one's size is written for all.
    const int width = frames.first().width(), height = frames.first().height();
    QByteArray out("GIF89a");
    put16(out, width);
    put16(out, height);
    out.append(char(0xF7));  // global table of 256 colours
    out.append(char(0));
    out.append(char(0));
    // The header announces 256 entries, so a shorter palette is filled up with black.
    for (int i = 0; i < 256; ++i) {
        const QColor colour = i < palette.size() ? palette[i] : QColor(Qt::black);
        out.append(char(colour.red()));
        out.append(char(colour.green()));
        out.append(char(colour.blue()));
    }
    // The length is given explicitly because the literal contains zero bytes, where a plain
    // conversion would stop.
    out.append(QByteArray("\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00", 19));  // loop for ever
    for (const QImage& frame : frames) {
        out.append(QByteArray("\x21\xF9\x04\x04", 4));  // each frame replaces the last, no transparency
        put16(out, delayCentiseconds);
        out.append(char(0));
        out.append(char(0));
        out.append(char(0x2C));
        put16(out, 0);
        put16(out, 0);
        put16(out, width);
        put16(out, height);
        // No palette of its own, so the frame uses the global one.
        out.append(char(0));
        out.append(imageData(frame.convertToFormat(QImage::Format_RGB32), palette));
    }
    out.append(char(0x3B));
    return out;
}
