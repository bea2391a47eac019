/*
 * Implements the window's controls: pictures, a drop-down button, a slider, buttons and labels
 * that adapt to the room they get. Text controls take the pixel size of a font as the wish and
 * search downwards for a size that fits, repeating the search when painting or when size or font
 * changes. Colours are set through style sheets, with the disabled shades computed from the normal
 * ones. User input ends in the same setters that code calls, so TextSpinner and RealSlider report
 * a change from either side through one signal and stay silent when the value is the same.
 */
#include "window/ui/widgets.h"

#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QUrl>

#include <algorithm>
#include <cmath>

#include "core/resource_folder.h"
#include "shell/app_object.h"
#include "window/ui/qt_text.h"
#include "window/ui/scaling.h"

#ifndef KADRELLO_DEFAULT_MANUAL_URL
#define KADRELLO_DEFAULT_MANUAL_URL ""
#endif

namespace kadrello::window {
namespace {

// A text that does not fit its room is drawn at most this much smaller before it is shortened.
constexpr double kSmallestTextShare = 0.7;

int wantedPixels(const QWidget* widget)
{
    // pixelSize() is -1 for a font that was set in points, and 12 then stands in.
    return widget->font().pixelSize() > 0 ? widget->font().pixelSize() : 12;
}

struct FittedText {
    QFont font;
    QString text;
};

// The largest size from `pixels` down to the smallest share at which `fits` holds; below that the
// smallest size with the text shortened in the middle to `width` on one line.
FittedText fittedText(const QWidget* widget, const QString& text, int pixels, int width,
                      const std::function<bool(const QFontMetrics&)>& fits,
                      double smallestShare = kSmallestTextShare)
{
    // With 15 pixels and a share of 0.7 the floor is 10, so sizes 15 down to 10 are tried. A share
    // of 0 lowers the floor to 1 pixel.
    const int smallest = std::max(1, static_cast<int>(std::floor(pixels * smallestShare)));
    // Going from large to small makes the first size that fits the largest one.
    for (int size = pixels; size >= smallest; --size) {
        const QFont font = pixelFont(widget, size);
        if (fits(QFontMetrics(font)))
            return {font, text};
    }
    const QFont font = pixelFont(widget, smallest);
    return {font, QFontMetrics(font).elidedText(text, Qt::ElideMiddle, std::max(0, width))};
}

// How many lines `text` takes when wrapped to `width` (the height of one line may round a pixel above
// the line spacing).
int wrappedLines(const QFontMetrics& metrics, const QString& text, int width)
{
    const int spacing = std::max(1, metrics.lineSpacing());
    // The very tall rectangle leaves the width as the only limit on the wrapping.
    const int height = metrics.boundingRect(QRect(0, 0, std::max(1, width), 1 << 20), Qt::TextWordWrap, text).height();
    // Adding half a line rounds to the nearest count: with a spacing of 15, a height of 31 gives
    // (31 + 7) / 15 = 2 lines, where rounding up would give 3.
    return std::max(1, (height + spacing / 2) / spacing);
}

}  // namespace

void keepKeyboardFocusAway(QWidget* control)
{
    control->setFocusPolicy(Qt::NoFocus);
}

QString resourceImage(const QString& name)
{
    return qs(resourceFile(name.toStdString()).string());
}

QColor disabledColour(const QColor& colour)
{
    const auto toward = [](int channel) {
        // Shrinks the channel's distance from 255, which equals painting the colour over white at
        // opacity kDisabledShare. White therefore stays white.
        return static_cast<int>(std::lround(255 - kDisabledShare * (255 - channel)));
    };
    return QColor(toward(colour.red()), toward(colour.green()), toward(colour.blue()), colour.alpha());
}

namespace {
QString disabledName(const QString& colour)
{
    // name() writes #RRGGBB, so an alpha value is lost here.
    return disabledColour(QColor(colour)).name();
}
}  // namespace

// ImageView -----------------------------------------------------------------------------------------

ImageView::ImageView(const QString& source, QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    if (!source.isEmpty())
        setSource(source);
}

// Exactly one kind of source is active afterwards: a running movie for names ending in .gif, else
// a still picture. Painting and measuring prefer movie_ when it is set, so it has to be cleared
// before a still picture can show.
void ImageView::setSource(const QString& source)
{
    source_ = source;
    picture_ = QPixmap();
    // Deferred deletion keeps the old movie alive if this call comes from one of its own signals.
    // A late frame from it costs no more than an extra repaint.
    if (movie_)
        movie_->deleteLater();
    movie_.clear();  // gone from this view now, not at its deferred deletion
    if (source.endsWith(QLatin1String(".gif"), Qt::CaseInsensitive)) {
        movie_ = new QMovie(resourceImage(source), {}, this);
        connect(movie_, &QMovie::frameChanged, this, qOverload<>(&QWidget::update));
        movie_->start();
    } else if (!source.isEmpty()) {
        // A failed load leaves the pixmap null, and paintEvent then draws nothing.
        picture_.load(resourceImage(source));
    }
    update();
}

void ImageView::setImage(const QImage& image)
{
    // The picture no longer comes from a named file, so the old name must not remain.
    source_.clear();
    if (movie_)
        movie_->deleteLater();
    movie_.clear();  // gone from this view now, not at its deferred deletion
    picture_ = QPixmap::fromImage(image);
    update();
}

QSize ImageView::pictureSize() const
{
    // For a movie this is the size of the current frame, which is empty until a frame has been
    // decoded.
    return movie_ ? movie_->currentPixmap().size() : picture_.size();
}

QRect ImageView::pictureRect() const
{
    const QSize natural = pictureSize();
    if (natural.isEmpty())
        return {};
    QSize shown = natural;
    // Shrinks what is too large, and enlarges only if allowStretch_ is set. In a 200 by 100 view a
    // 400 by 100 picture becomes 200 by 50 at (0, 25); a 50 by 20 one stays at (75, 40), or grows
    // to 200 by 80 when stretching is allowed.
    if (allowStretch_ || natural.width() > width() || natural.height() > height())
        shown = natural.scaled(size(), Qt::KeepAspectRatio);
    return QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

void ImageView::paintEvent(QPaintEvent*)
{
    // The conditional yields a temporary pixmap, which the const reference keeps alive until the
    // end of the function.
    const QPixmap& frame = movie_ ? movie_->currentPixmap() : picture_;
    if (frame.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawPixmap(pictureRect(), frame);
}

// TextSpinner ---------------------------------------------------------------------------------------

TextSpinner::TextSpinner(const QString& text, const QStringList& values, QWidget* parent)
    : QPushButton(text, parent), values_(values)
{
    setFlatColours(this, kRed, "#FFFFFF");
    // Has to follow setFlatColours, which replaces the whole style sheet; calling that again later
    // would drop this padding.
    setStyleSheet(styleSheet() + QStringLiteral("QPushButton { padding: 0px 10px; }"));
    // Ignoring the width hint keeps a long text from widening the layout; the text is fitted to
    // the given width instead.
    setSizePolicy(QSizePolicy::Ignored, sizePolicy().verticalPolicy());
    arrow_ = new QLabel(this);
    arrow_->setPixmap(QPixmap(resourceImage("select.png")));
    arrow_->setScaledContents(true);
    // Clicks on the arrow go through to the button beneath it.
    arrow_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // placeArrow() calls this function on every resize, and an empty std::function would throw, so
    // it is filled from the start.
    arrowHeight_ = [](double spinnerHeight) { return spinnerHeight / 3; };
    connect(this, &QPushButton::clicked, this, [this] {
        if (QMenu* menu = openDropDown())
            menu->popup(mapToGlobal(QPoint(0, height())));
    });
}

void TextSpinner::setText(const QString& text)
{
    // Picking the value already shown emits nothing. The base class setText is not virtual, so a
    // call through a QPushButton pointer would skip both this check and the signal.
    if (text == QPushButton::text())
        return;
    QPushButton::setText(text);
    emit textChanged(text);
}

void TextSpinner::setArrowHeight(std::function<double(double)> height)
{
    arrowHeight_ = std::move(height);
    placeArrow();
}

// Builds a new menu on each call and returns it without showing it, or null when there are no
// values. The menu deletes itself once closed; one that is never shown lives as long as the
// spinner, its parent.
QMenu* TextSpinner::openDropDown()
{
    if (values_.isEmpty())
        return nullptr;
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const double windowHeight = window()->height();
    // A window 800 high gives this kind of menu rows of 29 pixels, one 400 high gives 14.5,
    // rounded to 15.
    if (optionClass_ == QLatin1String("MySpinnerOptions")) {
        // Rows as tall as 29/800 of the window, in the left panel's spinner text size.
        const int rowHeight = static_cast<int>(std::lround(windowHeight * 29 / 800));
        // Goes from window height to panel height and then to text size: 800 gives 680 * 0.020 =
        // 13.6, which pixelFont rounds to 14.
        menu->setFont(pixelFont(this, windowHeight / 800 * 680 * 0.020));
        // Each later arg() fills the lowest placeholder still left, so the order of the calls must
        // match the numbering. The minimum width leaves out the 10 pixels of padding on both
        // sides, so a row comes out as wide as the spinner.
        menu->setStyleSheet(QStringLiteral("QMenu { background: %1; border: none; }"
                                           "QMenu::item { color: %2; background: %1; min-height: %3px;"
                                           " padding: 0 10px; min-width: %4px; }"
                                           "QMenu::item:selected { background: %5; }")
                                .arg(kPink, kRed)
                                .arg(rowHeight)
                                .arg(width() - 20)
                                .arg("#F7D2CC"));
    } else {
        menu->setStyleSheet(QStringLiteral("QMenu { background: #585858; } QMenu::item { color: white; "
                                           "min-width: %1px; }")
                                .arg(width()));
    }
    // The value is captured by copy because the action fires after the loop has ended.
    for (const QString& value : values_)
        menu->addAction(value, this, [this, value] { setText(value); });
    return menu;
}

void TextSpinner::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    placeArrow();
}

// Near the right end, vertically centred; the art is twice as wide as high.
void TextSpinner::placeArrow()
{
    const double h = arrowHeight_(height());
    const double w = h * 2;
    // The factor 1.3 leaves 0.3 arrow widths free on the right. A spinner of 200 by 30 with the
    // default third gets an arrow of 20 by 10 at (174, 10).
    arrow_->setGeometry(QRectF(width() - w * 1.3, (height() - h) / 2, w, h).toRect());
    // The text area ends at the arrow, so moving the arrow means drawing the text anew.
    update();
}

// From the left padding to a small gap before the arrow.
QRect TextSpinner::textArea() const
{
    constexpr int padding = 10, gap = 3;
    // QRect includes its bottom-right point, hence the extra -1: an arrow starting at 174 gives a
    // right edge of 170 and leaves 171 to 173 free. The result is right only after placeArrow()
    // has run for the current size.
    return QRect(QPoint(padding, 0), QPoint(arrow_->geometry().left() - gap - 1, height() - 1));
}

namespace {
// The one place where the line is fitted, so that shownFont(), shownText() and paintEvent() agree.
// Only the width is tested. A spinner that keeps its text whole may shrink it down to 1 pixel
// before anything is cut.
FittedText spinnerLine(const TextSpinner* spinner)
{
    const int width = spinner->textArea().width();
    return fittedText(
        spinner, spinner->text(), wantedPixels(spinner), width,
        [spinner, width](const QFontMetrics& metrics) { return metrics.horizontalAdvance(spinner->text()) <= width; },
        spinner->keepsTextWhole() ? 0.0 : kSmallestTextShare);
}
}  // namespace

QFont TextSpinner::shownFont() const
{
    return spinnerLine(this).font;
}

QString TextSpinner::shownText() const
{
    return spinnerLine(this).text;
}

void TextSpinner::paintEvent(QPaintEvent*)
{
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    // With the text removed the style draws just the plate; the fitted line is drawn over it
    // below, since the style would use the full text at the unfitted size.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    const FittedText line = spinnerLine(this);
    painter.setFont(line.font);
    painter.setPen(option.palette.color(QPalette::ButtonText));
    painter.drawText(textArea(), Qt::AlignCenter, line.text);
}

// RealSlider ----------------------------------------------------------------------------------------

RealSlider::RealSlider(double min, double max, double step, double value, QWidget* parent)
    : QWidget(parent), min_(min), max_(max), step_(step), value_(value), cursor_(resourceImage("maru.png"))
{
    setMinimumHeight(8);
}

void RealSlider::setValue(double value)
{
    // Also ends the loop when two controls update each other. The value is not limited to the
    // range here.
    if (value == value_)
        return;
    value_ = value;
    update();
    emit valueChanged(value_);
}

// Leaves the value as it is and emits nothing; a value now outside the range is drawn at the
// nearer end.
void RealSlider::setRange(double min, double max, double step)
{
    min_ = min;
    max_ = max;
    step_ = step;
    update();
}

namespace {
// The track runs between half a cursor from each end.
struct Track {
    double left, right;
};
// Painting and dragging both use this track, which keeps the cursor under the pointer. A cursor of
// 20 on a slider 200 wide gives 10 to 190; on a very narrow slider both ends coincide instead of
// crossing.
Track trackOf(const QWidget* slider, int cursorSize)
{
    const double margin = std::max(cursorSize / 2.0, 8.0);
    return {margin, std::max(margin, slider->width() - margin)};
}
}  // namespace

void RealSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Track and cursor are grey and a picture: drawn see-through, they come out as pale as the
    // disabled colours of the other controls.
    if (!isEnabled())
        painter.setOpacity(kDisabledShare);
    const Track track = trackOf(this, cursorSize_);
    const double y = height() / 2.0;
    painter.setPen(QPen(QColor(120, 120, 120), 3));
    painter.drawLine(QPointF(track.left, y), QPointF(track.right, y));
    const double span = max_ - min_;
    // An empty range would divide by zero, so the cursor rests at the left end.
    const double fraction = span > 0 ? std::clamp((value_ - min_) / span, 0.0, 1.0) : 0.0;
    const double x = track.left + fraction * (track.right - track.left);
    painter.drawPixmap(QRectF(x - cursorSize_ / 2.0, y - cursorSize_ / 2.0, cursorSize_, cursorSize_), cursor_,
                       QRectF(cursor_.rect()));
}

void RealSlider::mousePressEvent(QMouseEvent* event)
{
    // A press with any button jumps to that point, while a move needs the left button held.
    if (isEnabled())
        dragTo(event->position().x());
}

void RealSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (isEnabled() && (event->buttons() & Qt::LeftButton))
        dragTo(event->position().x());
}

// Turns a widget x into a value: position along the track, then range, then nearest step counted
// from the minimum. A step of 0 or less leaves the value continuous.
void RealSlider::dragTo(double x)
{
    const Track track = trackOf(this, cursorSize_);
    const double width = track.right - track.left;
    const double fraction = width > 0 ? std::clamp((x - track.left) / width, 0.0, 1.0) : 0.0;
    double value = min_ + fraction * (max_ - min_);
    // Rounding can pass the end when the range is no whole number of steps: for 0 to 10 in steps
    // of 4, the right end gives 2.5, rounded to 3 and so 12, which is cut to 10.
    if (step_ > 0)
        value = std::min(max_, min_ + std::round((value - min_) / step_) * step_);
    setValue(value);
}

// Buttons and labels --------------------------------------------------------------------------------

void setFlatColours(QPushButton* button, const QString& background, const QString& textColour,
                    const QString& pressedBackground)
{
    // Applies to every button styled here, so a click does not take the keyboard focus from the
    // current control.
    keepKeyboardFocusAway(button);
    const QString pressed = pressedBackground.isEmpty() ? background : pressedBackground;
    // Replaces any style sheet the button had, so additions must come afterwards. Both colours
    // need a form QColor can parse, because the disabled pair is computed from them.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; }"
                                         "QPushButton:pressed { background: %3; }"
                                         "QPushButton:disabled { background: %4; color: %5; }")
                              .arg(background, textColour, pressed, disabledName(background),
                                   disabledName(textColour)));
}

QString manualPageAddress()
{
    return QString::fromUtf8(KADRELLO_DEFAULT_MANUAL_URL);
}

LinkButton::LinkButton(const QString& text, const QString& linkAddress, QWidget* parent)
    : QPushButton(text, parent), link(linkAddress)
{
    setFlatColours(this, kLinkGreen, "#FFFFFF", kPink);
    setEnabled(!link.isEmpty());
    // Reacts to the press, not to the release. The opener is looked up at that moment, so a
    // replacement also affects buttons that already exist.
    connect(this, &QPushButton::pressed, this, [this] {
        if (!opener()(link))
            emit notOpened(link);
    });
}

// Returns a reference to one function shared by all link buttons; assigning to it changes how
// every one of them opens its address. The assigned function must not be empty, as calling it
// would throw.
std::function<bool(const QString&)>& LinkButton::opener()
{
    // Without a browser launcher Qt only warns on standard error; the false it returns is all the
    // window learns of it.
    static std::function<bool(const QString&)> open = [](const QString& address) {
        return !address.isEmpty() && QDesktopServices::openUrl(QUrl(address));
    };
    return open;
}

MenuButton::MenuButton(const QString& text, int number, QWidget* parent) : QPushButton(text, parent), btnNo(number)
{
    setColours(kPink, kRed);
}

void MenuButton::setColours(const QString& background, const QString& textColour)
{
    background_ = background;
    textColour_ = textColour;
    setFlatColours(this, background, textColour);
}

Label_DROP::Label_DROP(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    // Without an application object the opacity is 0.3, which becomes an alpha of 77 out of 255.
    opacity_ = shell::app() ? shell::app()->opcty : 0.3;
    // Drawn in black at that opacity (a text colour, not an effect, so that it never nests with the
    // opacity effects of hidden controls).
    setStyleSheet(QStringLiteral("color: rgba(0, 0, 0, %1); background: transparent;").arg(qRound(opacity_ * 255)));
}

bool TabbedTextInput::event(QEvent* event)
{
    // Tab is caught here because QWidget::event would use it to move the focus before
    // keyPressEvent sees it. Accepting the ShortcutOverride keeps a shortcut on the same key from
    // firing.
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
            event->accept();
            return true;
        }
    }
    return QLineEdit::event(event);
}

CheckBox::CheckBox(bool ticked, QWidget* parent) : QCheckBox(parent)
{
    keepKeyboardFocusAway(this);
    setChecked(ticked);
    fitInto(QSize(16, 16));
}

void CheckBox::fitInto(QSize room)
{
    // The smaller side decides, so the box stays square, between 6 and 24 pixels.
    const int side = std::clamp(std::min(room.width(), room.height()), 6, 24);
    // Layouts may call this often, and setting a style sheet makes Qt restyle the widget.
    if (side == side_)
        return;
    side_ = side;
    // The width of an indicator excludes its border, so 2 pixels on each side come off: a side of
    // 16 is 12 inside plus 4 of border.
    setStyleSheet(QStringLiteral("QCheckBox::indicator { width: %1px; height: %1px; border: 2px solid %2;"
                                 " background: white; }"
                                 "QCheckBox::indicator:checked { background: %2; }"
                                 "QCheckBox::indicator:disabled { border-color: %3; }"
                                 "QCheckBox::indicator:checked:disabled { background: %3; }")
                      .arg(side - 4)
                      .arg(QStringLiteral("#FF0000"), disabledName(QStringLiteral("#FF0000"))));
}

LabelButton::LabelButton(const QString& text, QWidget* parent) : QPushButton(parent), text_(text)
{
    setFlatColours(this, kPanelPink, "#444444");
    // The text sits in a child label because a push button does not wrap its own text. text_ keeps
    // the full wording, while the label may show a shortened one.
    label_ = new QLabel(text, this);
    label_->setWordWrap(true);
    label_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label_->setStyleSheet(QStringLiteral("QLabel { color: #444444; background: transparent; }"
                                         "QLabel:disabled { color: %1; }")
                              .arg(disabledName(QStringLiteral("#444444"))));
    // Presses on the text have to reach the button underneath.
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    layout->addWidget(label_);
}

void LabelButton::setText(const QString& text)
{
    text_ = text;
    fitText();
}

void LabelButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    fitText();
}

void LabelButton::changeEvent(QEvent* event)
{
    QPushButton::changeEvent(event);
    // fitText() sets the font of the label and not of the button, so this does not call itself
    // again.
    if (event->type() == QEvent::FontChange)
        fitText();
}

// On a small window the rows get lower than the panel's text size, and on a narrow one the text gets
// more lines than the row holds: the text keeps inside its row. A line of the font's own height counts
// as fitting a row a little lower than that, as the glyphs do.
void LabelButton::fitText()
{
    if (!label_ || !layout())
        return;  // a change event during construction
    const QMargins margins = layout()->contentsMargins();
    const int width = std::max(1, this->width() - margins.left() - margins.right());
    const int height = this->height();
    // Caps the wish by the row: 30 pixels high allows at most 25, even if the font asks for 32.
    const int pixels = std::min(wantedPixels(this), std::max(1, static_cast<int>(height * 0.85)));
    // A size fits when the wrapped text needs no more lines than the row holds: 40 pixels at a
    // spacing of 15 hold 2. At least one line is granted, so a low row can still show text.
    const FittedText fitted = fittedText(this, text_, pixels, width, [this, width, height](const QFontMetrics& metrics) {
        return wrappedLines(metrics, text_, width) <= std::max(1, height / std::max(1, metrics.lineSpacing()));
    });
    label_->setFont(fitted.font);
    label_->setText(fitted.text);
    // The full text appears as a tooltip only while the label shows it shortened; an empty string
    // removes the old one.
    setToolTip(fitted.text == text_ ? QString() : text_);
}

FittingLabel::FittingLabel(const QString& text, QWidget* parent) : QLabel(text, parent)
{
    setWordWrap(true);
}

void FittingLabel::setWantedPixelSize(double pixels)
{
    // Kept apart from the widget's own font, which fit() overwrites; otherwise a label once shrunk
    // could not grow back.
    wanted_ = pixels;
    fit();
}

void FittingLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit();
}

void FittingLabel::fit()
{
    const QRect room = contentsRect();
    const int largest = std::max(1, static_cast<int>(std::lround(wanted_)));
    int size = largest;
    // Stops at half the wanted size, which is taken untested: for 20, the sizes 20 to 11 are tried
    // and 10 is the last resort. The text is never shortened.
    for (; size > std::max(1, largest / 2); --size) {
        const QFontMetrics metrics(pixelFont(this, size));
        if (metrics.boundingRect(QRect(0, 0, std::max(1, room.width()), 1 << 20), Qt::TextWordWrap, text()).height() <=
            room.height())
            break;
    }
    // Setting a font can start a new layout and another resize, so an unchanged size is left
    // alone.
    if (font().pixelSize() != size)
        setPixelFont(this, size);
}

QPushButton* makeActionButton(const QString& text, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    keepKeyboardFocusAway(button);
    // The pale plate is the red plate in its disabled colour.
    button->setStyleSheet(QStringLiteral("QPushButton { border-image: url(%1); color: #FFFFFF; }"
                                         "QPushButton:disabled { border-image: url(%2); }")
                              .arg(resourceImage("btnbg.png"), resourceImage("btnbg_disabled.png")));
    return button;
}

QLabel* makeLabel(const QString& text, const QString& colour, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    // The transparent background lets the fill of the parent show through.
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(colour));
    return label;
}

}  // namespace kadrello::window
