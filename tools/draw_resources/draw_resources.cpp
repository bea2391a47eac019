// Draws every picture the window names, in the window's colours, and packs the stock backgrounds
// into back_img.zip. Output goes into the folder given as the only argument (resources/).
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <zip.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <stdexcept>

#include "gif_writer.h"

namespace {

// Each draw function makes a canvas, fills it through paint() and hands the finished image to
// save(), which picks the file format from the name. The animation and the icon are assembled as
// bytes instead and go through saveBytes(), while the backdrops become JPEG members of a zip
// archive. All of them read outputFolder, which main() sets before the first drawing. Any failed
// write throws, and main() turns that into a message and exit code 1, so files already written
// stay behind. The pictures come before the archive because save() creates the folder that
// saveBytes() and zip_open() rely on.
const QColor kRed("#E83818");       // spinners, title bands, the selected menu button
const QColor kPressedRed("#A8260E"); // the same, pressed
const QColor kPink("#F3BCB4");      // menu button, drop-down rows
const QColor kPanel("#F4E3E1");     // the left panel
const QColor kGrey("#8C8C8C");      // cancel buttons
// Set once by main() and joined with "/" to relative names, so it carries no trailing slash
// requirement.
QString outputFolder;

// The fill is needed because a new QImage holds uninitialised pixels; without it the area round a
// shape would show garbage instead of being see-through.
QImage transparentCanvas(int width, int height)
{
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    return image;
}

// With no format given, Qt chooses the encoder from the suffix of the name. A quality of -1 means
// the encoder's default.
void save(const QImage& image, const QString& name, int quality = -1)
{
    const QString path = outputFolder + "/" + name;
    // Creates subfolders too, such as number/ for the pad keys, and does nothing if the path
    // already exists.
    QDir().mkpath(QFileInfo(path).path());
    if (!image.save(path, nullptr, quality))
        throw std::runtime_error("cannot write " + path.toStdString());
}

// Unlike save(), this does not create the folder, so it must already exist. A short write counts
// as a failure, just as a failed open does.
void saveBytes(const QByteArray& bytes, const QString& name)
{
    QFile out(outputFolder + "/" + name);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + name.toStdString());
}

// The painter lives only inside this call, so painting has ended by the time the caller saves or
// copies the image. Both hints are set here so that every picture gets smooth edges.
void paint(QImage& image, const std::function<void(QPainter&)>& draw)
{
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    draw(painter);
}

// The size is in pixels, not points, so the lettering keeps its proportion to the canvas whatever
// the screen resolution.
QFont japaneseFont(int pixelSize, int weight = QFont::Bold)
{
    QFont font("Noto Sans CJK JP");
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    return font;
}

// The logo of the menu strip: the program's name beside a small trimming-frame mark.
void drawSplash()
{
    QImage image = transparentCanvas(532, 160);
    paint(image, [](QPainter& p) {
        p.setPen(QPen(kRed, 8, Qt::SolidLine, Qt::SquareCap));
        const QRectF frame(24, 30, 76, 100);
        const qreal corner = 24;
        // Each entry is a corner of the frame and two offsets pointing inward along its sides. The
        // top right corner (100, 30), for example, gets strokes to (76, 30) and (100, 54), leaving
        // the middle of each side open.
        for (const auto& [from, to1, to2] :
             {std::tuple{frame.topLeft(), QPointF(corner, 0), QPointF(0, corner)},
              std::tuple{frame.topRight(), QPointF(-corner, 0), QPointF(0, corner)},
              std::tuple{frame.bottomLeft(), QPointF(corner, 0), QPointF(0, -corner)},
              std::tuple{frame.bottomRight(), QPointF(-corner, 0), QPointF(0, -corner)}}) {
            p.drawLine(from, from + to1);
            p.drawLine(from, from + to2);
        }
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        p.drawEllipse(QPointF(62, 68), 16, 18);
        // Pie angles are in sixteenths of a degree, so 180 * 16 is the upper half of the ellipse.
        // The shoulders therefore run from y = 92 down to a flat edge at y = 122.
        p.drawPie(QRectF(34, 92, 56, 60), 0, 180 * 16);
        // Text is drawn with the pen, not the brush, so the pen has to come back after NoPen or
        // the name would not appear.
        p.setPen(kRed);
        p.setFont(japaneseFont(84));
        p.drawText(QRectF(120, 0, 412, 160), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("カドレロ"));
    });
    save(image, "splash.png");
}

// The spinners' arrow: a white triangle pointing down, twice as wide as high.
void drawSelectArrow()
{
    QImage image = transparentCanvas(88, 44);
    paint(image, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawPolygon(QPolygonF({QPointF(8, 6), QPointF(80, 6), QPointF(44, 40)}));
    });
    save(image, "select.png");
}

// The sliders' cursor: a red disc in a white ring.
void drawSliderCursor()
{
    QImage image = transparentCanvas(40, 40);
    paint(image, [](QPainter& p) {
        p.setPen(QPen(Qt::white, 4));
        // The 4-pixel ring is centred on the outline, so it reaches from 1 to 39 on the 40-pixel
        // canvas and is not clipped.
        p.setBrush(kRed);
        p.drawEllipse(QRectF(3, 3, 34, 34));
    });
    save(image, "maru.png");
}

// Previous / next: a chevron pointing left or right, 66 × 76, darker while pressed.
void drawNavigationArrows()
{
    for (const auto& [name, pointsLeft, colour] :
         {std::tuple{"b1.png", true, kRed}, std::tuple{"b2.png", true, kPressedRed},
          std::tuple{"n1.png", false, kRed}, std::tuple{"n2.png", false, kPressedRed}}) {
        QImage image = transparentCanvas(66, 76);
        // The captures are written as initialisers because a structured binding cannot be captured
        // plainly before C++20.
        paint(image, [pointsLeft = pointsLeft, colour = colour](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            QPolygonF chevron({QPointF(50, 4), QPointF(62, 14), QPointF(28, 38), QPointF(62, 62), QPointF(50, 72),
                               QPointF(6, 38)});
            // Only the left chevron is spelled out; the right one maps x to 66 - x. The tip at x =
            // 6 lands at x = 60, so both directions keep the same shape and margins.
            if (!pointsLeft)
                chevron = QTransform(-1, 0, 0, 1, 66, 0).map(chevron);
            p.drawPolygon(chevron);
        });
        save(image, name);
    }
}

// The symbol of a pad key: arrows move, curved arrows turn, plus and minus resize.
void drawPadSymbol(QPainter& p, int key, const QColor& colour, qreal size)
{
    const qreal c = size / 2, r = size * 0.22;
    p.setPen(QPen(colour, size * 0.07, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    // Draws a right-pointing arrow about the centre and rotates it. As y grows downward, positive
    // angles turn clockwise: 90 points down and -90 points up. save() and restore() keep the
    // rotation from leaking into later drawing.
    auto arrow = [&](qreal angleDegrees) {
        p.save();
        p.translate(c, c);
        p.rotate(angleDegrees);
        p.drawLine(QPointF(-r, 0), QPointF(r, 0));
        p.drawLine(QPointF(r, 0), QPointF(r * 0.35, -r * 0.6));
        p.drawLine(QPointF(r, 0), QPointF(r * 0.35, r * 0.6));
        p.restore();
    };
    auto turn = [&](bool clockwise) {
        const QRectF circle(c - r, c - r, 2 * r, 2 * r);
        // The arc starts at 120 degrees and sweeps 300, leaving a gap of 60. In drawArc a negative
        // span runs clockwise.
        p.drawArc(circle, 120 * 16, clockwise ? -300 * 16 : 300 * 16);
        // The angle where the arc stops, in radians: clockwise it is -180 degrees, the leftmost
        // point; the other way it is 420, the same as 60 degrees, at the upper right.
        const qreal end = (clockwise ? 120 - 300 : 120 + 300) * M_PI / 180;
        // The sine is subtracted because arc angles count counterclockwise while y grows downward.
        const QPointF tip(c + r * std::cos(end), c - r * std::sin(end));
        // The direction of travel at the tip, a quarter turn from the radius. Clockwise at the
        // leftmost point this gives straight up.
        const qreal direction = end + (clockwise ? -M_PI / 2 : M_PI / 2);
        for (qreal side : {-0.6, 0.6}) {
            // Each barb points back against the travel direction, spread by 0.6 radians, about 34
            // degrees, to either side.
            const qreal a = direction + M_PI + side;
            p.drawLine(tip, tip + QPointF(std::cos(a), -std::sin(a)) * r * 0.55);
        }
    };
    // Keys sit as on a numeric keypad, with 8 up and 2 down. A key without a case, such as 5,
    // draws nothing.
    switch (key) {
    case 8: arrow(-90); break;
    case 2: arrow(90); break;
    case 4: arrow(180); break;
    case 6: arrow(0); break;
    case 3: turn(true); break;
    case 1: turn(false); break;
    case 9:
        p.drawLine(QPointF(c - r, c), QPointF(c + r, c));
        p.drawLine(QPointF(c, c - r), QPointF(c, c + r));
        break;
    case 7: p.drawLine(QPointF(c - r, c), QPointF(c + r, c)); break;
    }
}

// The adjustment pad: a white key with a red symbol, red with a white symbol while pressed.
void drawPadKeys()
{
    const int size = 146;
    for (int key : {1, 2, 3, 4, 6, 7, 8, 9}) {
        for (const bool pressed : {false, true}) {
            QImage image = transparentCanvas(size, size);
            paint(image, [&](QPainter& p) {
                p.setPen(QPen(kRed, 6));
                p.setBrush(pressed ? kRed : QColor(Qt::white));
                // The inset of 4 leaves room for half of the 6-pixel outline, which ends 1 pixel
                // from the canvas edge.
                p.drawEllipse(QRectF(4, 4, size - 8, size - 8));
                drawPadSymbol(p, key, pressed ? QColor(Qt::white) : kRed, size);
            });
            // Key 8 gives number/8_off.png and number/8_on.png; "on" is the pressed state.
            save(image, QString("number/%1_%2.png").arg(key).arg(pressed ? "on" : "off"));
        }
    }
}

// A colour as the window shows it on a disabled control: moved toward white until 45 % of it is left.
QColor disabledColour(const QColor& colour)
{
    // Scales the distance from white rather than the channel itself, so white stays white. For
    // kRed (232, 56, 24) the result is (245, 165, 151).
    const auto toward = [](int channel) { return static_cast<int>(std::lround(255 - 0.45 * (255 - channel))); };
    return QColor(toward(colour.red()), toward(colour.green()), toward(colour.blue()));
}

// Action buttons are stretched over their whole size: a plain rounded plate, pale on a disabled button.
void drawButtonPlates()
{
    for (const auto& [name, colour] : {std::pair{"btnbg.png", kRed}, std::pair{"btnbg_cancel.png", kGrey},
                                       std::pair{"btnbg_disabled.png", disabledColour(kRed)}}) {
        QImage image = transparentCanvas(400, 100);
        paint(image, [colour = colour](QPainter& p) {
            p.setPen(Qt::NoPen);
            p.setBrush(colour);
            p.drawRoundedRect(QRectF(2, 2, 396, 96), 14, 14);
        });
        save(image, name);
    }
}

// The output-folder button's picture: a folder.
void drawFolder()
{
    QImage image = transparentCanvas(200, 160);
    paint(image, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        // The layers are painted back to front: a darker tab and back, the red front starting 22
        // pixels lower, then a pink strip across the front's upper edge. Changing the order would
        // hide parts.
        p.setBrush(kRed.darker(115));
        QPainterPath tab;
        tab.addRoundedRect(QRectF(10, 14, 80, 40), 10, 10);
        p.drawPath(tab);
        p.drawRoundedRect(QRectF(10, 30, 180, 120), 12, 12);
        p.setBrush(kRed);
        p.drawRoundedRect(QRectF(10, 52, 180, 98), 12, 12);
        p.setBrush(kPink);
        p.drawRoundedRect(QRectF(26, 40, 148, 14), 4, 4);
    });
    save(image, "select_dir.png");
}

// The preview panel without a folder: a portrait silhouette in a 3 : 4 frame.
void drawStartPicture()
{
    // An opaque format is used because JPEG stores no transparency.
    QImage image(600, 800, QImage::Format_RGB32);
    image.fill(QColor("#EDEDED"));
    paint(image, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor("#D2D2D2"));
        p.drawEllipse(QPointF(300, 330), 115, 140);
        QPainterPath shoulders;
        shoulders.moveTo(40, 800);
        // The two curves mirror each other about x = 300 and meet at (300, 520), 50 pixels below
        // the head. Closing the path runs along the bottom edge of the picture.
        shoulders.cubicTo(60, 560, 200, 520, 300, 520);
        shoulders.cubicTo(400, 520, 540, 560, 560, 800);
        shoulders.closeSubpath();
        p.drawPath(shoulders);
        p.setPen(QPen(QColor("#BDBDBD"), 4, Qt::DashLine));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(20, 20, 560, 760));
    });
    save(image, "start.jpg", 92);
}

// The busy animation: twelve dots round a circle, the brightest one moving on each frame.
void drawLoadingAnimation()
{
    const int size = 96, dots = 12;
    QList<QImage> frames;
    for (int frame = 0; frame < dots; ++frame) {
        QImage image(size, size, QImage::Format_RGB32);
        image.fill(Qt::white);
        paint(image, [&](QPainter& p) {
            p.setPen(Qt::NoPen);
            for (int dot = 0; dot < dots; ++dot) {
                // Adding dots before the remainder keeps it from going negative: in frame 0, dot
                // 11 has age 1 and trails right behind dot 0.
                const int age = (frame - dot + dots) % dots;  // 0: the leading dot
                QColor colour = kRed;
                // The dot fades by an eighth per step of age, from 1.0 through 0.875 and so on;
                // from age 8 the floor of 0.12 keeps the rest faintly visible.
                colour.setAlphaF(std::max(0.12, 1.0 - age / 8.0));
                p.setBrush(colour);
                // Subtracting a quarter turn puts dot 0 at the top, and since y grows downward the
                // bright dot travels clockwise.
                const double angle = 2 * M_PI * dot / dots - M_PI / 2;
                p.drawEllipse(QPointF(size / 2 + 34 * std::cos(angle), size / 2 + 34 * std::sin(angle)), 7, 7);
            }
        });
        frames.append(image);
    }
    // Index 0 is white and index 255 the full red. The frames hold only this red blended over
    // white, so even smoothed edges find a close match.
    QList<QColor> palette;  // every blend of the red over white
    for (int i = 0; i < 256; ++i) {
        const double t = i / 255.0;
        palette.append(QColor::fromRgbF(1 - t * (1 - kRed.redF()), 1 - t * (1 - kRed.greenF()),
                                        1 - t * (1 - kRed.blueF())));
    }
    // Twelve frames of 8 hundredths of a second make one turn last 0.96 seconds.
    saveBytes(encodeAnimatedGif(frames, palette, 8), "loading.gif");
}

QByteArray pngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The window icon: the logo's frame mark on a red tile, as PNG images inside an ICO container.
void drawIcon()
{
    // Drawn once at the largest size; the smaller icons are smooth reductions of it, so the mark
    // is identical in all of them.
    QImage big = transparentCanvas(256, 256);
    paint(big, [](QPainter& p) {
        p.setPen(Qt::NoPen);
        p.setBrush(kRed);
        p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);
        p.setBrush(Qt::white);
        p.drawEllipse(QPointF(128, 108), 36, 42);
        p.drawPie(QRectF(64, 160, 128, 130), 0, 180 * 16);
        p.setPen(QPen(Qt::white, 12, Qt::SolidLine, Qt::SquareCap));
        for (const auto& [corner, dx, dy] : {std::tuple{QPointF(48, 48), 1, 1}, std::tuple{QPointF(208, 48), -1, 1},
                                             std::tuple{QPointF(48, 208), 1, -1}, std::tuple{QPointF(208, 208), -1, -1}}) {
            p.drawLine(corner, corner + QPointF(36 * dx, 0));
            p.drawLine(corner, corner + QPointF(0, 36 * dy));
        }
    });
    const QList<int> sizes = {256, 48, 32, 16};
    QList<QByteArray> images;
    for (int size : sizes)
        images.append(pngOf(big.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    QByteArray ico;
    // ICO numbers are little-endian, so the low byte goes first; put32 likewise writes its low
    // half first.
    auto put16 = [&ico](int v) { ico.append(char(v & 0xFF)).append(char((v >> 8) & 0xFF)); };
    auto put32 = [&](quint32 v) { put16(int(v & 0xFFFF)); put16(int(v >> 16)); };
    // The six-byte header: a reserved zero, type 1 for an icon, and the number of images.
    put16(0);
    put16(1);
    put16(int(sizes.size()));
    // Image data begins after the header and one 16-byte entry per size: 6 + 16 * 4 = 70 for the
    // first image.
    quint32 offset = 6 + 16 * quint32(sizes.size());
    for (int i = 0; i < sizes.size(); ++i) {
        // Width and height have one byte each, and the format writes 256 as 0.
        ico.append(char(sizes[i] == 256 ? 0 : sizes[i])).append(char(sizes[i] == 256 ? 0 : sizes[i]));
        ico.append(char(0)).append(char(0));
        put16(1);
        put16(32);
        put32(quint32(images[i].size()));
        put32(offset);
        // Each entry points just past the previous image, so the loop below must append the images
        // in this same order without gaps.
        offset += quint32(images[i].size());
    }
    for (const QByteArray& image : images)
        ico.append(image);
    saveBytes(ico, "icon.ico");
}

// A studio backdrop: a plain colour, or a soft light falling off from the upper middle.
QImage backdrop(const QColor& centre, const QColor& edge)
{
    // The canvas is not cleared first, because the gradient fill covers every pixel.
    QImage image(600, 800, QImage::Format_RGB32);
    paint(image, [&](QPainter& p) {
        // The farthest corners lie about 583 pixels from the centre, inside the radius of 620, so
        // the light is still fading there. Equal colours give a plain backdrop.
        QRadialGradient light(QPointF(300, 300), 620);
        light.setColorAt(0, centre);
        light.setColorAt(1, edge);
        p.fillRect(image.rect(), light);
    });
    return image;
}

QByteArray jpegOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 95);
    return bytes;
}

// The zip source only points at the bytes, and libzip reads them when the archive is closed. The
// copy in keep must therefore live, unchanged, until zip_close() has returned.
void addMember(zip_t* archive, const std::string& name, const QByteArray& bytes, std::vector<QByteArray>& keep)
{
    keep.push_back(bytes);
    zip_source_t* source = zip_source_buffer(archive, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
    // The flags mark the name as UTF-8, which the Japanese names need, and let a member replace an
    // earlier one of the same name.
    const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
    if (index < 0)
        throw std::runtime_error("cannot add " + name);
    zip_file_set_mtime(archive, zip_uint64_t(index), 1700000000, 0);  // the same archive on every run
}

void packBackgrounds()
{
    const struct {
        const char* name;
        QColor centre, edge;
    } backdrops[] = {
        {"01_ホワイト", QColor("#FFFFFF"), QColor("#FFFFFF")},
        {"02_ライトグレー", QColor("#E6E6E6"), QColor("#E6E6E6")},
        {"03_グレー", QColor("#A9ABAE"), QColor("#A9ABAE")},
        {"04_ライトブルー", QColor("#CFE3F2"), QColor("#CFE3F2")},
        {"05_ブルー", QColor("#6F9BC8"), QColor("#6F9BC8")},
        {"06_クリーム", QColor("#F3ECDD"), QColor("#F3ECDD")},
        {"07_グラデーション_ブルー", QColor("#B9D4EC"), QColor("#5F86B3")},
        {"08_グラデーション_グレー", QColor("#D9D9D9"), QColor("#8A8C90")},
    };
    // Declared outside the loop so the JPEG data outlives it and is still there for zip_close().
    std::vector<QByteArray> keep;
    keep.reserve(std::size(backdrops));
    const std::string archivePath = (outputFolder + "/back_img.zip").toStdString();
    int error = 0;
    // ZIP_TRUNCATE discards the contents of an existing archive, so members from an earlier run do
    // not linger.
    zip_t* archive = zip_open(archivePath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        throw std::runtime_error("cannot create " + archivePath);
    for (const auto& b : backdrops)
        addMember(archive, std::string("back_img/") + b.name + ".jpg", jpegOf(backdrop(b.centre, b.edge)), keep);
    // The members are read, compressed and written only here, so this is where a full disk or an
    // unwritable folder shows up.
    if (zip_close(archive) != 0)
        throw std::runtime_error("cannot write " + archivePath);
}

}  // namespace

int main(int argc, char** argv)
{
    // Must exist before any text is drawn, since fonts need it. It also removes Qt's own options
    // from argc, so an option such as -platform does not upset the count checked next.
    QGuiApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_resources <resources folder>\n");
        return 2;
    }
    outputFolder = QString::fromLocal8Bit(argv[1]);
    try {
        drawSplash();
        drawSelectArrow();
        drawSliderCursor();
        drawNavigationArrows();
        drawPadKeys();
        drawButtonPlates();
        drawFolder();
        drawStartPicture();
        drawLoadingAnimation();
        drawIcon();
        packBackgrounds();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
