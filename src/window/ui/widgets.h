#pragma once
// The small widget classes of the window, each with the look and the behaviour the panels rely on.
// Their change signals fire on every change of value, made by the operator or by code, and never when
// the value stays the same: the handlers and the start-counter gate depend on exactly that.
#include <QCheckBox>
#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QMovie>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include <functional>

namespace kadrello::window {

inline constexpr const char* kRed = "#E83818";
inline constexpr const char* kPink = "#F3BCB4";
inline constexpr const char* kPanelPink = "#F4E3E1";
inline constexpr const char* kLinkGreen = "#15992e";

// A control the operator cannot use is drawn paler, every kind the same way, so that "off" reads alike
// across the window: each of its colours moved toward white until only this share of it is left.
inline constexpr double kDisabledShare = 0.45;
// `colour` as a control shows it while disabled.
QColor disabledColour(const QColor& colour);

// The window is worked with the mouse, and its keys belong to the preview: no button or check box takes
// the keyboard focus. One that held it would have the style's focus frame (a translucent gradient with
// a border) drawn over its flat face once any key had been pressed; and a rebuild that removes the
// clicked control passes the focus on to the next one, the menu strip's band first.
void keepKeyboardFocusAway(QWidget* control);

// The path of a resource file given by its bare name ("select.png", "number/7_off.png").
QString resourceImage(const QString& name);

// Shows an image file: a still picture, or an animation for ".gif". Without stretching the picture is
// drawn at its own size, or scaled down to fit with its aspect ratio kept; with stretching it is scaled
// to fit (aspect ratio kept) also upwards. Centred in the widget. setImage shows a picture from code.
class ImageView : public QWidget {
    Q_OBJECT
public:
    explicit ImageView(const QString& source = {}, QWidget* parent = nullptr);
    QString source() const { return source_; }
    void setSource(const QString& source);
    void setImage(const QImage& image);
    void setAllowStretch(bool allow) { allowStretch_ = allow; update(); }
    bool allowStretch() const { return allowStretch_; }
    // Where the picture is drawn, in widget coordinates.
    QRect pictureRect() const;
    // The picture's own size in pixels (empty while none is shown).
    QSize pictureSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString source_;
    QPixmap picture_;
    QPointer<QMovie> movie_;
    bool allowStretch_ = false;
};

// A drop-down selector whose text need not be one of its values: setting the values never changes the
// text, and choosing the row that is already shown changes nothing. textChanged fires on every real
// change of the text, by the operator or by code. Flat red face, white text, an arrow image near its
// right end. The text is centred between the left padding and the arrow, and never runs into it: a
// text too long for that room is drawn smaller, and shortened in the middle when even that is too
// long; a spinner told to keep its texts whole draws them as small as its room demands instead.
// Layouts may make it narrower than its text. The rows are drawn plainly until
// setOptionClass("MySpinnerOptions") styles them.
class TextSpinner : public QPushButton {
    Q_OBJECT
public:
    explicit TextSpinner(const QString& text = {}, const QStringList& values = {}, QWidget* parent = nullptr);

    QString text() const { return QPushButton::text(); }
    void setText(const QString& text);
    QStringList values() const { return values_; }
    void setValues(const QStringList& values) { values_ = values; }
    QString optionClass() const { return optionClass_; }
    void setOptionClass(const QString& name) { optionClass_ = name; }
    // The arrow image's height as a function of the spinner's height.
    void setArrowHeight(std::function<double(double spinnerHeight)> height);
    void setKeepsTextWhole(bool whole) { keepsTextWhole_ = whole; update(); }
    bool keepsTextWhole() const { return keepsTextWhole_; }
    QLabel* arrow() const { return arrow_; }
    // Opens the list of values (what a press does); the menu is returned for tests, null without values.
    class QMenu* openDropDown();
    // Where the text is drawn, and the font and text drawn there (the text may be shortened).
    QRect textArea() const;
    QFont shownFont() const;
    QString shownText() const;

signals:
    void textChanged(const QString& text);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void placeArrow();
    QStringList values_;
    QString optionClass_;
    QLabel* arrow_ = nullptr;
    std::function<double(double)> arrowHeight_;
    bool keepsTextWhole_ = false;
};
using MYSpinner = TextSpinner;

// A slider that keeps an exact real value: code may set any value, also one outside the range or
// between steps; a drag by the operator gives min + a whole number of steps. valueChanged fires on every
// real change. The cursor is an image ("maru.png") of the given size. `key` says which value it edits.
class RealSlider : public QWidget {
    Q_OBJECT
public:
    RealSlider(double min, double max, double step, double value, QWidget* parent = nullptr);
    double value() const { return value_; }
    void setValue(double value);
    double min() const { return min_; }
    double max() const { return max_; }
    double step() const { return step_; }
    void setRange(double min, double max, double step);
    void setCursorSize(int pixels) { cursorSize_ = pixels; update(); }
    QString key;

signals:
    void valueChanged(double value);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void dragTo(double x);
    double min_, max_, step_, value_;
    int cursorSize_ = 20;
    QPixmap cursor_;
};
using MySlider = RealSlider;

// An invisible spacer of one fixed dimension.
class MerginBox : public QWidget {
public:
    explicit MerginBox(QWidget* parent = nullptr) : QWidget(parent) {}
};

// The address of the operator's manual page: the build setting KADRELLO_MANUAL_URL, empty when none.
QString manualPageAddress();

// A button that opens its address in the web browser when pressed: white text on green, pink while held.
// Without an address it is disabled (pale green): a press could open nothing.
class LinkButton : public QPushButton {
    Q_OBJECT
public:
    explicit LinkButton(const QString& text, const QString& link, QWidget* parent = nullptr);
    QString link;
    // How an address is opened: false when the desktop has no web browser to open it with. Tests
    // replace it.
    static std::function<bool(const QString&)>& opener();

signals:
    // A press found no way to open `address`; the window tells the operator.
    void notOpened(const QString& address);
};

// A button of the menu strip; the rebuild colours the one whose btnNo equals the screen as selected.
class MenuButton : public QPushButton {
    Q_OBJECT
public:
    MenuButton(const QString& text, int btnNo, QWidget* parent = nullptr);
    int btnNo;
    void setColours(const QString& background, const QString& textColour);
    QString backgroundColour() const { return background_; }
    QString textColour() const { return textColour_; }

private:
    QString background_, textColour_;
};

// The drop hint: its opacity is the application's `opcty` when it is made (faint before the first drop,
// invisible afterwards), and stays so.
class Label_DROP : public QLabel {
    Q_OBJECT
public:
    explicit Label_DROP(const QString& text, QWidget* parent = nullptr);
    double opacity() const { return opacity_; }

private:
    double opacity_;
};

// A one-line field in which Tab, with or without modifiers, is eaten: it neither types nor moves the
// focus.
class TabbedTextInput : public QLineEdit {
    Q_OBJECT
public:
    explicit TabbedTextInput(QWidget* parent = nullptr) : QLineEdit(parent) {}

protected:
    bool event(QEvent* event) override;
};

// A check box drawn in red; its state is the text "down" (ticked) or "normal".
class CheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit CheckBox(bool ticked = false, QWidget* parent = nullptr);
    QString state() const { return isChecked() ? QStringLiteral("down") : QStringLiteral("normal"); }
    void setState(const QString& state) { setChecked(state == QLatin1String("down")); }
    // Draws the box as large as `room` allows, as a scaled image would be. The room is what the row
    // gives, never the box's own size: a box sized by its own size would keep a small size once it had
    // one, since its size then asks for no more.
    void fitInto(QSize room);

private:
    int side_ = 0;
};

// A button beside a check box that serves as its label: wrapped, left-aligned grey text on the panel's
// colour. Its height is the row's share, never what the text asks for: the text is drawn at the
// button's font size where it fits the button in as many lines as fit, else smaller, and at the
// smallest size shortened in the middle to one line (the whole text then shows as a tooltip).
class LabelButton : public QPushButton {
    Q_OBJECT
public:
    explicit LabelButton(const QString& text, QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const { return text_; }
    QLabel* label() const { return label_; }
    bool hasHeightForWidth() const override { return false; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fitText();
    QString text_;
    QLabel* label_ = nullptr;
};

// A wrapped label that keeps to the height its layout shares out to it: it never asks for more, and
// draws its text smaller (down to half of the wanted size) where the wrapped text would need more lines
// than fit.
class FittingLabel : public QLabel {
    Q_OBJECT
public:
    explicit FittingLabel(const QString& text, QWidget* parent = nullptr);
    void setWantedPixelSize(double pixels);
    bool hasHeightForWidth() const override { return false; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();
    double wanted_ = 12;
};

// A white-text button on the "btnbg.png" picture.
QPushButton* makeActionButton(const QString& text, QWidget* parent = nullptr);
// A label in one colour, optionally wrapped.
QLabel* makeLabel(const QString& text, const QString& colour, QWidget* parent = nullptr);
// Flat background and text colours of a button, pressed state included.
void setFlatColours(QPushButton* button, const QString& background, const QString& textColour,
                    const QString& pressedBackground = {});

}  // namespace kadrello::window
