// The rebuild as the operator meets it: the deferred initialisers in their order behind the start
// counter, the handlers that stay inert while it is below 3, the preview loader's hand-over, and a
// loader of an earlier rebuild that finishes late and must not touch the rebuilt screen.
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <condition_variable>

#include <opencv2/core.hpp>

#include "shell/app_object.h"
#include "support/test_support.h"
#include "window/sizes/manual_size_dialog.h"
#include "window/support/window_fixture.h"
#include "window/ui/left_panel.h"
#include "window/ui/right_panels.h"
#include "window/ui/widgets.h"

using namespace kadrello;
using namespace kadrello::window;

namespace {


std::string firstSheet(const RootWidget& root)
{
    for (const auto& entry : root.trimingList())
        if (entry->is_kihon != 1)
            return entry->name;
    return {};
}

// A loaded photograph with a picture to render, or a failure for a name that starts with "broken".
face::LoadedPhoto loadOrFail(const face::LoaderOptions& options)
{
    face::LoadedPhoto photo = test::fakeLoad(options, face::LoadOutcome::Loaded);
    if (photo.fileName.starts_with("broken"))
        throw std::runtime_error("cannot read " + photo.fileName);
    photo.resizedImg = cv::Mat(800, 600, CV_8UC3, cv::Scalar(0, 0, 255));
    photo.originalImg = photo.resizedImg;
    photo.cuttingInfo = CuttingInfo{300, 400, 0, 1};
    return photo;
}

// Lines of what was printed, in order.
std::vector<std::string> lines(const std::string& printed)
{
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = printed.find('\n', start)) != std::string::npos; start = end + 1)
        out.push_back(printed.substr(start, end - start));
    return out;
}

}  // namespace

class RebuildTest : public QObject {
    Q_OBJECT

private slots:
    void theInitialisersRunInTheirOrderOnTheNextTick_data()
    {
        QTest::addColumn<bool>("sheet");
        QTest::addColumn<int>("finalCount");
        QTest::newRow("basic size") << false << 4;
        QTest::newRow("sheet") << true << 4;
    }

    void theInitialisersRunInTheirOrderOnTheNextTick()
    {
        QFETCH(bool, sheet);
        QFETCH(int, finalCount);
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        if (sheet)
            root.cut_param->output = firstSheet(root);
        test::loadFolder(root, "A", {"a1.jpg"});
        test::StdoutCapture output;
        root.on_mode();
        QCOMPARE(root.startOkCnt, 1);  // setFirstVal with a folder
        test::WindowFixture::settle();
        std::vector<std::string> printed;
        for (const std::string& line : lines(output.finish()))
            if (line == "on_mode 2" || line == "setFirstVal" || line.rfind("set", 0) == 0 || line == "fuku_chk_set")
                printed.push_back(line);
        std::vector<std::string> expected{"on_mode 2", "setFirstVal", "setOutputsize_and_photo_num"};
        if (sheet)
            expected.push_back("fuku_chk_set");
        expected.insert(expected.end(), {"set_slider", "set_qr_and_ai"});
        QCOMPARE(printed, expected);
        QCOMPARE(root.startOkCnt, finalCount);
    }

    // Below 3 the gated handlers neither change the record nor rebuild; from 3 on they act.
    void gatedHandlersAreInertUntilTheCounterReachesThree()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        shell::TestBoxLayoutApp& app = fixture.app();
        const std::string output = root.cut_param->output;
        const std::string other = root.trimingList()[2]->name;

        struct Change {
            const char* what;
            std::function<void(WidgetLeft2&)> act;
        };
        const std::vector<Change> changes = {
            {"output size", [&](WidgetLeft2& p) { p.outputsize->setText(QString::fromStdString(other)); }},
            {"photos per person", [](WidgetLeft2& p) { p.photo_num->setText("2枚/人"); }},
            {"size set", [](WidgetLeft2& p) { p.setting_set->setText("マージン無し設定"); }},
            {"force trim", [](WidgetLeft2& p) { p.force_trim_check->setChecked(true); }},
            {"background change", [](WidgetLeft2& p) { p.delbg_check->setChecked(true); }},
        };
        for (const Change& change : changes) {
            root.startOkCnt = 2;
            const std::uint64_t before = root.generation;
            change.act(*root.leftPanel());
            QVERIFY2(root.generation == before, change.what);
            QCOMPARE(root.cut_param->output, output);
            QCOMPARE(root.cut_param->photo_num, std::optional<std::string>("1枚/人"));
            QCOMPARE(app.current_setting(), QStringLiteral("基本設定"));
            QCOMPARE(app.force_trim_check_state(), QStringLiteral("normal"));
            QCOMPARE(app.delbg_check_state(), QStringLiteral("normal"));
            root.on_mode();  // a fresh panel for the next change
            test::WindowFixture::settle();
        }
        for (const Change& change : changes) {
            QCOMPARE(root.startOkCnt, 3);
            const std::uint64_t before = root.generation;
            change.act(*root.leftPanel());
            QVERIFY2(root.generation > before, change.what);
            test::WindowFixture::settle();
        }
        QCOMPARE(app.force_trim_check_state(), QStringLiteral("down"));
        QCOMPARE(app.delbg_check_state(), QStringLiteral("down"));
    }

    // A size given in pixels offers the pixel resolution alone; the record keeps its resolution for
    // the millimetre sizes.
    void theResolutionControlFollowsTheUnitOfTheSelectedSize()
    {
        struct Case {
            const char* unit;
            std::initializer_list<const char*> values;
            bool pixels;
        };
        for (const Case& c : {Case{"mm（ﾐﾘﾒｰﾄﾙ）", {"35", "45", "0", "32", "4"}, false},
                              Case{"ﾋﾟｸｾﾙ", {"413", "531", "0", "378", "47"}, true}}) {
            test::WindowFixture fixture;
            RootWidget& root = fixture.start();
            QVERIFY(root.dpi_setting_org().size() > 1);
            const std::string chosen = root.dpi_setting_org().back();  // not the first: a default would not show
            root.cut_param->dpi_setting = chosen;
            root.leftPanel()->setting_set->setText("手動設定");
            auto* dialog = qobject_cast<setSizeModle*>(root.LoadingPopup.get());
            QVERIFY(dialog);
            dialog->unit_spinner->setText(QString::fromUtf8(c.unit));
            TabbedTextInput* fields[] = {dialog->width_input, dialog->height_input, dialog->margin_input,
                                         dialog->face_size_input, dialog->top_margin_input};
            int i = 0;
            for (const char* value : c.values)
                fields[i++]->setText(QString::fromUtf8(value));
            QTest::mouseClick(dialog->setButton, Qt::LeftButton);
            test::WindowFixture::settle();
            QCOMPARE(root.trimingSize->px_mode, std::string(c.pixels ? "px" : "mm"));
            const QString pixel = QStringLiteral("ピクセル指定");
            QStringList resolutions;
            for (const std::string& text : root.dpi_setting_org())
                resolutions.append(QString::fromStdString(text));
            QVERIFY(!resolutions.contains(pixel));
            QCOMPARE(fixture.app().dpi_settings(), c.pixels ? QStringList{pixel} : resolutions);
            QCOMPARE(root.leftPanel()->dpi_setting->text(), c.pixels ? pixel : QString::fromStdString(chosen));
            QCOMPARE(root.cut_param->dpi_setting, chosen);
        }
    }

    void theLoadOfTheShownPhotoReachesTheScreenWithItsOptions()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        test::loadFolder(root, "A", {"a1.jpg", "a2.jpg"});
        root.cut_item["A"].show_file_no = 1;
        root.cut_param->seido_select = "上下判定慎重";
        root.on_mode();
        QTRY_VERIFY(root.cutpage_is_init_finished);
        QVERIFY(root.loadedPhoto);
        QCOMPARE(root.loadedPhoto->fileName, std::string("a2.jpg"));
        QCOMPARE(root.loadedPhoto->generation, root.generation);
        QCOMPARE(root.kaonashi, 0);
        std::lock_guard lock(fixture.services().loadsMutex);
        const face::LoaderOptions& given = fixture.services().loads.back();
        QCOMPARE(given.search.orientationText, std::optional<std::string>("上下判定慎重"));
        QCOMPARE(given.search.speedval, std::optional<int>(2500));
        QCOMPARE(given.folders->at("A").showFileNo, 1);
        QVERIFY(!given.forceTrim);
    }

    void aPhotoWithoutAFaceLeavesTheSetAtTheNextRebuild()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        fixture.services().loader = [](const face::LoaderOptions& o) { return test::fakeLoad(o, face::LoadOutcome::NoFace); };
        test::loadFolder(root, "A", {"a1.jpg"});
        test::loadFolder(root, "B", {"b1.jpg"});
        fixture.app().set_dir_list_kivy({"A", "B"});
        fixture.app().set_current_dtxt("A");
        root.on_mode();
        QTRY_VERIFY(root.cutpage_is_init_finished);
        QCOMPARE(root.kaonashi, 1);
        QCOMPARE(root.noface_files["A"], std::vector<std::string>{"a1.jpg"});
        root.on_mode();
        QVERIFY(!root.dir_info.contains("A") && !root.noface_files.contains("A") && !root.cut_item.contains("A"));
        QCOMPARE(root.current_dir, std::string("B"));
        QCOMPARE(fixture.app().current_dtxt(), QStringLiteral("B"));
        QCOMPARE(fixture.app().dir_list_kivy(), QStringList{"B"});
        QVERIFY(qobject_cast<WidgetRight1*>(root.rightPanel()));
    }

    // A load started by one rebuild finishes after the next one: its result is never taken.
    void aLoaderOfAnEarlierRebuildCannotChangeTheScreen()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        std::mutex gate;
        std::condition_variable opened;
        bool release = false;
        // The first rebuild's load is held back; which thread reaches the loader first is up to the
        // scheduler, so the held one is told by its generation, not by the order of the calls.
        const std::uint64_t held = root.generation + 1;
        fixture.services().loader = [&](const face::LoaderOptions& o) {
            if (o.generation == held) {
                std::unique_lock lock(gate);
                opened.wait(lock, [&] { return release; });
                return test::fakeLoad(o, face::LoadOutcome::NoFace);  // the stale answer
            }
            return test::fakeLoad(o, face::LoadOutcome::Loaded);
        };
        test::loadFolder(root, "A", {"a1.jpg", "a2.jpg"});
        root.on_mode();
        const std::uint64_t stale = root.generation;
        QCOMPARE(stale, held);
        root.cut_item["A"].show_file_no = 1;
        root.on_mode();  // the operator moved on before the first load finished
        QTRY_VERIFY(root.cutpage_is_init_finished);
        QCOMPARE(root.loadedPhoto->fileName, std::string("a2.jpg"));
        {
            std::lock_guard lock(gate);
            release = true;
        }
        opened.notify_all();
        test::WindowFixture::settle(300);
        QVERIFY(root.generation > stale);
        QCOMPARE(root.loadedPhoto->fileName, std::string("a2.jpg"));
        QCOMPARE(root.loadedPhoto->generation, root.generation);
        QCOMPARE(root.kaonashi, 0);
        QVERIFY(root.noface_files["A"].empty());
        QCOMPARE(root.clock().pending("ChechloadTrimingOrgImg"), 0);
    }

    void aPhotoThatCannotBeReadLeavesTheWindowUsable()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        fixture.services().loader = [](const face::LoaderOptions&) -> face::LoadedPhoto {
            throw std::runtime_error("cannot read /photos/A/a1.jpg");
        };
        test::loadFolder(root, "A", {"a1.jpg"});
        test::StdoutCapture output;
        root.on_mode();
        QTRY_VERIFY(root.cutpage_is_init_finished);
        QVERIFY(output.finish().find("loadTrimingOrgImg failed: cannot read /photos/A/a1.jpg") != std::string::npos);
        QVERIFY(!root.loadedPhoto);
        QVERIFY(root.noface_files["A"].empty());
        root.on_mode();
        QCOMPARE(root.dir_info["A"].files.size(), std::size_t{1});
    }

    // The photograph that failed is named on the panel; the one shown before it does not stand in for
    // it (no render of it, no adjustment written to the failed one's record, no failure when it was
    // another folder's); navigation goes on. Reached by the next-photo button and by a folder switch.
    void anUnreadablePhotographIsSaidAndNothingStandsInForIt_data()
    {
        QTest::addColumn<QString>("way");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("file");
        QTest::newRow("next photograph") << "next" << "A" << "broken-a2.jpg";
        QTest::newRow("other folder") << "switch" << "B" << "broken-b1.jpg";
    }

    void anUnreadablePhotographIsSaidAndNothingStandsInForIt()
    {
        QFETCH(QString, way);
        QFETCH(QString, folder);
        QFETCH(QString, file);
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        fixture.services().loader = loadOrFail;
        test::loadFolder(root, "A", {"a1.jpg", "broken-a2.jpg"});
        test::loadFolder(root, "B", {"broken-b1.jpg"});
        fixture.app().set_dir_list_kivy({"A", "B"});
        fixture.app().set_current_dtxt("A");
        root.on_mode();
        QTRY_VERIFY(root.loadedPhoto && root.startOkCnt >= 3);
        QTRY_VERIFY_WITH_TIMEOUT(!root.LoadingPopup.has(), 3000);

        if (way == "next")
            root.next_release();
        else
            fixture.app().set_current_dtxt("B");  // the selector's choice
        QTRY_VERIFY(root.current_dir == folder.toStdString() && root.cutpage_is_init_finished && root.startOkCnt >= 3);
        QTRY_VERIFY_WITH_TIMEOUT(!root.LoadingPopup.has(), 2000);
        auto* panel = qobject_cast<WidgetRight1*>(root.rightPanel());
        QVERIFY(panel->unreadmess && panel->unreadmess->isVisible());
        QCOMPARE(panel->unreadmess->text(), QStringLiteral("「%1」\n読み込めませんでした").arg(file));
        QVERIFY(!panel->cutImg->isVisible());
        QVERIFY(!root.loadedPhoto);

        // Slider, keys and the mouse leave the failed photograph's record alone and render nothing.
        const PhotoParam before = root.cut_param->param[folder.toStdString()][file.toStdString()][root.cut_param->output];
        WidgetLeft2* left = root.leftPanel();
        QVERIFY(!left->daisyou_slider->isEnabled() && !left->reset_btn->isEnabled() && !left->set_all->isEnabled());
        left->daisyou_slider->setValue(-300);
        root.pressed_keys.insert("numpad9");
        root.keydownMove();
        root.pressed_keys.clear();
        QTest::mouseClick(panel->cutImg->parentWidget(), Qt::LeftButton);
        QCOMPARE(root.clock().pending("make_cut_img"), 0);
        test::WindowFixture::settle(100);
        const PhotoParam after = root.cut_param->param[folder.toStdString()][file.toStdString()][root.cut_param->output];
        QCOMPARE(after.daisyou, before.daisyou);
        QVERIFY(!root.loadedPhoto);

        // On to a photograph that can be read: shown, controls usable again.
        if (way == "next")
            root.back_release();
        else
            fixture.app().set_current_dtxt("A");
        QTRY_VERIFY(root.loadedPhoto && root.loadedPhoto->fileName == "a1.jpg" && root.startOkCnt >= 3);
        QVERIFY(root.leftPanel()->daisyou_slider->isEnabled());
        QVERIFY(!qobject_cast<WidgetRight1*>(root.rightPanel())->unreadmess);
    }

    // The rebuild after a run finds the shown folder A emptied by the faceless clean-up: the folder
    // switch opens a busy popup and rebuilds at once, which finds B emptied too and opens a second one
    // into the same slot. When everything has settled, no popup may be left open over the window.
    void nestedBusyPopupsAllCloseAgain()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        test::loadFolder(root, "A", {"a1.jpg"});
        test::loadFolder(root, "B", {"b1.jpg"});
        test::loadFolder(root, "C", {"c1.jpg"});
        fixture.app().set_dir_list_kivy({"A", "B", "C"});
        fixture.app().set_current_dtxt("A");
        QTRY_VERIFY_WITH_TIMEOUT(root.cutpage_is_init_finished && !root.LoadingPopup.has(), 3000);
        root.noface_files["A"] = {"a1.jpg"};
        root.noface_files["B"] = {"b1.jpg"};
        const auto openPopups = [&] {
            int open = 0;
            for (const ModalView* popup : root.window()->findChildren<ModalView*>())
                open += popup->isOpen() ? 1 : 0;
            return open;
        };

        auto* runPopup = new LoadingPopup(&root);  // stands in for the run's progress popup
        root.LoadingPopup.put(runPopup);
        runPopup->open();
        root.closeCutModle();
        QTRY_VERIFY_WITH_TIMEOUT(root.current_dir == "C" && root.cutpage_is_init_finished, 3000);
        QTRY_COMPARE_WITH_TIMEOUT(openPopups(), 0, 3000);
        QVERIFY(!root.LoadingPopup.has());
        QVERIFY(!root.dropRefused());
        QCOMPARE(root.dir_info.keys(), std::vector<std::string>{"C"});
        QCOMPARE(qobject_cast<WidgetRight1*>(root.rightPanel()) != nullptr, true);
    }

    // A rebuild behind a busy popup closes that popup half a second later. A popup put into the slot
    // meanwhile (here the manual-size dialog the operator is about to fill in) is not that popup.
    void aPendingCloseLeavesALaterPopupAlone()
    {
        test::WindowFixture fixture;
        RootWidget& root = fixture.start();
        const std::uint64_t before = root.generation;
        root.openBusyPopup(QStringLiteral("busy"));
        QTRY_VERIFY(root.generation > before);  // the busy popup's rebuild ran; its close is pending
        root.show_setSizeModle();
        ModalView* dialog = root.LoadingPopup.get();
        test::WindowFixture::settle(800);
        QVERIFY(root.LoadingPopup.get() == dialog && dialog->isOpen());
        int open = 0;
        for (const ModalView* popup : root.window()->findChildren<ModalView*>())
            open += popup->isOpen() ? 1 : 0;
        QCOMPARE(open, 1);  // the busy popup it replaced was closed
    }
};

QTEST_MAIN(RebuildTest)
#include "rebuild_qtest.moc"
