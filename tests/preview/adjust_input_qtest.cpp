// Keys, pad buttons, wheel and drags on a real window (offscreen), sent as the toolkit's own events
// through the window's filters: what each does to the shown photograph's adjustment record, to the
// sliders, to the held-key set and to the key-repeat timer. The beats of the repeat are run by hand
// where a count matters, so no assertion depends on the timer's pace.
#include <QSignalSpy>
#include <QtTest>

#include "shell/app_object.h"
#include "window/support/window_fixture.h"
#include "window/ui/left_panel.h"
#include "window/ui/right_panels.h"
#include "window/ui/widgets.h"

// The window system's entry for a wheel turn, as a mouse driver delivers it (QtGui exports it; its
// header is not installed). Unlike an event sent to a widget, a turn that comes this way is passed up
// from widget to parent as long as none accepts it, as in the real window.
class QWindowSystemInterface {
public:
    static bool handleWheelEvent(QWindow* window, const QPointF& local, const QPointF& global, QPoint pixelDelta,
                                 QPoint angleDelta, Qt::KeyboardModifiers mods, Qt::ScrollPhase phase,
                                 Qt::MouseEventSource source);
};

using namespace kadrello;
using namespace kadrello::window;

namespace {

QWidget* shownWindow = nullptr;  // the window of the fixture in use

// A basic size with folder "A" of two photographs shown, the start counter at its end.
RootWidget& shownFolder(test::WindowFixture& fixture)
{
    RootWidget& root = fixture.start();
    test::loadFolder(root, "A", {"a1.jpg", "a2.jpg"});
    root.on_mode();
    for (int waited = 0; waited < 5000 && !(root.startOkCnt >= 3 && root.cutpage_is_init_finished); waited += 20)
        QTest::qWait(20);
    shownWindow = root.window();
    return root;
}

PhotoParam& record(RootWidget& root)
{
    return root.cut_param->param["A"]["a1.jpg"][root.cut_param->output];
}

// Where the window's key filter takes a key: the focused widget of the window, else the window.
QWidget* keyTarget()
{
    QWidget* focus = QApplication::focusWidget();
    return focus && focus->window() == shownWindow ? focus : shownWindow;
}

void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyPress(keyTarget(), Qt::Key(key), modifiers);
}

void release(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyRelease(keyTarget(), Qt::Key(key), modifiers);
}

// An X11-style auto-repeat: a release and a press flagged as repeats.
void autoRepeat(int key)
{
    QKeyEvent up(QEvent::KeyRelease, key, Qt::NoModifier, QString(), true);
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier, QString(), true);
    QCoreApplication::sendEvent(keyTarget(), &up);
    QCoreApplication::sendEvent(keyTarget(), &down);
}

// A key event as a keyboard sends it, with the time it was made (a repeat's halves share one time).
void sendStamped(QEvent::Type type, int key, ulong time)
{
    QKeyEvent event(type, key, Qt::NoModifier);
    event.setTimestamp(time);
    QCoreApplication::sendEvent(keyTarget(), &event);
}

NBUTTON* pad(RootWidget& root, const char* digit)
{
    return root.rightId<NBUTTON>((std::string("btn") + digit).c_str());
}

double sliderOf(RootWidget& root, const QString& field)
{
    WidgetLeft2* panel = root.leftPanel();
    RealSlider* slider = field == "tate" ? panel->tate_slider : field == "yoko" ? panel->yoko_slider
                       : field == "kaiten" ? panel->kaiten_slider : panel->daisyou_slider;
    return slider->value();
}

double fieldOf(const PhotoParam& r, const QString& field)
{
    return field == "tate" ? r.tate : field == "yoko" ? r.yoko : field == "kaiten" ? r.kaiten : r.daisyou;
}

ImageView* cutImg(RootWidget& root)
{
    return static_cast<WidgetRight1*>(root.rightPanel())->cutImg;
}

// A point of the preview image in its own coordinates, `dx` right of the rotation line (two thirds of
// the window width) and at the image's middle height.
QPoint besideTheLine(RootWidget& root, int dx)
{
    ImageView* image = cutImg(root);
    const int line = root.window()->width() * 2 / 3;
    return image->mapFrom(root.window(), QPoint(line + dx, image->mapTo(root.window(), image->rect().center()).y()));
}

void sendWheel(QWidget* widget, QPoint at, QPoint angleDelta)
{
    QWheelEvent wheel(at, widget->mapToGlobal(at), QPoint(), angleDelta, Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(widget, &wheel);
}

// One turn of the wheel over `at` of `widget`, through the window system.
void turnWheel(QWidget* widget, QPoint at, QPoint angleDelta, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QWidget* window = widget->window();
    const QPoint inWindow = widget->mapTo(window, at);
    QWindowSystemInterface::handleWheelEvent(window->windowHandle(), inWindow, window->mapToGlobal(inWindow), QPoint(),
                                             angleDelta, modifiers, Qt::NoScrollPhase, Qt::MouseEventNotSynthesized);
    QCoreApplication::processEvents();
}

}  // namespace

class AdjustInputTest : public QObject {
    Q_OBJECT

private slots:
    // Every row of the key table from each of its sources: arrow key, keypad digit, keypad with NumLock
    // off, and the on-screen pad button. Two beats, then the release puts the record onto the slider.
    void eachKeyTableRowFromEachSource_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("field");
        QTest::addColumn<double>("change");
        struct Row {
            int digit, numLockOffKey, arrowKey;
            const char* field;
            double change;
        };
        for (const Row& r : {Row{6, Qt::Key_Right, Qt::Key_Right, "yoko", 0.2}, Row{4, Qt::Key_Left, Qt::Key_Left, "yoko", -0.2},
                             Row{2, Qt::Key_Down, Qt::Key_Down, "tate", 0.2}, Row{8, Qt::Key_Up, Qt::Key_Up, "tate", -0.2},
                             Row{3, Qt::Key_PageDown, 0, "kaiten", 4.0}, Row{1, Qt::Key_End, 0, "kaiten", -4.0},
                             Row{7, Qt::Key_Home, 0, "daisyou", -2.0}, Row{9, Qt::Key_PageUp, 0, "daisyou", 2.0}}) {
            const QByteArray d = QByteArray::number(r.digit);
            QTest::newRow("keypad " + d) << "keypad" << int(Qt::Key_0 + r.digit) << r.field << r.change;
            QTest::newRow("keypad, NumLock off, " + d) << "keypad" << r.numLockOffKey << r.field << r.change;
            QTest::newRow("pad button " + d) << "pad" << r.digit << r.field << r.change;
            if (r.arrowKey)
                QTest::newRow("arrow for " + d) << "arrow" << r.arrowKey << r.field << r.change;
        }
    }

    void eachKeyTableRowFromEachSource()
    {
        QFETCH(QString, source);
        QFETCH(int, key);
        QFETCH(QString, field);
        QFETCH(double, change);
        test::WindowFixture fixture;
        RootWidget& root = shownFolder(fixture);
        const PhotoParam before = record(root);
        const Qt::KeyboardModifiers mods = source == "keypad" ? Qt::KeypadModifier : Qt::NoModifier;

        if (source == "pad")
            QTest::mousePress(pad(root, QByteArray::number(key).constData()), Qt::LeftButton);
        else
            press(key, mods);
        QCOMPARE(root.pressed_keys.size(), std::size_t(1));
        QVERIFY(root.is_key_down);
        QVERIFY(root.keyLoop != 0);
        QCOMPARE(root.clock().pending("keydownMove"), 1);
        root.clock().unschedule("make_cut_img");
        root.keydownMove();
        root.keydownMove();
        QCOMPARE(fieldOf(record(root), field), fieldOf(before, field) + 2 * change);
        for (const QString other : {"tate", "yoko", "kaiten", "daisyou"})
            if (other != field)
                QCOMPARE(fieldOf(record(root), other), fieldOf(before, other));
        QVERIFY(root.clock().pending("make_cut_img") > 0);  // the beats ask for a redraw
        QCOMPARE(sliderOf(root, field), fieldOf(before, field));  // the sliders wait for the release

        if (source == "pad")
            QTest::mouseRelease(pad(root, QByteArray::number(key).constData()), Qt::LeftButton);
        else
            release(key, mods);
        QVERIFY(root.pressed_keys.empty());
        QVERIFY(!root.is_key_down);
        QCOMPARE(root.keyLoop, UiClock::EventId(0));
        QCOMPARE(root.clock().pending("keydownMove"), 0);
        QCOMPARE(sliderOf(root, field), fieldOf(record(root), field));
    }

    // Shift held with a key makes each beat a thousandth; shift alone, or a key outside the table,
    // runs the timer and asks for redraws without moving anything. On a sheet keys step nothing.
    void shiftOtherKeysAndSheets()
    {
        test::WindowFixture fixture;
        RootWidget& root = shownFolder(fixture);
        press(Qt::Key_Shift);
        QVERIFY(root.pressed_keys.contains("shift"));
        QVERIFY(root.keyLoop != 0);
        root.clock().unschedule("make_cut_img");
        root.keydownMove();
        QCOMPARE(record(root), PhotoParam{});
        QVERIFY(root.clock().pending("make_cut_img") > 0);
        press(Qt::Key_Right);
        root.keydownMove();
        QCOMPARE(record(root).yoko, 0.2 * 0.001);
        release(Qt::Key_Right);
        release(Qt::Key_Shift);
        press(Qt::Key_X);
        root.keydownMove();
        QCOMPARE(record(root).yoko, 0.2 * 0.001);
        release(Qt::Key_X);
        QCOMPARE(root.keyLoop, UiClock::EventId(0));

        // A sheet: the key is held and the timer runs, but nothing moves and nothing is "down".
        for (const auto& entry : root.trimingList())
            if (entry->is_kihon != 1) {
                root.cut_param->output = entry->name;
                break;
            }
        root.on_mode();
        QTRY_VERIFY(root.startOkCnt >= 3);
        QVERIFY(!root.kihon);
        const PhotoParam sheetBefore = record(root);
        press(Qt::Key_Right);
        QVERIFY(root.pressed_keys.contains("right"));
        QVERIFY(!root.is_key_down);
        QVERIFY(root.keyLoop != 0);
        root.keydownMove();
        QCOMPARE(record(root), sheetBefore);
        // "alt" on a sheet leaves the guide alone and starts no timer of its own.
        release(Qt::Key_Right);
        QCOMPARE(root.keyLoop, UiClock::EventId(0));
        const bool guide = fixture.app().guid_flag;
        press(Qt::Key_Alt);
        QCOMPARE(fixture.app().guid_flag, guide);
        QCOMPARE(root.keyLoop, UiClock::EventId(0));
        release(Qt::Key_Alt);
    }

    // The timer itself repeats the step while the key is held; the keyboard's own repeats (X11 sends
    // them as release and press pairs) neither let the key go nor stop the timer.
    void heldKeyRepeatsByTheTimerAloneIgnoringAutoRepeat()
    {
        test::WindowFixture fixture;
        RootWidget& root = shownFolder(fixture);
        press(Qt::Key_Right);
        for (int i = 0; i < 5; ++i)
            autoRepeat(Qt::Key_Right);
        QCOMPARE(root.pressed_keys, std::set<std::string>{"right"});
        QVERIFY(root.is_key_down);
        QTRY_VERIFY(record(root).yoko > 0.5);  // three beats or more
        release(Qt::Key_Right);
        const double held = record(root).yoko;
        QCOMPARE(root.leftPanel()->yoko_slider->value(), held);
        QTest::qWait(200);
        QCOMPARE(record(root).yoko, held);

        // A repeat whose press comes a moment after its release, unmarked: the key stays held. A
        // release with no press of the same time after it is a real one.
        test::StdoutCapture printed;
        sendStamped(QEvent::KeyPress, Qt::Key_Left, 1000);
        sendStamped(QEvent::KeyRelease, Qt::Key_Left, 1040);
        QTest::qWait(5);
        sendStamped(QEvent::KeyPress, Qt::Key_Left, 1040);
        QTest::qWait(100);
        QCOMPARE(QString::fromStdString(printed.finish()).count("KD end"), 0);  // never let go
        QCOMPARE(root.pressed_keys, std::set<std::string>{"left"});
        QVERIFY(root.keyLoop != 0);
        sendStamped(QEvent::KeyRelease, Qt::Key_Left, 1090);
        QTRY_VERIFY(root.pressed_keys.empty());
        QCOMPARE(root.keyLoop, UiClock::EventId(0));
        // A new press of another key lets a held-back release through first, in order.
        sendStamped(QEvent::KeyPress, Qt::Key_Left, 2000);
        sendStamped(QEvent::KeyRelease, Qt::Key_Left, 2050);
        sendStamped(QEvent::KeyPress, Qt::Key_Up, 2051);
        QCOMPARE(root.pressed_keys, std::set<std::string>{"up"});
        sendStamped(QEvent::KeyRelease, Qt::Key_Up, 2100);
        QTRY_VERIFY(root.pressed_keys.empty());
    }

    // Releases that do not match a press, and releases that come while the handlers are inert or never
    // come: nothing crashes, and the photograph does not go on moving by itself.
    void strayAndMissedReleasesLeaveNothingMoving()
    {
        test::WindowFixture fixture;
        RootWidget& root = shownFolder(fixture);
        release(Qt::Key_Left);                              // never pressed
        QTest::mouseRelease(pad(root, "6"), Qt::LeftButton);  // pad released with no timer
        root.nbutm_press_up(pad(root, "4"));
        QVERIFY(root.pressed_keys.empty());
        QCOMPARE(root.keyLoop, UiClock::EventId(0));

        // Keypad 6 and pad button 6 share one entry: the second release is a stray.
        press(Qt::Key_6, Qt::KeypadModifier);
        root.nbutm_press(pad(root, "6"));
        release(Qt::Key_6, Qt::KeypadModifier);
        root.nbutm_press_up(pad(root, "6"));
        QVERIFY(root.pressed_keys.empty());
        QCOMPARE(root.keyLoop, UiClock::EventId(0));

        struct Inert {
            const char* why;
            std::function<void(RootWidget&)> close, reopen;
        };
        const Inert inert[] = {
            {"busy popup", [](RootWidget& r) { r.openBusyPopup(QStringLiteral("…")); QTRY_VERIFY(r.LoadingPopup.holdsOpen()); },
             [](RootWidget& r) { r.LoadingPopup.dismissAndClear(); r.on_mode(); QTRY_VERIFY(r.startOkCnt >= 3); }},
            {"screen being rebuilt", [](RootWidget& r) { r.startOkCnt = 2; }, [](RootWidget& r) { r.startOkCnt = 3; }},
            {"batch run", [](RootWidget& r) { r.cutting_now = true; }, [](RootWidget& r) { r.cutting_now = false; }},
        };
        for (const Inert& c : inert) {
            press(Qt::Key_Down);
            QVERIFY2(root.keyLoop != 0, c.why);
            c.close(root);
            release(Qt::Key_Down);
            c.reopen(root);
            QVERIFY2(root.pressed_keys.empty(), c.why);
            QVERIFY2(!root.is_key_down, c.why);
            QCOMPARE(root.clock().pending("keydownMove"), 0);
            const double tate = record(root).tate;
            QTest::qWait(150);
            QCOMPARE(record(root).tate, tate);
        }

        // The window loses the focus while a key is held: its release goes elsewhere.
        press(Qt::Key_Up);
        QEvent deactivate(QEvent::WindowDeactivate);
        QCoreApplication::sendEvent(root.window(), &deactivate);
        QVERIFY(root.pressed_keys.empty());
        QCOMPARE(root.keyLoop, UiClock::EventId(0));
        QCOMPARE(root.leftPanel()->tate_slider->value(), record(root).tate);

        // Once the keyboard is taken away presses are ignored; releases still let keys go.
        root.nbutm_press(pad(root, "8"));
        root.pressed_keys.insert("right");
        root._keyboard_closed();
        press(Qt::Key_Left);
        QVERIFY(!root.pressed_keys.contains("left"));
        release(Qt::Key_Right);
        QCOMPARE(root.pressed_keys, std::set<std::string>{"numpad8"});
    }

    // Presses while the screen is not ready, or behind a popup, change nothing at all.
    void presssesAreDroppedWhileInert()
    {
        test::WindowFixture fixture;
        RootWidget& root = shownFolder(fixture);
        root.startOkCnt = 2;
        press(Qt::Key_Right);
        QVERIFY(root.pressed_keys.empty());
        QVERIFY(!root.is_key_down);
        QCOMPARE(root.keyLoop, UiClock::EventId(0));
        root.startOkCnt = 3;
        root.openBusyPopup(QStringLiteral("…"));
        QTRY_VERIFY(root.LoadingPopup.holdsOpen());
        press(Qt::Key_Right);
        root.nbutm_press(pad(root, "6"));
        QVERIFY(root.pressed_keys.empty());
        QCOMPARE(root.keyLoop, UiClock::EventId(0));
    }

    // "alt" flips the guide and rebuilds while the timer keeps running; "n" and "b" show the pressed
    // arrows while held.
    void altTogglesTheGuideAndPagingKeysShowTheirArrows()
    {
        test::WindowFixture fixture;
        RootWidget& root = shownFolder(fixture);
        QSignalSpy rebuilds(&root, &RootWidget::rebuilt);
        const bool guide = fixture.app().guid_flag;
        press(Qt::Key_Alt);
        QCOMPARE(fixture.app().guid_flag, !guide);
        QCOMPARE(rebuilds.count(), 1);
        QVERIFY(!root.is_key_down);  // the rebuild cleared it while alt is still held
        QVERIFY(root.keyLoop != 0);
        QTRY_VERIFY(root.startOkCnt >= 3);
        release(Qt::Key_Alt);
        QCOMPARE(root.keyLoop, UiClock::EventId(0));

        for (const auto& [key, image, next] : {std::tuple{Qt::Key_N, "n2.png", true}, std::tuple{Qt::Key_B, "b2.png", false}}) {
            EditnextBtnBox* box = root.leftPanel()->nextbtnbox;
            ImageView* arrow = EditnextBtnBox::arrowOf(next ? box->nextButton() : box->backButton());
            press(key);
            QCOMPARE(arrow->source(), QString::fromLatin1(image));
            release(key);
            QVERIFY(root.pressed_keys.empty());
            QCOMPARE(root.keyLoop, UiClock::EventId(0));
            QTRY_VERIFY(root.startOkCnt >= 3);
        }
    }

    // A wheel notch on the image scales by 5 (1 with shift), mirrored on the slider, and ends as a
    // release; halves of a notch add up; a notch beside the image only marks the mouse.
    void wheelNotchesScaleThePhotograph()
    {
        test::WindowFixture fixture;
        RootWidget& root = shownFolder(fixture);
        ImageView* image = cutImg(root);
        const QPoint middle = image->rect().center();
        root.clock().unschedule("make_cut_img");
        sendWheel(image, middle, {0, 120});
        QCOMPARE(record(root).daisyou, 5.0);
        QCOMPARE(root.leftPanel()->daisyou_slider->value(), 5.0);
        QVERIFY(root.is_moving);
        QVERIFY(!root.is_mouth_down);
        QVERIFY(!root.drag.mode1Mode);
        QVERIFY(root.clock().pending("make_cut_img") > 0);
        sendWheel(image, middle, {0, -240});
        QCOMPARE(record(root).daisyou, -5.0);
        press(Qt::Key_Shift);
        sendWheel(image, middle, {0, 60});
        QCOMPARE(record(root).daisyou, -5.0);
        sendWheel(image, middle, {0, 60});
        QCOMPARE(record(root).daisyou, -4.0);
        release(Qt::Key_Shift);
        for (int notch = 0; notch < 81; ++notch)
            sendWheel(image, middle, {0, 120});
        QCOMPARE(record(root).daisyou, 401.0);
        QCOMPARE(root.leftPanel()->daisyou_slider->value(), 401.0);  // beyond the slider's end

        root.is_moving = false;
        QWidget* panel = root.rightPanel();
        sendWheel(panel, QPoint(2, 2), {0, 120});
        QCOMPARE(record(root).daisyou, 401.0);
        QVERIFY(!root.is_moving);
        // A sideways notch is an ordinary press and release: it moves nothing.
        sendWheel(image, middle, {120, 0});
        QCOMPARE(record(root).daisyou, 401.0);
        QVERIFY(!root.drag.mode1Mode);
    }

    // A notch from the window system passes up from the image through its box to the panel when no one
    // takes it: it must count once, not at each of them.
    void aNotchFromTheWindowSystemCountsOnce_data()
    {
        QTest::addColumn<bool>("shift");
        QTest::addColumn<int>("angle");
        QTest::addColumn<double>("daisyou");
        QTest::newRow("away") << false << 120 << 5.0;
        QTest::newRow("towards") << false << -120 << -5.0;
        QTest::newRow("shift") << true << 120 << 1.0;
    }

    void aNotchFromTheWindowSystemCountsOnce()
    {
        QFETCH(bool, shift);
        QFETCH(int, angle);
        QFETCH(double, daisyou);
        test::WindowFixture fixture;
        RootWidget& root = shownFolder(fixture);
        ImageView* image = cutImg(root);
        if (shift)
            press(Qt::Key_Shift);
        turnWheel(image, image->rect().center(), {0, angle}, shift ? Qt::ShiftModifier : Qt::NoModifier);
        QCOMPARE(record(root).daisyou, daisyou);
        QCOMPARE(root.leftPanel()->daisyou_slider->value(), daisyou);
        if (shift)
            release(Qt::Key_Shift);
    }

    // A right-button drag turns by 4 per pixel upward left of the rotation line, the other way right
    // of it, a fifth with shift; it counts from the press.
    void rightDragTurnsThePhotograph_data()
    {
        QTest::addColumn<int>("side");
        QTest::addColumn<int>("up");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<double>("kaiten");
        QTest::newRow("left of the line, up") << -20 << 10 << false << 40.0;
        QTest::newRow("left of the line, up, shift") << -20 << 10 << true << 8.0;
        QTest::newRow("left of the line, down") << -20 << -10 << false << -40.0;
        QTest::newRow("on the line, up") << 0 << 10 << false << 40.0;
        QTest::newRow("right of the line, up") << 20 << 10 << false << -40.0;
        QTest::newRow("right of the line, up, shift") << 20 << 10 << true << -8.0;
        QTest::newRow("right of the line, down") << 20 << -10 << false << 40.0;
    }

    void rightDragTurnsThePhotograph()
    {
        QFETCH(int, side);
        QFETCH(int, up);
        QFETCH(bool, shift);
        QFETCH(double, kaiten);
        test::WindowFixture fixture;
        RootWidget& root = shownFolder(fixture);
        record(root).kaiten = 12.0;
        ImageView* image = cutImg(root);
        const QPoint start = besideTheLine(root, side);
        if (shift)
            press(Qt::Key_Shift);
        QTest::mousePress(image, Qt::RightButton, {}, start);
        QVERIFY(root.is_mouth_down);
        QVERIFY(root.is_moving);
        QVERIFY(root.drag.mode1Mode == preview::DragMode::Rotate);
        root.clock().unschedule("make_cut_img");
        QTest::mouseMove(image, start - QPoint(7, up));  // sideways movement does not count
        QCOMPARE(record(root).kaiten, 12.0 + kaiten);
        QCOMPARE(root.leftPanel()->kaiten_slider->value(), 12.0 + kaiten);
        QVERIFY(root.clock().pending("make_cut_img") > 0);
        QTest::mouseMove(image, start);
        QCOMPARE(record(root).kaiten, 12.0);
        QTest::mouseRelease(image, Qt::RightButton, {}, start);
        QVERIFY(!root.drag.mode1Mode);
        QVERIFY(!root.is_mouth_down);
    }

    // Any other button drags the photograph along: horizontally at the shown width, vertically at the
    // picture's own height; the drag goes on beyond the image until the release.
    void otherButtonDragsMoveThePhotograph_data()
    {
        QTest::addColumn<int>("button");
        QTest::newRow("left") << int(Qt::LeftButton);
        QTest::newRow("middle") << int(Qt::MiddleButton);
    }

    void otherButtonDragsMoveThePhotograph()
    {
        QFETCH(int, button);
        test::WindowFixture fixture;
        RootWidget& root = shownFolder(fixture);
        record(root).yoko = 1.0;
        record(root).tate = 2.0;
        ImageView* image = cutImg(root);
        image->setImage(QImage(600, 800, QImage::Format_RGB888));
        const double shownWidth = 600 * (image->height() / 800.0);
        const QPoint start = image->rect().center();
        QTest::mousePress(image, Qt::MouseButton(button), {}, start);
        QVERIFY(root.drag.mode1Mode == preview::DragMode::Move);
        QCOMPARE(root.drag.show_img_height, 800.0);
        QCOMPARE(root.drag.show_img_width, shownWidth);
        QCOMPARE(record(root).yoko, 1.0);  // nothing moves at the press

        QTest::mouseMove(image, start + QPoint(30, -40));
        QCOMPARE(record(root).yoko, 1.0 + 30 / shownWidth * 100);
        QCOMPARE(record(root).tate, 2.0 - 5.0);
        QCOMPARE(root.leftPanel()->yoko_slider->value(), record(root).yoko);
        QCOMPARE(root.leftPanel()->tate_slider->value(), record(root).tate);
        const QPoint outside(-image->x() - 5, start.y());
        QTest::mouseMove(image, outside);
        QCOMPARE(record(root).yoko, 1.0 + (outside.x() - start.x()) / shownWidth * 100);
        QTest::mouseRelease(image, Qt::MouseButton(button), {}, outside);
        QVERIFY(!root.drag.mode1Mode);
        QVERIFY(!root.is_mouth_down);
        const PhotoParam afterRelease = record(root);
        root.imgOn_move(image, nullptr);  // a move with no drag in progress reads nothing
        QCOMPARE(record(root), afterRelease);
    }

    // A press beside the image or on the left panel only marks the mouse as held; with the gate closed
    // nothing at all happens; a drag without a picture on screen has nothing to follow.
    void pressesBesideTheImageClosedGatesAndNoPicture()
    {
        test::WindowFixture fixture;
        RootWidget& root = shownFolder(fixture);
        ImageView* image = cutImg(root);
        QWidget* panel = root.rightPanel();
        QTest::mousePress(panel, Qt::LeftButton, {}, QPoint(2, panel->height() / 2));
        QVERIFY(root.is_mouth_down);
        QVERIFY(!root.is_moving);
        QVERIFY(!root.drag.mode1Mode);
        QTest::mouseMove(panel, QPoint(60, panel->height() / 2));
        QCOMPARE(record(root), PhotoParam{});
        QTest::mouseRelease(panel, Qt::LeftButton, {}, QPoint(60, panel->height() / 2));
        QVERIFY(!root.is_mouth_down);
        // So does a press on the left panel (a slider held still keeps the fast preview until let go).
        QWidget* left = root.leftPanel();
        QTest::mousePress(left, Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(root.is_mouth_down);
        QVERIFY(!root.drag.mode1Mode);
        QTest::mouseRelease(left, Qt::LeftButton, {}, QPoint(2, 2));
        QVERIFY(!root.is_mouth_down);

        struct Closed {
            const char* why;
            std::function<void(RootWidget&)> close, reopen;
        };
        const Closed closed[] = {
            {"start counter at 2", [](RootWidget& r) { r.startOkCnt = 2; }, [](RootWidget& r) { r.startOkCnt = 3; }},
            {"no folder", [](RootWidget& r) { r.current_dir.clear(); }, [](RootWidget& r) { r.current_dir = "A"; }},
            {"a sheet", [](RootWidget& r) { r.kihon = false; }, [](RootWidget& r) { r.kihon = true; }},
        };
        const QPoint middle = image->rect().center();
        for (const Closed& c : closed) {
            root.is_moving = false;
            c.close(root);
            QTest::mousePress(image, Qt::LeftButton, {}, middle);
            QTest::mouseMove(image, middle + QPoint(20, 20));
            sendWheel(image, middle, {0, 120});
            QTest::mousePress(left, Qt::LeftButton, {}, QPoint(2, 2));
            QVERIFY2(!root.is_mouth_down && !root.is_moving && !root.drag.mode1Mode, c.why);
            QTest::mouseRelease(image, Qt::LeftButton, {}, middle + QPoint(20, 20));
            QTest::mouseRelease(left, Qt::LeftButton, {}, QPoint(2, 2));
            c.reopen(root);
            QVERIFY2(record(root) == PhotoParam{}, c.why);
        }
        // A release with the gate closed leaves the drag in progress.
        QTest::mousePress(image, Qt::RightButton, {}, middle);
        root.startOkCnt = 2;
        QTest::mouseRelease(image, Qt::RightButton, {}, middle);
        QVERIFY(root.is_mouth_down);
        QVERIFY(root.drag.mode1Mode == preview::DragMode::Rotate);
        root.startOkCnt = 3;
        root.drag.mode1Mode.reset();

        // The loading picture is still the gif: with no picture at all the move drag stays put.
        image->setSource(QString());
        QTest::mousePress(image, Qt::LeftButton, {}, middle);
        QTest::mouseMove(image, middle + QPoint(30, 30));
        QTest::mouseRelease(image, Qt::LeftButton, {}, middle + QPoint(30, 30));
        QCOMPARE(record(root), PhotoParam{});
    }
};

QTEST_MAIN(AdjustInputTest)
#include "adjust_input_qtest.moc"
