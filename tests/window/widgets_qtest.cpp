// The widget classes and the clock on their own: what fires a change signal and what does not, the
// overlay popup's rules, and the order of deferred callbacks.
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

#include "shell/app_object.h"
#include "window/support/window_fixture.h"
#include "window/ui/modal_view.h"
#include "window/ui/widgets.h"
#include "window/ui_clock.h"

using namespace kadrello;
using namespace kadrello::window;

// Exercises the widgets and the clock through real events, with Qt Test running each private slot
// as a separate test. Most tests build bare widgets, while the drop hint and the busy popup need a
// started window fixture because they depend on the application object or the root widget. Signal
// spies count what fired. Painting, deferred callbacks and deletion come from the event loop, so
// the tests check some states at once, to show that nothing happened too early, and then wait for
// the later state.
class WidgetsTest : public QObject {
    Q_OBJECT

private slots:
    // The signal count tells a real change from a repeated one: the same free text set twice
    // counts once, and choosing the row already shown adds nothing. Without values there is no
    // menu, so callers of openDropDown must expect null.
    void aSpinnersTextChangesOnlyByARealChange()
    {
        TextSpinner spinner("START", {"a", "b"});
        QSignalSpy changed(&spinner, &TextSpinner::textChanged);
        spinner.setValues({"x", "y"});
        QCOMPARE(spinner.text(), QStringLiteral("START"));  // values never change the text
        spinner.setText("free text");                       // a text outside the values is fine
        spinner.setText("free text");
        QCOMPARE(changed.count(), 1);
        QMenu* menu = spinner.openDropDown();
        QCOMPARE(menu->actions().size(), 2);
        // Triggering the action stands for choosing the row; index 1 is "y" from the replaced
        // values, not "b" from the constructor.
        menu->actions().at(1)->trigger();
        QCOMPARE(spinner.text(), QStringLiteral("y"));
        QCOMPARE(changed.count(), 2);
        spinner.openDropDown()->actions().at(1)->trigger();  // choosing the shown row fires nothing
        QCOMPARE(changed.count(), 2);
        spinner.setValues({});
        QVERIFY(!spinner.openDropDown());
    }

    // The two ways of setting a value follow different rules: code stores exactly what it is
    // given, even outside the range, while the mouse rounds to a step of 0.2 and stays within -400
    // to 400.
    void aSliderKeepsExactValuesAndSnapsDrags()
    {
        RealSlider slider(-400, 400, 0.2, 0);
        slider.resize(216, 20);  // track from 10 to 206: 196 px for 800 units
        QSignalSpy changed(&slider, &RealSlider::valueChanged);
        slider.setValue(405.3);  // code may go beyond the range
        QCOMPARE(slider.value(), 405.3);
        slider.setValue(405.3);
        QCOMPARE(changed.count(), 1);
        // The middle of the track: (108 - 10) / 196 is one half, and half of 800 units above -400
        // is 0.
        QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(108, 10));
        QCOMPARE(slider.value(), 0.0);
        QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(109, 10));  // 4.08 units → 4.0 (a whole step)
        QCOMPARE(slider.value(), 4.0);
        // Far right of the track's end at 206, so the position is limited to the maximum, unlike
        // the 405.3 set by code above.
        QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(500, 10));
        QCOMPARE(slider.value(), 400.0);
    }

    // Neither Tab nor Backtab, with or without Shift or Ctrl, may insert a character or move the
    // focus. "12" loses its last digit to the Backspace and gains a 5, giving "15"; an inserted
    // tab would have been deleted in place of the 2.
    void aTextFieldEatsTabInEveryForm()
    {
        QWidget form;
        auto* field = new TabbedTextInput(&form);
        auto* other = new QLineEdit(&form);
        form.show();
        field->setFocus();
        // Keyboard focus is only real in an active window, so the keys have to wait for this.
        QVERIFY(QTest::qWaitForWindowActive(&form));
        QTest::keyClicks(field, "12");
        for (Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers{}, Qt::KeyboardModifiers{Qt::ShiftModifier},
                                                Qt::KeyboardModifiers{Qt::ControlModifier}}) {
            QTest::keyClick(field, Qt::Key_Tab, modifiers);
            QTest::keyClick(field, Qt::Key_Backtab, modifiers);
        }
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, "5");
        QCOMPARE(field->text(), QStringLiteral("15"));
        QVERIFY(field->hasFocus() && !other->hasFocus());
    }

    // The opacity is read once, in the constructor: a later change of the application's value
    // reaches neither label. In the style sheet it becomes an alpha of 0 to 255, so 0.3 gives
    // 76.5, rounded to 77.
    void theDropHintTakesTheOpacityOfItsMaking()
    {
        test::WindowFixture fixture;
        fixture.start();
        Label_DROP before("hint");
        fixture.app().opcty = 0;
        Label_DROP after("hint");
        fixture.app().opcty = 0.3;
        QCOMPARE(before.opacity(), 0.3);
        QCOMPARE(after.opacity(), 0.0);
        QVERIFY(before.styleSheet().contains("rgba(0, 0, 0, 77)"));
        QVERIFY(after.styleSheet().contains("rgba(0, 0, 0, 0)"));
    }

    void thePopupOpensAfterPaintingAndOnlyCodeClosesIt()
    {
        QWidget window;
        window.resize(1200, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* popup = new LoadingPopup(&window);
        QSignalSpy opened(popup, &ModalView::opened);
        bool paintedBeforeOpened = false;
        // The check runs inside the signal, because a look at the body after the wait could not
        // tell whether it was visible before or after the signal.
        connect(popup, &ModalView::opened, popup, [&] { paintedBeforeOpened = !popup->body()->visibleRegion().isEmpty(); });
        popup->open();
        QCOMPARE(opened.count(), 0);  // not before it has painted
        QTRY_COMPARE(opened.count(), 1);
        QVERIFY(paintedBeforeOpened);
        QCOMPARE(popup->geometry(), window.rect());
        // The body takes 80% of the width and 60% of the height, centred: 1200 × 0.8 = 960 leaves
        // 120 on each side, 800 × 0.6 = 480 leaves 160 above and below.
        QCOMPARE(popup->body()->geometry(), QRect(120, 160, 960, 480));
        QCOMPARE(popup->messLabel()->text(), QStringLiteral("保存処理中です。お待ちください"));
        QCOMPARE(popup->messLabel()->height(), 100);
        QCOMPARE(popup->messLabel()->font().pixelSize(), 34);  // 0.07 × 480
        QCOMPARE(popup->messbox()->findChild<ImageView*>()->size(), QSize(190, 190));

        QTest::keyClick(popup, Qt::Key_Escape);
        // The point (10, 10) lies outside the body, whose corner is at (120, 160), so this is a
        // click beside the popup.
        QTest::mouseClick(popup, Qt::LeftButton, {}, QPoint(10, 10));
        QTest::qWait(20);
        QVERIFY(popup->isOpen() && popup->isVisible());
        QCOMPARE(opened.count(), 1);

        ModalSlot slot;
        slot.put(popup);
        QVERIFY(slot.holdsOpen());
        // The guarded pointer turns null once the popup is deleted. The slot is empty at once, but
        // the deletion may come later from the event loop, hence the wait.
        QPointer<ModalView> gone = popup;
        slot.dismissAndClear();
        QVERIFY(!slot.has());
        QTRY_VERIFY(!gone);
        slot.dismissAndClear();  // an empty slot does nothing
    }

    // A kept popup (a run's) is closed by closeKept alone: a popup put over it and the slot's ordinary
    // close leave it open, and the slot holds it again once what was put over it has closed.
    void aKeptPopupOutlastsWhatIsPutOverIt()
    {
        QWidget window;
        window.resize(1200, 800);
        window.show();
        ModalSlot slot;
        QPointer<ModalView> kept = new LoadingPopup(&window);
        slot.keep(kept);
        kept->open();
        QPointer<ModalView> over = new LoadingPopup(&window);
        slot.put(over);
        over->open();
        QVERIFY(kept->isOpen());
        // While both are open the slot answers with the upper popup, so an ordinary close reaches
        // that one first.
        QCOMPARE(slot.get(), over.data());
        slot.dismissAndClear();
        QTRY_VERIFY(!over);
        QVERIFY(kept->isOpen());
        QCOMPARE(slot.get(), kept.data());
        slot.dismissAndClear();  // the close a rebuild schedules for the popup in the slot
        QVERIFY(kept->isOpen() && slot.holdsOpen());

        QPointer<ModalView> later = new LoadingPopup(&window);
        slot.put(later);
        later->open();
        // Closes the kept popup although another lies over it and is the one the slot currently
        // returns.
        slot.closeKept();
        QTRY_VERIFY(!kept);
        QCOMPARE(slot.get(), later.data());  // what was put over it stays
        slot.dismissAndClear();
        QVERIFY(!slot.has());
    }

    // The popup has to be on screen before the rebuild starts, so the rebuild may not run inside
    // openBusyPopup: the count is still 0 right after the call.
    void theBusyPopupCoversTheRebuildAndClosesHalfASecondLater()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        QSignalSpy rebuilt(&root, &RootWidget::rebuilt);
        root.openBusyPopup(QStringLiteral("フォルダを切り替えます"));
        QPointer<ModalView> popup = root.LoadingPopup.get();
        QCOMPARE(popup->messLabel()->text(), QStringLiteral("フォルダを切り替えます"));
        QCOMPARE(rebuilt.count(), 0);
        QTRY_COMPARE(rebuilt.count(), 1);
        QElapsedTimer sinceRebuild;
        sinceRebuild.start();
        QVERIFY(popup && popup->isOpen());
        QTRY_VERIFY_WITH_TIMEOUT(!root.LoadingPopup.has(), 2000);
        // The timer starts only when the wait above notices the rebuild, which can be a little
        // late, so the bound is 400 ms and not the full half second.
        QVERIFY(sinceRebuild.elapsed() >= 400);
        QTRY_VERIFY(!popup);
        QCOMPARE(root.clock().pending("CloseLoading"), 0);
        root.on_mode();  // without a popup nothing is scheduled to close
        QCOMPARE(root.clock().pending("CloseLoading"), 0);
    }

    void theClockRunsATicksCallbacksInOrderAndCancelsByName()
    {
        UiClock clock;
        std::vector<std::string> ran;
        // Callbacks without a delay run on the next tick in the order they were scheduled. One
        // scheduled from inside a callback belongs to the tick after, so "later" is absent from
        // the first comparison.
        clock.schedule_once("a", [&] {
            ran.push_back("a");
            clock.schedule_once("later", [&] { ran.push_back("later"); });  // waits for the next tick
        });
        clock.schedule_once("render", [&] { ran.push_back("render1"); });
        clock.schedule_once("b", [&] { ran.push_back("b"); });
        clock.schedule_once("render", [&] { ran.push_back("render2"); }, 0.02);
        clock.schedule_once("c", [&] { ran.push_back("c"); });
        QCOMPARE(clock.pending("render"), 2);
        // Cancels every callback of that name, both the one due on the next tick and the one due
        // after 0.02 s.
        clock.unschedule("render");
        QCOMPARE(clock.pending("render"), 0);
        QCoreApplication::processEvents();
        QCOMPARE(ran, (std::vector<std::string>{"a", "b", "c"}));
        // Twice the delay of the cancelled "render2", so it would show up here if it were still
        // pending.
        QTest::qWait(40);
        QCOMPARE(ran, (std::vector<std::string>{"a", "b", "c", "later"}));

        int polls = 0;
        // Declared before the callback that captures it by reference: the id is known only once
        // schedule_interval returns, and the callback reads it on the third poll.
        UiClock::EventId poller = 0;
        poller = clock.schedule_interval("poll", [&] {
            if (++polls == 3)
                clock.cancel(poller);  // a poller stops its own interval
        }, 0.01);
        QTRY_COMPARE(polls, 3);
        // Four intervals of 0.01 s, enough for further polls to be counted if the cancel had not
        // worked.
        QTest::qWait(40);
        QCOMPARE(polls, 3);
        QCOMPARE(clock.pending("poll"), 0);
    }
};

// Provides main with the application object that widgets need. The moc file is included below
// because a class with Q_OBJECT defined in a .cpp file needs its generated code in the same
// translation unit.
QTEST_MAIN(WidgetsTest)
#include "widgets_qtest.moc"
