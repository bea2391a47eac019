#include "window/ui/root_widget.h"

#include <QApplication>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

#include "batch/run_models.h"
#include "core/pyformat.h"
#include "shell/app_object.h"
#include "shell/error_report.h"
#include "window/cut_param_json.h"
#include "window/ui/left_panel.h"
#include "window/ui/scaling.h"
#include "window/ui/widgets.h"

namespace kadrello::window {
namespace {

// The digits of the name-plate text encoding: the printable ASCII characters "!" to "~" in code
// order without "A" and "Q", valued 0 to 91.
std::map<char, int> makeTaiouList()
{
    std::map<char, int> digits;
    int value = 0;
    for (char c = '!'; c <= '~'; ++c)
        if (c != 'A' && c != 'Q')
            digits[c] = value++;
    return digits;
}

// Every text of the window uses the application's font file.
void useApplicationFont(const QString& fontPath)
{
    if (fontPath.isEmpty())
        return;
    const int id = QFontDatabase::addApplicationFont(fontPath);
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        return;
    QFont font(families.first());
    QApplication::setFont(font);
}

}  // namespace

RootWidget::RootWidget(shell::TestBoxLayoutApp& application, RootServices services, QWidget* parent)
    : QWidget(parent), app_(application), services_(std::move(services)), clock_(new UiClock(this))
{
    py::print({std::string("RootWidget __init__")});
    setObjectName(QStringLiteral("RootWidget"));
    useApplicationFont(app_.font_path());
    buildFrame();
    taiouList = makeTaiouList();
    bindKeyboard();
    app_.setDropHandler([this](const QString& path, int, int) { return drop_file(path); });
    app_.setDropRefusal([this] { return dropRefused(); });
    const sizes::SizeLoadResult loaded = getCSVInfo();
    if (!loaded.result_flag) {
        // Nothing further is built: the failure popup covers the empty frame until the program ends.
        e_mess = loaded.e_mess;
        scheduleSizeFailurePopup(loaded);
        return;
    }
    speedval = app_.speedval;
    sharpval = app_.sharpval;
    adoptRestoredOptions();
    setMode(2);
}

RootWidget::~RootWidget()
{
    app_.setDropHandler({});
    app_.setDropRefusal({});
}

void RootWidget::setMode(int mode)
{
    if (mode == mode_)
        return;
    mode_ = mode;
    on_mode();
}

// The record restored from ".setting" is the first rebuild's starting point; an output that no longer
// exists becomes the default one.
void RootWidget::adoptRestoredOptions()
{
    if (app_.cut_param.empty())
        return;
    cut_param = cutParamFromJson(app_.cut_param);
    if (cut_param) {
        if (!getTboxinfo(1) && trimingList().size() > 1)
            cut_param->output = trimingList()[1]->name;
        if (cut_param->ai_select != trim::kNoAiSelect)
            ai_notice_show = 1;
    }
    if (!app_.cut_default_val.empty())
        default_val = sizeAdjustmentsFromJson(app_.cut_default_val);
}

// ---- Frame -----------------------------------------------------------------------------------------

void RootWidget::buildFrame()
{
    auto* strip = new FloatBox(this);
    mbox = strip;
    mbox->setObjectName(QStringLiteral("mbox"));
    auto* logo = new ImageView(QStringLiteral("splash.png"));
    logo->setObjectName(QStringLiteral("logo"));
    strip->placeAt(logo, 266.0 / 1200, 1, 0, 0);
    menuButton = new MenuButton(QStringLiteral("トリミング"), 2);
    menuButton->setObjectName(QStringLiteral("menuButton"));
    strip->placeAt(menuButton, 0.75 - 266.0 / 1200, 1, 266.0 / 1200, 0);
    followHeight(menuButton, menuButton, [b = menuButton](double h) { setPixelFont(b, h * 0.35); });
    connect(menuButton, &QPushButton::pressed, this, [this] { setMode(2); });

    leftbox = new QWidget(this);
    leftbox->setObjectName(QStringLiteral("leftbox"));
    fillBackground(leftbox, QColor(kPanelPink));
    new QVBoxLayout(leftbox);

    rightbox = new QWidget(this);
    rightbox->setObjectName(QStringLiteral("rightbox"));
    auto* rightLayout = new QVBoxLayout(rightbox);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    const auto paintPreviewBackground = [this] {
        const QList<double> rgb = app_.bgcolor();
        if (rgb.size() >= 3)
            fillBackground(rightbox, QColor::fromRgbF(rgb[0], rgb[1], rgb[2], 1.0));
    };
    paintPreviewBackground();
    connect(&app_, &shell::TestBoxLayoutApp::bgcolorChanged, this, paintPreviewBackground);
    layoutFrame();
}

// Strip across the top tenth; below it the left third and the right two thirds.
void RootWidget::layoutFrame()
{
    const double w = width(), h = height();
    mbox->setGeometry(QRectF(0, 0, w, h * 0.1).toRect());
    leftbox->setGeometry(QRectF(0, h * 0.1, w * 0.3333333333, h * 0.9).toRect());
    rightbox->setGeometry(QRectF(w * 0.33333333333333333, h * 0.1, w * 0.66666666666666666, h * 0.9).toRect());
    const int padding = static_cast<int>(std::lround(h * 20 / 800));
    leftbox->layout()->setContentsMargins(padding, padding, padding, padding);
}

void RootWidget::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutFrame();
}

WidgetLeft2* RootWidget::leftPanel() const
{
    return leftbox->findChild<WidgetLeft2*>(QString(), Qt::FindDirectChildrenOnly);
}

QWidget* RootWidget::leftPanelWidget() const
{
    return leftPanel();
}

QWidget* RootWidget::rightPanel() const
{
    return rightbox->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
}

// ---- Keyboard --------------------------------------------------------------------------------------

// The window's keys reach key_down / key_up, except those typed into a text field (the manual-size
// dialog's fields keep their keys to themselves) and the keyboard's own repeats (the preview repeats a
// held key by its own timer; X11 sends a repeat as a release and a press). Once the keyboard is taken
// away (_keyboard_closed) only releases come through. Losing the focus lets the held keys go.
// The same filter follows the mouse buttons held anywhere in the window (followMouseButtons).
void RootWidget::bindKeyboard()
{
    qApp->installEventFilter(this);
    keyboardBound = true;
}

bool RootWidget::eventFilter(QObject* watched, QEvent* event)
{
    const bool press = event->type() == QEvent::KeyPress;
    if (press || event->type() == QEvent::KeyRelease) {
        // A key event visits its receiver and then every parent: take it at its first stop only, the
        // focused widget (or the window itself when nothing has the focus).
        QWidget* focus = QApplication::focusWidget();
        QWidget* firstStop = focus && focus->window() == window() ? focus : window();
        auto* key = static_cast<QKeyEvent*>(event);
        if (watched == firstStop && !qobject_cast<QLineEdit*>(firstStop)) {
            // A press that completes a repeat whose release was held back: the key is still down.
            const bool repeatHalf = press && cancelsHeldRelease(*key);
            if (!repeatHalf && !key->isAutoRepeat()) {
                if (!press) {
                    holdRelease(*key);
                } else {
                    flushHeldRelease();
                    if (keyboardBound)
                        key_down(key);
                }
            }
        }
    }
    if (event->type() == QEvent::WindowDeactivate && watched == window())
        releaseHeldKeys();
    followMouseButtons(watched, event);
    return QWidget::eventFilter(watched, event);
}

}  // namespace kadrello::window
