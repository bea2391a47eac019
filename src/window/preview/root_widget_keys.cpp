// RootWidget's keyboard and number-pad adjustment of the shown photograph: a held arrow key, keypad
// digit or on-screen pad button steps the adjustment record every 0.05 s by the preview's own timer
// (the keyboard's auto-repeat never reaches these handlers, the window's key filter drops it); the
// sliders follow the record once, when the last key is let go. Also the guide toggle ("alt"), paging
// with "b" and "n" and the quit key.
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPushButton>
#include <QTimer>

#include "core/pyformat.h"
#include "preview/key_table.h"
#include "shell/app_object.h"
#include "window/ui/left_panel.h"
#include "window/ui/right_panels.h"
#include "window/ui/root_widget.h"
#include "window/ui/widgets.h"

namespace kadrello::window {
namespace {

constexpr double kKeyRepeatSeconds = 0.05;
// How long a release waits for the press that would make it half of a keyboard repeat.
constexpr int kRepeatPressWaitMs = 30;
// X11 reports the right shift key with this scan code; other platforms (and synthetic events) give 0.
constexpr quint32 kX11RightShift = 62;

// The keypad's digit of a key pressed with the keypad modifier, also with NumLock off (then the keypad
// sends the navigation keys printed on it).
std::optional<int> keypadDigit(int key)
{
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return key - Qt::Key_0;
    switch (key) {
    case Qt::Key_Insert: return 0;
    case Qt::Key_End: return 1;
    case Qt::Key_Down: return 2;
    case Qt::Key_PageDown: return 3;
    case Qt::Key_Left: return 4;
    case Qt::Key_Clear: return 5;
    case Qt::Key_Right: return 6;
    case Qt::Key_Home: return 7;
    case Qt::Key_Up: return 8;
    case Qt::Key_PageUp: return 9;
    default: return std::nullopt;
    }
}

// The name a key enters the held set under. Press and release of one key give the same name.
std::string keyName(const QKeyEvent& event)
{
    const int key = event.key();
    if (event.modifiers().testFlag(Qt::KeypadModifier))
        if (const std::optional<int> digit = keypadDigit(key))
            return preview::padKeyName(std::to_string(*digit));
    switch (key) {
    case Qt::Key_Left: return "left";
    case Qt::Key_Right: return "right";
    case Qt::Key_Up: return "up";
    case Qt::Key_Down: return "down";
    case Qt::Key_Shift: return event.nativeScanCode() == kX11RightShift ? "rshift" : "shift";
    case Qt::Key_Alt: return "alt";
    case Qt::Key_AltGr: return "alt-gr";
    case Qt::Key_Control: return "ctrl";
    case Qt::Key_Meta: return "meta";
    default: break;
    }
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
    const QString name = QKeySequence(key).toString(QKeySequence::PortableText).toLower();
    return name.isEmpty() ? "key" + std::to_string(key) : name.toStdString();
}

// The arrow image of the previous or next button under the photo counter.
ImageView* pagingArrow(WidgetLeft2* panel, bool next)
{
    if (!panel || !panel->nextbtnbox)
        return nullptr;
    return EditnextBtnBox::arrowOf(next ? panel->nextbtnbox->nextButton() : panel->nextbtnbox->backButton());
}

}  // namespace

// Keys act on the trimming screen once it is built, with photographs shown and no run going.
bool RootWidget::keyScreenOpen() const
{
    if (cutting_now || startOkCnt < 3 || mode_ != 2 || current_dir.empty())
        return false;
    const trim::dir_entry* folder = dir_info.find(current_dir);
    return folder && !folder->files.empty();
}

void RootWidget::startKeyRepeat()
{
    if (keyLoop == 0 && !current_dir.empty())
        keyLoop = clock().schedule_interval("keydownMove", [this] { keydownMove(); }, kKeyRepeatSeconds);
}

void RootWidget::stopKeyRepeat()
{
    clock().unschedule("keydownMove");
    keyLoop = 0;
}

// The four correction sliders take the record's values (each real change runs the slider handler).
void RootWidget::setAdjustSlidersFromRecord()
{
    WidgetLeft2* panel = leftPanel();
    if (!panel || !panel->tate_slider || current_dir.empty() || !cut_param)
        return;
    const PhotoParam record = shownAdjustment();
    panel->tate_slider->setValue(record.tate);
    panel->yoko_slider->setValue(record.yoko);
    panel->kaiten_slider->setValue(record.kaiten);
    panel->daisyou_slider->setValue(record.daisyou);
}

void RootWidget::key_down(QKeyEvent* event)
{
    const bool command = event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier);
    if (command && event->key() == Qt::Key_Q)
        QCoreApplication::quit();
    if (LoadingPopup.holdsOpen() || !keyScreenOpen())
        return;
    const std::string name = keyName(*event);
    pressed_keys.insert(name);
    if (kihon) {
        py::print({std::string("KD start")});
        is_key_down = true;
    }
    if (name == "alt") {
        if (!kihon)
            return;
        app().guid_flag = !app().guid_flag;
        on_mode();
    }
    if (name == "n" || name == "b")
        if (ImageView* arrow = pagingArrow(leftPanel(), name == "n"))
            arrow->setSource(name == "n" ? QStringLiteral("n2.png") : QStringLiteral("b2.png"));
    startKeyRepeat();
}

void RootWidget::key_up(QKeyEvent* event)
{
    const std::string name = keyName(*event);
    // The key is let go whatever the screen's state: a release dropped here would leave it held, and
    // the repeat would go on moving the photograph by itself. A key that is not held is no fault.
    pressed_keys.erase(name);
    if (LoadingPopup.holdsOpen() || !keyScreenOpen()) {
        if (pressed_keys.empty()) {
            is_key_down = false;
            stopKeyRepeat();
        }
        return;
    }
    if (name == "n")
        next_release();
    else if (name == "b")
        back_release();
    if (!pressed_keys.empty())
        return;
    if (kihon) {
        py::print({std::string("KD end")});
        is_key_down = false;
        setAdjustSlidersFromRecord();
    }
    stopKeyRepeat();
}

void RootWidget::keydownMove()
{
    if (LoadingPopup.holdsOpen() || !kihon)
        return;
    const trim::dir_entry* folder = dir_info.find(current_dir);
    if (cut_param && folder && !folder->files.empty() && !shownPhotoUnreadable)
        preview::applyKeyStep(shownAdjustment(), pressed_keys);
    on_cut_param();
}

void RootWidget::nbutm_press(QWidget* button)
{
    const auto* pad = qobject_cast<NBUTTON*>(button);
    if (!pad || LoadingPopup.holdsOpen())
        return;
    pressed_keys.insert(preview::padKeyName(pad->no.toStdString()));
    is_key_down = true;
    startKeyRepeat();
}

void RootWidget::nbutm_press_up(QWidget* button)
{
    const auto* pad = qobject_cast<NBUTTON*>(button);
    if (!pad)
        return;
    // Let go also behind a popup, for the same reason as a key.
    pressed_keys.erase(preview::padKeyName(pad->no.toStdString()));
    if (!pressed_keys.empty())
        return;
    is_key_down = false;
    if (!LoadingPopup.holdsOpen())
        setAdjustSlidersFromRecord();
    stopKeyRepeat();
}

// X11 sends each repeat of a held key as a release and a press with one time stamp. The toolkit marks
// the pair as a repeat when the press has come in together with the release; when the press comes a
// moment later both look real, and the key would be let go and pressed again at every repeat (and a
// held "n" would page each time). So a release that carries a time stamp waits a moment for a press of
// the same key and time, which cancels both; anything else lets the release through first.
void RootWidget::holdRelease(const QKeyEvent& key)
{
    flushHeldRelease();
    if (key.timestamp() == 0) {  // made up by a program, not a keyboard: no repeat to wait for
        key_up(const_cast<QKeyEvent*>(&key));
        return;
    }
    if (!releaseTimer_) {
        releaseTimer_ = new QTimer(this);
        releaseTimer_->setSingleShot(true);
        connect(releaseTimer_, &QTimer::timeout, this, [this] { flushHeldRelease(); });
    }
    heldRelease_.reset(key.clone());
    releaseTimer_->start(kRepeatPressWaitMs);
}

bool RootWidget::cancelsHeldRelease(const QKeyEvent& press)
{
    if (!heldRelease_ || heldRelease_->key() != press.key() || heldRelease_->timestamp() != press.timestamp())
        return false;
    heldRelease_.reset();
    releaseTimer_->stop();
    return true;
}

void RootWidget::flushHeldRelease()
{
    if (!heldRelease_)
        return;
    releaseTimer_->stop();
    const std::unique_ptr<QKeyEvent> release = std::move(heldRelease_);
    key_up(release.get());
}

void RootWidget::_keyboard_closed()
{
    keyboardBound = false;
}

// Without the focus the window hears no releases: every held key is let go now, as one release.
void RootWidget::releaseHeldKeys()
{
    if (pressed_keys.empty())
        return;
    pressed_keys.clear();
    is_key_down = false;
    if (!LoadingPopup.holdsOpen() && kihon && keyScreenOpen())
        setAdjustSlidersFromRecord();
    stopKeyRepeat();
}

}  // namespace kadrello::window
