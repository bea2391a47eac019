// What the window says to the operator where a control cannot do its work here: the guide hint names a
// key that works, the manual-page buttons are off without an address and give it in a message when no
// browser opens it, and a folder that the desktop cannot show is named in a message.
#include <QKeySequence>
#include <QtTest>

#include "shell/app_object.h"
#include "window/support/window_fixture.h"
#include "window/ui/left_panel.h"
#include "window/ui/option_popups.h"
#include "window/ui/right_panels.h"
#include "window/ui/widgets.h"

using namespace kadrello;
using namespace kadrello::window;

class OperatorTextsTest : public QObject {
    Q_OBJECT

private slots:
    // The key the hint names, pressed on the window, shows or hides the guide.
    void theGuideHintNamesTheKeyThatTogglesTheGuide()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        test::loadFolder(root, "A", {"a1.jpg"});
        root.on_mode();
        QTRY_VERIFY(root.startOkCnt >= 3 && root.cutpage_is_init_finished);
        const QString hint = qobject_cast<WidgetRight1*>(root.rightPanel())->altmess->text();
        const QString keyName = hint.section(QStringLiteral("キー"), 0, 0);
        const QKeySequence named = QKeySequence::fromString(keyName);
        QVERIFY2(named.count() == 1 && named.toString() == keyName, qPrintable(hint));

        // Keys reach the window's handlers at the focused widget, or at the window when none has it.
        QWidget* focus = QApplication::focusWidget();
        QWidget* target = focus && focus->window() == root.window() ? focus : root.window();
        const bool guide = fixture.app().guid_flag;
        QTest::keyPress(target, named[0].key());
        QCOMPARE(fixture.app().guid_flag, !guide);
        QTRY_VERIFY(root.startOkCnt >= 3);
        QTest::keyRelease(target, named[0].key());
    }

    // A manual-page button opens its address when clicked, and without one it is off: a click opens
    // nothing. The window's two buttons take the build's address (none by default).
    void aManualButtonWithoutAnAddressIsOff()
    {
        std::vector<QString> opened;
        const auto keep = LinkButton::opener();
        LinkButton::opener() = [&opened](const QString& address) {
            opened.push_back(address);
            return true;
        };
        struct Case {
            QString address;
            bool enabled;
        };
        for (const Case& c : {Case{QString(), false}, Case{QStringLiteral("https://example.com/manual/"), true}}) {
            opened.clear();
            LinkButton button(QStringLiteral(">>マニュアルページ表示<<"), c.address);
            button.resize(200, 30);
            button.show();
            QCOMPARE(button.isEnabled(), c.enabled);
            QTest::mouseClick(&button, Qt::LeftButton);
            QCOMPARE(opened, c.enabled ? std::vector<QString>{c.address} : std::vector<QString>{});
        }
        LinkButton::opener() = keep;

        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        Ai_kakunin_popup popup(&root);
        for (LinkButton* button : {root.leftPanel()->manual_link.data(), popup.manualLink}) {
            QCOMPARE(button->link, manualPageAddress());
            QCOMPARE(button->isEnabled(), !manualPageAddress().isEmpty());
        }
    }

    // A manual-page button the desktop has no web browser for says so in a message that gives the
    // address, from the panel and from the automatic-choice notice alike; one that opened says nothing.
    void aManualPageWithoutABrowserIsSaidInTheWindow()
    {
        const QString address = QStringLiteral("https://example.com/manual/");
        for (const bool browser : {true, false}) {
            const auto keep = LinkButton::opener();
            LinkButton::opener() = [browser](const QString&) { return browser; };
            test::WindowFixture fixture;
            RootWidget& root = fixture.start();
            test::loadFolder(root, "A", {"a1.jpg"});
            root.on_mode();
            QTRY_VERIFY(root.startOkCnt >= 3 && root.cutpage_is_init_finished);
            root.leftPanel()->ai_select->setText(QStringLiteral("AI証明(1枚)"));  // opens the notice
            auto* notice = qobject_cast<Ai_kakunin_popup*>(root.noticePopup.data());
            QVERIFY(notice);
            for (LinkButton* button : {root.leftPanel()->manual_link.data(), notice->manualLink}) {
                button->link = address;
                button->setEnabled(true);
                QTest::mouseClick(button, Qt::LeftButton);
            }
            LinkButton::opener() = keep;
            const auto& boxes = fixture.services().errorBoxes;
            QCOMPARE(boxes.size(), std::size_t(browser ? 0 : 2));
            for (const auto& [title, message] : boxes) {
                QCOMPARE(title, QStringLiteral("マニュアルページを開けません"));
                QVERIFY2(message.endsWith(QStringLiteral("\n") + address), qPrintable(message));
            }
        }
    }

    // The settings folder that a failed size load shows: where the desktop cannot show it, a message
    // names it (the run's output folders: batch_run_qtest).
    void aSettingsFolderTheDesktopCannotShowIsNamed()
    {
        for (const bool fileManager : {true, false}) {
            test::WindowFixture fixture;
            test::writeFile(fixture.settings() / "dpi.txt", "300dpi\n");
            fixture.services().fileManager = fileManager;
            fixture.start();
            QCOMPARE(fixture.services().openedFolders, std::vector<std::filesystem::path>{fixture.settings()});
            const auto& boxes = fixture.services().errorBoxes;
            QCOMPARE(boxes.size(), std::size_t(fileManager ? 0 : 1));
            if (!fileManager)
                QVERIFY2(boxes.front().second.contains(QString::fromStdString(fixture.settings().string())),
                         qPrintable(boxes.front().second));
        }
    }
};

QTEST_MAIN(OperatorTextsTest)
#include "operator_texts_qtest.moc"
