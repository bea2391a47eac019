// The rebuild as the operator meets it: the deferred initialisers in their order behind the start
// counter, the handlers that stay inert while it is below 3, the preview loader's hand-over, and a
// loader of an earlier rebuild that finishes late and must not touch the rebuilt screen.
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <condition_variable>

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
};

QTEST_MAIN(RebuildTest)
#include "rebuild_qtest.moc"
