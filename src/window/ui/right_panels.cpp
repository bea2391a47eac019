#include "window/ui/right_panels.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "render/preview_frame.h"

#include "window/ui/qt_text.h"
#include "window/ui/root_widget.h"
#include "window/ui/widgets.h"

namespace kadrello::window {
namespace {

constexpr double kPanelW = 800;
constexpr double kPanelH = 720;

// A line of text centred at the given height of the panel (fraction from the bottom), as wide as the
// panel; mouse events pass through to what lies beneath.
template <typename Label>
Label* panelLine(FloatBox* panel, Label* label, double centreY)
{
    label->setAlignment(Qt::AlignCenter);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    panel->place(label, {[](QSizeF box) { return QSizeF(box.width(), box.height() * 0.05); }, 0.5, centreY, true});
    followHeight(panel, label, [label](double h) { setPixelFont(label, h * 0.035); });
    return label;
}

Label_DROP* dropHint(FloatBox* panel)
{
    auto* hint = new Label_DROP(qs("ここにトリミングするデータが入ったフォルダをドロップ"));
    hint->setObjectName(QStringLiteral("dropmess"));
    return panelLine(panel, hint, 0.975);
}

}  // namespace

// On this platform the guide is toggled by Alt: there is no Option key.
QString guideKeyHint()
{
    return qs("Altキーでガイドの表示切替が出来ます");
}

NBUTTON::NBUTTON(const QString& digit, QWidget* parent) : QPushButton(parent), no(digit)
{
    setObjectName(QStringLiteral("btn") + digit);
    keepKeyboardFocusAway(this);
    setStyleSheet(QStringLiteral("QPushButton { border-image: url(%1); } QPushButton:pressed { border-image: url(%2); }")
                      .arg(resourceImage(QStringLiteral("number/%1_off.png").arg(digit)),
                           resourceImage(QStringLiteral("number/%1_on.png").arg(digit))));
}

WidgetRight1::WidgetRight1(RootWidget& root, QWidget* parent) : FloatBox(parent), root_(root)
{
    setObjectName(QStringLiteral("WidgetRight1"));
    // The pad in keypad order; centres in units of an 800 × 720 panel, y from the top.
    struct Pad {
        QPointer<NBUTTON>& button;
        const char* no;
        bool mini;
        double x, fromTop;
    };
    for (const Pad& p : {Pad{btn7, "7", false, 76, 45}, Pad{btn9, "9", false, 700, 45}, Pad{btn1, "1", false, 76, 662},
                         Pad{btn3, "3", false, 700, 662}, Pad{btn8, "8", true, 399, 33}, Pad{btn2, "2", true, 399, 662},
                         Pad{btn4, "4", true, 76, 360}, Pad{btn6, "6", true, 700, 360}}) {
        const QString digit = QString::fromLatin1(p.no);
        p.button = p.mini ? new NBUTTON_MINI(digit) : new NBUTTON(digit);
        const double side = p.mini ? 50 : 73;
        placeCentred(p.button, side / kPanelW, side / kPanelH, p.x / kPanelW, (kPanelH - p.fromTop) / kPanelH);
        connect(p.button, &QPushButton::pressed, this, [&root, b = p.button.data()] { root.nbutm_press(b); });
        connect(p.button, &QPushButton::released, this, [&root, b = p.button.data()] { root.nbutm_press_up(b); });
    }

    imgbg = new QWidget;
    imgbg->setObjectName(QStringLiteral("imgbg"));
    place(imgbg, {[this](QSizeF box) { return imageBoxSize(box); }, 0.5, 0.516, true});
    cutImg = new ImageView(QStringLiteral("loading.gif"), imgbg);
    cutImg->setObjectName(QStringLiteral("cutImg"));
    cutImg->setAllowStretch(true);
    imgbg->installEventFilter(this);
    // A square or wide output makes the picture wider than the room between the pad's columns: the
    // pad stays above it, to be seen and pressed.
    for (NBUTTON* button : {btn1.data(), btn2.data(), btn3.data(), btn4.data(), btn6.data(), btn7.data(), btn8.data(),
                            btn9.data()})
        button->raise();

    altmess = panelLine(this, new QLabel(guideKeyHint()), 0.025);
    altmess->setObjectName(QStringLiteral("altmess"));
    altmess->setStyleSheet(QStringLiteral("color: #000000; background: transparent;"));
    dropmess = dropHint(this);

    // Every mouse event on the panel reaches the preview handlers, also one beside the image.
    for (QWidget* w : {static_cast<QWidget*>(this), imgbg.data(), static_cast<QWidget*>(cutImg.data())}) {
        w->setMouseTracking(false);
        w->installEventFilter(this);
    }
}

void WidgetRight1::showUnreadable(const QString& text)
{
    if (!unreadmess) {
        unreadmess = new QLabel(imgbg);
        unreadmess->setObjectName(QStringLiteral("unreadmess"));
        unreadmess->setAlignment(Qt::AlignCenter);
        unreadmess->setWordWrap(true);
        unreadmess->setAttribute(Qt::WA_TransparentForMouseEvents);
        unreadmess->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(kRed));
        followHeight(imgbg, unreadmess, [label = unreadmess.data()](double h) { setPixelFont(label, h * 0.04); });
    }
    unreadmess->setText(text);
    cutImg->hide();
    placeImage();
    unreadmess->show();
}

void WidgetRight1::showPicture()
{
    if (unreadmess)
        unreadmess->hide();
    cutImg->show();
}

void WidgetRight1::setImageBoxHeight(double fraction)
{
    imageBoxHeight_ = fraction;
    relayout();
}

// The box is as high as its share of the panel; as wide as the panel, or as the output's aspect makes
// it (truncated to whole pixels), so that it frames the picture.
QSizeF WidgetRight1::imageBoxSize(QSizeF panel) const
{
    const double height = panel.height() * imageBoxHeight_;
    const std::optional<int> width = render::previewFrameWidth(height, {aspectW_, aspectH_});
    if (!width || *width <= 0)
        return QSizeF(panel.width(), height);
    return QSizeF(std::min<double>(panel.width(), *width), height);
}

void WidgetRight1::setFrameAspect(double w, double h)
{
    aspectW_ = w;
    aspectH_ = h;
    relayout();
}

void WidgetRight1::setImageSizeHint(double fraction)
{
    imageSizeHint_ = fraction;
    placeImage();
}

// cutImg takes its share of the image box (padding 3), centred.
void WidgetRight1::placeImage()
{
    if (!imgbg || !cutImg)
        return;
    const QRectF inner = QRectF(imgbg->rect()).adjusted(3, 3, -3, -3);
    const QSizeF shown(inner.width() * imageSizeHint_, inner.height() * imageSizeHint_);
    cutImg->setGeometry(QRectF(inner.center() - QPointF(shown.width() / 2, shown.height() / 2), shown).toRect());
    if (unreadmess)
        unreadmess->setGeometry(inner.toRect());
}

bool WidgetRight1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == imgbg && event->type() == QEvent::Resize)
        placeImage();
    const bool fromPanel = watched == this || watched == imgbg || watched == cutImg;
    if (fromPanel && cutImg) {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            root_.imgOn_down(cutImg, static_cast<QMouseEvent*>(event));
            break;
        case QEvent::MouseMove:
            root_.imgOn_move(cutImg, static_cast<QMouseEvent*>(event));
            break;
        case QEvent::MouseButtonRelease:
            root_.imgOn_up(cutImg, static_cast<QMouseEvent*>(event));
            break;
        case QEvent::Wheel:
            // Taken here: a notch nobody accepts is passed up to the box and the panel, which are
            // watched too, and would count again at each.
            root_.imgOn_wheel(cutImg, static_cast<QWheelEvent*>(event));
            event->accept();
            return true;
        default:
            break;
        }
    }
    return FloatBox::eventFilter(watched, event);
}

WidgetRight2_NG::WidgetRight2_NG(QWidget* parent) : FloatBox(parent)
{
    setObjectName(QStringLiteral("WidgetRight2_NG"));
    imgbg = new QWidget;
    imgbg->setObjectName(QStringLiteral("imgbg"));
    // A 3 : 4 portrait box, 0.9 of the panel high, its width truncated to whole pixels.
    place(imgbg, {[](QSizeF box) {
                      const double h = box.height() * 0.9;
                      return QSizeF(std::trunc(h / 4 * 3), h);
                  },
                  0.5, 0.5, true});
    auto* layout = new QVBoxLayout(imgbg);
    layout->setContentsMargins(3, 3, 3, 3);
    auto* picture = new ImageView(QStringLiteral("start.jpg"), imgbg);
    picture->setObjectName(QStringLiteral("startImg"));
    layout->addWidget(picture);
    altmess = panelLine(this, new QLabel(qs(" ")), 0.025);
    altmess->setObjectName(QStringLiteral("altmess"));
    dropmess = dropHint(this);
}

EditnextBtnBox::EditnextBtnBox(RootWidget& root, QWidget* parent) : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const auto makeButton = [this](const char* id, const char* image) {
        auto* button = new QPushButton(this);
        button->setObjectName(QString::fromLatin1(id));
        button->setMinimumSize(0, 0);
        button->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        setFlatColours(button, kPanelPink, "#000000");
        auto* arrow = new ImageView(QString::fromLatin1(image), button);
        arrow->setAllowStretch(true);
        arrow->setAttribute(Qt::WA_TransparentForMouseEvents);
        return button;
    };
    back_ = makeButton("back_btn", "b1.png");
    next_ = makeButton("next_btn", "n1.png");
    layout->addWidget(back_, 1);
    layout->addWidget(next_, 1);
    connect(back_, &QPushButton::pressed, this, [&root, this] { root.back_press(back_); });
    connect(back_, &QPushButton::released, this, [&root, this] { root.back_release(back_); });
    connect(next_, &QPushButton::pressed, this, [&root, this] { root.next_press(next_); });
    connect(next_, &QPushButton::released, this, [&root, this] { root.next_release(next_); });
}

ImageView* EditnextBtnBox::arrowOf(QPushButton* button)
{
    return button->findChild<ImageView*>(QString(), Qt::FindDirectChildrenOnly);
}

// The gap between the buttons is 0.2 of the box; each arrow is as high as its button (art 66 × 76) and
// sits against the gap, on the button's bottom edge.
void EditnextBtnBox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    static_cast<QHBoxLayout*>(layout())->setSpacing(std::lround(width() * 0.2));
    for (QPushButton* button : {back_, next_}) {
        const int h = button->height();
        const int w = static_cast<int>(std::lround(h / 76.0 * 66));
        const int x = button == back_ ? button->width() - w : 0;
        if (ImageView* arrow = arrowOf(button))
            arrow->setGeometry(x, 0, w, h);
    }
}

}  // namespace kadrello::window
