// The application object on real settings folders: the restore rules and their fallbacks, the lists
// it builds, and the options and window geometry written at exit coming back at the next start.
#include <QApplication>
#include <QHBoxLayout>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

#include <filesystem>

#include "core/errors.h"
#include "core/resource_folder.h"
#include "shell/app_object.h"
#include "shell/main_window.h"
#include "shell/output_location.h"
#include "shell/persisted_options.h"
#include "shell/settings_deployment.h"
#include "shell/support/shell_fixtures.h"
#include "shell/widget_visibility.h"
#include "sizes/size_loader.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace kadrello;
using namespace kadrello::shell;

namespace {

// The text output_dir_print() gives while output_dir is empty. With a folder set, the same method
// puts its path in brackets behind a different prefix, as the round trip test checks.
const QString kDefaultPrint = QStringLiteral("出力場所指定無し：【デフォルト】原稿データフォルダ内");

// A settings folder as the deployment leaves it, with the size sets named.
struct SettingsFolder {
    // An empty list creates the size set root with nothing in it, for the tests that choose the
    // folders themselves.
    explicit SettingsFolder(std::initializer_list<const char*> sizeSets = {"基本設定", "マージン無し設定"})
    {
        fs::create_directories(path() / "トリミング設定");
        for (const char* set : sizeSets)
            fs::create_directories(path() / "トリミング設定" / set);
        addBackground("white.png");
        addBackground("blue.jpg");
    }
    fs::path path() const { return folder.path(); }
    void addBackground(const std::string& name) const
    {
        // The bytes are PNG data whatever the extension says, so "blue.jpg" differs from
        // "white.png" in name only. Tests can rely on the names and on the picture being readable,
        // not on its format or colour.
        test::writeFile(path() / "back_img" / name, test::pngBytes(4, 4, 250, 250, 250));
    }
    // Has to be called before start(), because the application restores its options while it is
    // being constructed.
    void writeOptions(const OrderedJson& record) const { writeOptionsFile(path() / ".setting", record); }
    // Each test declares the settings folder before the application, so that the application is
    // destroyed first and its folder outlives it. The width, height and position arguments are
    // what the program would have restored beforehand; the application does not take them from the
    // options file.
    std::unique_ptr<TestBoxLayoutApp> start(int width = 800, int height = 533,
                                            std::optional<QPoint> position = std::nullopt) const
    {
        return std::make_unique<TestBoxLayoutApp>(folder.path() / "tmp", path(), folder.path() / "res", width, height,
                                                  position);
    }
    test::TempDir folder;
};

// The smallest record the tests use: no photographs and one size set. Other keys are absent, and a
// test adds those it is about.
OrderedJson minimalRecord(const std::string& sizeSet)
{
    return {{"param", OrderedJson::object()}, {"setting", {{"current_setting", sizeSet}}}};
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. Each one that needs an
// application makes its own and destroys it on return, which keeps the process-wide pointer behind
// app() null between tests.
class AppObjectTest : public QObject {
    Q_OBJECT

private slots:
    // No ".setting" is written here, so each value checked is either a built-in default or derived
    // from the folders and the window.
    void withoutAnOptionsFileEverythingHasItsDefault()
    {
        SettingsFolder settings;
        auto application = settings.start();
        // The constructor itself registers the object as app(); no separate call is needed.
        QCOMPARE(app(), application.get());
        QCOMPARE(application->title, QStringLiteral("カドレロ"));
        for (const char* state : {"force_trim_check_state", "delbg_check_state", "color_space_check_state",
                                  "output_dir_state"})
            QCOMPARE(application->property(state).toString(), QStringLiteral("normal"));
        QCOMPARE(application->speedval, 2500);
        QCOMPARE(application->sharpval, 0.1);
        QCOMPARE(application->sharp_val_property(), QStringLiteral("0.1"));
        QCOMPARE(application->image_quality_property(), QStringLiteral("2"));
        QCOMPARE(application->output_dir, QString());
        QCOMPARE(application->output_dir_print(), kDefaultPrint);
        QCOMPARE(application->current_setting(), QStringLiteral("基本設定"));
        QCOMPARE(application->current_kyoudo(), QStringLiteral("ﾆｼﾞﾐ除去無"));
        // The first background in natural order is chosen, not the first one added: "white" was
        // written before "blue".
        QCOMPARE(application->current_back(), QStringLiteral("blue"));
        QCOMPARE(application->current_dtxt(), QStringLiteral("-----"));
        QCOMPARE(application->bgcolor(), (QList<double>{0.95, 0.95, 0.95}));
        QCOMPARE(application->tempSizeSetting().value("unit_spinner").toString(), QStringLiteral("mm（ﾐﾘﾒｰﾄﾙ）"));
        QCOMPARE(application->tempSizeSetting().size(), 8);
        QVERIFY(application->cut_param.empty() && application->cut_default_val.empty());
        QVERIFY(application->setting_dirs.contains("マージン無し設定"));
        // The manual entry has no folder. It is appended behind the sets found on disk, so two
        // folders give a list of three.
        QCOMPARE(application->setting_dirs.last(), QStringLiteral("手動設定"));
        QCOMPARE(application->setting_dirs.size(), 3);
        QCOMPARE(application->zoom, application->window()->devicePixelRatioF());
        QCOMPARE(application->window()->size(), QSize(800, 533));
        // Destroying the object has to clear the registration too, or app() would be left pointing
        // at freed memory.
        application.reset();
        QCOMPARE(app(), nullptr);
    }

    // Qt Test calls this function first and then runs the test of the same name once for each row.
    void theSizeSetFallsBackWhenItsFolderIsGone_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QString>("saved");  // empty: no size set saved
        QTest::addColumn<QString>("chosen");
        QTest::newRow("still there") << QStringList{"基本設定", "自分の設定"} << "自分の設定" << "自分の設定";
        // The manual choice is valid without a folder on disk, so it must not be treated like a
        // deleted set.
        QTest::newRow("manual stays without a folder") << QStringList{"基本設定"} << "手動設定" << "手動設定";
        QTest::newRow("deleted") << QStringList{"基本設定", "自分の設定"} << "消えた設定" << "基本設定";
        // With 基本設定 missing as well, the choice moves on to a set that does exist.
        QTest::newRow("deleted, no first set") << QStringList{"自分の設定"} << "消えた設定" << "自分の設定";
        // When no folder is left, the manual entry is the last resort, so the current setting does
        // not end up empty.
        QTest::newRow("deleted, root empty") << QStringList{} << "消えた設定" << "手動設定";
        QTest::newRow("never saved") << QStringList{"自分の設定", "基本設定"} << "" << "基本設定";
        // Joined to the root, this name leads back to the root itself, which exists. Testing only
        // whether the folder exists would accept it; the saved name has to be one of the listed
        // sets.
        QTest::newRow("path outside the root") << QStringList{"基本設定"} << "../トリミング設定" << "基本設定";
    }
    void theSizeSetFallsBackWhenItsFolderIsGone()
    {
        QFETCH(QStringList, folders);
        QFETCH(QString, saved);
        QFETCH(QString, chosen);
        // The empty list replaces the two default sets, so the row's folders are the only ones
        // under the root.
        SettingsFolder settings({});
        for (const QString& folder : folders)
            fs::create_directories(settings.path() / "トリミング設定" / folder.toStdString());
        // An empty column stands for a record without the current_setting key, which is a
        // different case from a record that stores an empty name.
        if (saved.isEmpty())
            settings.writeOptions({{"param", OrderedJson::object()}, {"setting", OrderedJson::object()}});
        else
            settings.writeOptions(minimalRecord(saved.toStdString()));
        auto application = settings.start();
        QCOMPARE(application->current_setting(), chosen);
    }

    // A settings folder copied from a system that stores names decomposed keeps "グ" as "ク" and a
    // combining mark. The deployment fills that root and the size reader reads it, so the size sets
    // must be listed from it too, or the saved set is lost at every start.
    void aSizeSetRootNamedInDecomposedFormServesDeploymentListAndReader()
    {
        test::TempDir folder;
        const fs::path settings = folder / "settings";
        // U+3099 is the combining voiced sound mark. Together with "ク" it looks like "グ" but is
        // stored as different bytes.
        const fs::path root = settings / "トリミンク\u3099設定";
        // Guards the fixture: paths compare without Unicode normalisation, so this fails if an
        // editor or tool has composed the literal above, in which case the test would prove
        // nothing.
        QVERIFY(root.filename() != fs::path(kSizeSetRootName));
        fs::create_directories(root);
        writeOptionsFile(settings / ".setting", minimalRecord("マージン無し設定"));

        deploy_default_settings(settings, resourceFolder());
        QVERIFY(fs::is_directory(root / "マージン無し設定"));
        // A second root in composed form would split the sets between two folders that look the
        // same in a listing.
        QVERIFY(!fs::exists(settings / kSizeSetRootName));

        auto application = std::make_unique<TestBoxLayoutApp>(folder / "tmp", settings, resourceFolder(), 800, 533,
                                                                std::nullopt);
        // If the list looked only for the composed name it would find no sets, and the saved
        // choice would fall back.
        QCOMPARE(application->current_setting(), QStringLiteral("マージン無し設定"));
        // Two deployed sets and the manual entry.
        QCOMPARE(application->setting_dirs.size(), 3);
        QVERIFY(application->setting_dirs.contains("基本設定"));

        sizes::SizeCatalogue catalogue;
        std::vector<std::string> resolutions;
        // The reader is handed the settings folder rather than the root, so it has to find the
        // decomposed name by itself.
        const auto loaded = sizes::loadSizeCatalogue({settings, "マージン無し設定", {}}, catalogue, resolutions);
        QVERIFY2(loaded.result_flag, loaded.e_mess.c_str());
    }

    // The files cover ordering, shortened names, duplicates and the kinds that are left out:
    // hidden files, other extensions and pictures that cannot be read.
    void backgroundsAreListedInNaturalOrderByTheirNameUpToTheFirstDot()
    {
        SettingsFolder settings;
        fs::remove_all(settings.path() / "back_img");
        // "b2" comes before "b10" because digits compare as numbers, 2 < 10. "blue.sky.jpg" is cut
        // at its first dot to "blue", and the two "dup" files end up with the same name.
        for (const char* name : {"b10.png", "b2.png", "blue.sky.jpg", "dup.jpg", "dup.png", ".hidden.png"})
            settings.addBackground(name);
        // A readable picture that still does not appear in the list below: the extension is
        // matched in lower case only.
        test::writeFile(settings.path() / "back_img" / "upper.JPG", test::pngBytes(4, 4, 0, 0, 0));
        test::writeFile(settings.path() / "back_img" / "notes.txt", "x");
        // Has a listed extension but cannot be decoded. It is left out of the choices and named in
        // the log, and the start goes on.
        test::writeFile(settings.path() / "back_img" / "broken.png", "not an image");
        // The capture has to begin before the start, since the message about the broken picture is
        // printed during construction.
        test::StdoutCapture output;
        auto application = settings.start();
        const std::string log = output.finish();
        QCOMPARE(application->back_list_kivy(), (QStringList{"b2", "b10", "blue", "dup", "dup"}));
        // The list keeps both "dup" entries, five in all, while the pictures are held by name, so
        // the pair shares one entry: b2, b10, blue and dup make four.
        QCOMPARE(application->back_list_data.size(), size_t{4});
        QCOMPARE(application->back_list_data.image("blue").type(), CV_8UC3);
        QVERIFY2(log.find("broken.png") != std::string::npos, log.c_str());
        QCOMPARE(application->current_back(), QStringLiteral("b2"));
    }

    void anEmptyBackgroundFolderLeavesNoChoice()
    {
        SettingsFolder settings;
        // Removes the folder itself and not just its files. The saved "blue" then has nothing to
        // match and no first entry to fall back to, so the choice becomes an empty string.
        fs::remove_all(settings.path() / "back_img");
        OrderedJson record = minimalRecord("基本設定");
        record["current_back"] = "blue";
        settings.writeOptions(record);
        auto application = settings.start();
        QVERIFY(application->back_list_kivy().isEmpty());
        QCOMPARE(application->current_back(), QString());
    }

    // A saved name is taken only if it is still among the choices. Otherwise the first background
    // is used, and for the strength the same value as without an options file.
    void savedChoicesNoLongerOfferedFallBack()
    {
        SettingsFolder settings;
        OrderedJson record = minimalRecord("基本設定");
        record["current_back"] = "gone";
        record["current_kyoudo"] = "ﾆｼﾞﾐ除去超強";
        settings.writeOptions(record);
        auto application = settings.start();
        QCOMPARE(application->current_back(), QStringLiteral("blue"));
        QCOMPARE(application->current_kyoudo(), QStringLiteral("ﾆｼﾞﾐ除去無"));
    }

    void aDamagedOptionsFileStillStarts()
    {
        SettingsFolder settings;
        // Valid JSON cut off in the middle, as an interrupted write would leave it. The start uses
        // the defaults and keeps the damaged content under the name ".setting.bad".
        test::writeFile(settings.path() / ".setting", "{\"param\": {\"output\": ");
        test::StdoutCapture output;
        auto application = settings.start();
        output.finish();
        QCOMPARE(application->current_setting(), QStringLiteral("基本設定"));
        QCOMPARE(application->speedval, 2500);
        QVERIFY(fs::exists(settings.path() / ".setting.bad"));
    }

    // Runs three generations: the first writes through the exit handler, the second restores and
    // saves again, and the third must equal the second. The last step shows that repeated
    // restoring and saving does not alter the values.
    void optionsAndGeometryWrittenAtExitComeBackAtTheNextStart()
    {
        SettingsFolder settings;
        {
            // The block ends the first application before the second is started, so that app()
            // refers to one object at a time. Its size and position differ from the defaults of
            // start(), so they can be recognised in the geometry file.
            auto first = settings.start(1000, 700, QPoint(0, 60));
            // build() comes before setLiveOptionsSource(), because building installs the
            // placeholder widget with a source of its own, which the test then replaces.
            first->build();
            first->set_force_trim_check_state("down");
            first->set_delbg_check_state("down");
            first->set_color_space_check_state("down");
            first->set_output_dir_state("down");
            first->output_dir = "/srv/写真/out";
            first->set_current_back("white");
            first->set_current_kyoudo("ﾆｼﾞﾐ除去中");
            first->set_current_setting("マージン無し設定");
            QVariantMap dialog = first->tempSizeSetting();
            // The unit is saved from this key and not from "unit_spinner", which still holds
            // millimetres here. At the next start "unit_spinner" shows the saved unit.
            dialog["unit_spinner_save"] = "ﾋﾟｸｾﾙ";
            dialog["width_input"] = "600";
            first->set_tempSizeSetting(dialog);
            LiveOptions live;
            // Turn and crop values for one photograph, A/1.jpg. They belong to this session only:
            // after the restart "param" is an empty object, while "output" and "photo_num" keep
            // their values.
            live.cut_param = {{"output", "証明写真"},
                              {"param", {{"A", {{"1.jpg", {{"証明写真", {{"tate", 1}, {"yoko", 0}, {"kaiten", 0}, {"daisyou", 0}}}}}}}}},
                              {"photo_num", false}};
            live.speedval = 3000;
            live.sharpval = 0.2;
            live.default_val = OrderedJson{{"証明写真", {{"tate", 0.5}, {"yoko", 0}, {"kaiten", 0}, {"daisyou", 0}}}};
            // The source is asked at the moment of saving. The lambda holds its own copy of the
            // values, so it does not depend on the local variable.
            first->setLiveOptionsSource([live] { return live; });
            // Takes no argument and saves whatever app() refers to, so it has to run while the
            // first application is alive.
            exit_handler();
        }
        const OrderedJson written = OrderedJson::parse(test::readFile(settings.path() / ".setting"));
        QStringList keys;
        for (const auto& entry : written.items())
            keys << QString::fromStdString(entry.key());
        // Compares the order of the keys as well as their presence; OrderedJson keeps them as they
        // stand in the file.
        QCOMPARE(keys, (QStringList{"param", "speedval", "sharpval", "setting", "force_trim_check_state",
                                    "delbg_check_state", "current_back", "current_kyoudo", "color_space_check_state",
                                    "output_dir", "output_dir_state", "tempSizeSetting", "cut_default_val"}));
        std::string problem;
        // The geometry lives in a file of its own beside the options. The point (0, 60) is split
        // into l = 0 and t = 60.
        const auto geometry = readWindowGeometry(settings.path() / "window_size", &problem);
        QVERIFY2(geometry.has_value(), problem.c_str());
        QCOMPARE(geometry->w, 1000);
        QCOMPARE(geometry->h, 700);
        QCOMPARE(geometry->t, 60.0);
        QCOMPARE(geometry->l, 0.0);

        // Started with the default size, which has no bearing on the options checked below.
        auto second = settings.start();
        for (const char* state : {"force_trim_check_state", "delbg_check_state", "color_space_check_state",
                                  "output_dir_state"})
            QCOMPARE(second->property(state).toString(), QStringLiteral("down"));
        QCOMPARE(second->output_dir, QStringLiteral("/srv/写真/out"));
        QCOMPARE(second->output_dir_print(), QStringLiteral("出力場所指定：【/srv/写真/out】"));
        QCOMPARE(second->current_back(), QStringLiteral("white"));
        QCOMPARE(second->current_kyoudo(), QStringLiteral("ﾆｼﾞﾐ除去中"));
        QCOMPARE(second->current_setting(), QStringLiteral("マージン無し設定"));
        QCOMPARE(second->speedval, 3000);
        QCOMPARE(second->sharpval, 0.2);
        QCOMPARE(second->sharp_val_property(), QStringLiteral("0.2"));
        QCOMPARE(second->tempSizeSetting().value("unit_spinner").toString(), QStringLiteral("ﾋﾟｸｾﾙ"));
        QCOMPARE(second->tempSizeSetting().value("width_input").toString(), QStringLiteral("600"));
        // The entry for A/1.jpg is gone, but the key remains as an empty object, so code that
        // looks into "param" still finds one.
        QCOMPARE(second->cut_param["param"], OrderedJson::object());
        QCOMPARE(second->cut_param["output"], OrderedJson("証明写真"));
        QCOMPARE(second->cut_param["photo_num"], OrderedJson(false));
        QCOMPARE(second->cut_default_val["証明写真"]["tate"], OrderedJson(0.5));

        // The placeholder central widget hands the restored values on unchanged.
        second->build();
        second->setting_save();
        // The second application is kept alive while the third starts, because the comparisons
        // below need both.
        auto third = settings.start();
        QCOMPARE(third->cut_param, second->cut_param);
        QCOMPARE(third->cut_default_val, second->cut_default_val);
    }

    // Covers the two ways a save can fail: before anything is written, and at the first of the two
    // files.
    void nothingIsSavedWithoutLiveOptionsAndAFailedWriteStopsThere()
    {
        SettingsFolder settings;
        auto application = settings.start();
        // Without build() or setLiveOptionsSource() nothing can supply the live values. Saving
        // throws instead of writing defaults over the user's options, and neither file appears.
        QVERIFY_THROWS_EXCEPTION(kadrello::Error, application->setting_save());
        QVERIFY(!fs::exists(settings.path() / ".setting"));
        QVERIFY(!fs::exists(settings.path() / "window_size"));

        application->build();
        // Known content makes it visible whether the second file is touched after the first one
        // has failed.
        test::writeFile(settings.path() / "window_size", "earlier");
        fs::create_directory(settings.path() / ".setting");  // the options file cannot be written
        QVERIFY_THROWS_EXCEPTION(kadrello::Error, application->setting_save());
        // The options are written before the geometry, and the exception ends the save between
        // them.
        QCOMPARE(test::readFile(settings.path() / "window_size"), std::string("earlier"));
    }

    void exitHandlerWithoutApplicationObjectFails()
    {
        // A precondition for the next check. It holds because the earlier tests destroyed their
        // applications on return.
        QCOMPARE(app(), nullptr);
        QVERIFY_THROWS_EXCEPTION(kadrello::Error, exit_handler());
    }

    void windowRecordIsInLogicalUnits()
    {
        // The size is divided by the scale and the half pixel is dropped: 2401 / 2.0 = 1200.5
        // gives 1200, and 1601 / 2.0 = 800.5 gives 800. The position is passed through undivided,
        // negative values included.
        const WindowGeometry geometry = geometryInLogicalUnits(2401, 1601, 2.0, 30, -8);
        QCOMPARE(geometry.w, 1200);
        QCOMPARE(geometry.h, 800);
        QCOMPARE(geometry.t, 30.0);
        QCOMPARE(geometry.l, -8.0);
        // With a scale such as 1.1, multiplying and dividing again can land just below the whole
        // number. Cutting off the fraction would then lose a pixel, and the window would shrink
        // from one run to the next, so the exact width is required.
        for (double scale : {1.1, 1.25, 1.5, 1.75, 2.25}) {
            for (int width = 700; width < 1300; ++width)
                QCOMPARE(geometryInLogicalUnits(width * scale, 533 * scale, scale, 0, 0).w, width);
        }
    }

    // Bindings react to the change signals, so setting a value that is already there must stay
    // silent. The check covers a text property and a list property.
    void propertiesNotifyOnlyOnARealChange()
    {
        SettingsFolder settings;
        auto application = settings.start();
        QSignalSpy spy(application.get(), &TestBoxLayoutApp::current_dtxtChanged);
        application->set_current_dtxt("-----");
        QCOMPARE(spy.count(), 0);
        // Setting the property by name goes through the same setter, so this counts as the one
        // real change and the direct call after it adds none.
        application->setProperty("current_dtxt", "A");
        application->set_current_dtxt("A");
        QCOMPARE(spy.count(), 1);
        QSignalSpy listSpy(application.get(), &TestBoxLayoutApp::dir_list_kivyChanged);
        application->set_dir_list_kivy({"A", "B"});
        application->set_dir_list_kivy({"A", "B"});
        QCOMPARE(listSpy.count(), 1);
    }

    // Every dropped file reaches the handler; the drop is accepted when the handler took an item, and
    // ignored (the drag source learns nothing was done) when it refused them all. While drops are
    // refused, a drag hovering over the window is already told so, also when the refusal begins while
    // it hovers.
    void dropsReachTheHandlerAndItsAnswerReachesTheDragSource()
    {
        // The first three flags are the inputs: whether drops are refused when the drag enters,
        // whether they are refused when it moves, and what the handler returns. The last three are
        // the expected answers.
        struct Case {
            const char* name;
            bool refusingAtEnter, refusingAtMove, takes;
            bool enterAccepted, moveAccepted, dropAccepted;
        };
        for (const Case& c : {Case{"taken", false, false, true, true, true, true},
                              Case{"handler refuses", false, false, false, true, true, false},
                              Case{"refused while hovering", false, true, false, true, false, false},
                              Case{"refused on entering", true, true, false, false, false, false}}) {
            SettingsFolder settings;
            auto application = settings.start();
            QStringList received;
            // The handler is called once for each file and records the path before it answers, so
            // a refusal of the first file does not hide the second.
            application->setDropHandler([&received, c](const QString& path, int, int) {
                received << path;
                return c.takes;
            });
            bool refusing = c.refusingAtEnter;
            // The callback reads the variable by reference, so changing it further down changes
            // the answer in the middle of the drag.
            application->setDropRefusal([&refusing] { return refusing; });
            // The events keep only a pointer to the data, so it has to outlive all three of them.
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile("/photos/A"), QUrl::fromLocalFile("/photos/B/1.jpg")});
            QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(application->window(), &enter);
            QVERIFY2(enter.isAccepted() == c.enterAccepted, c.name);
            // Qt sends neither moves nor a drop to a window that has refused the enter event.
            if (!c.enterAccepted)
                continue;
            refusing = c.refusingAtMove;
            // Since the move is accepted beforehand, the window has to refuse it actively; leaving
            // the event alone would count as consent.
            QDragMoveEvent move(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            move.accept();  // as Qt presets a move after an accepted enter
            QCoreApplication::sendEvent(application->window(), &move);
            QVERIFY2(move.isAccepted() == c.moveAccepted, c.name);
            // Sent in the hovering case as well, although drops are being refused: the files still
            // reach the handler, and its answer of false decides the outcome.
            QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(application->window(), &drop);
            QCOMPARE(received, (QStringList{"/photos/A", "/photos/B/1.jpg"}));
            QVERIFY2(drop.isAccepted() == c.dropAccepted, c.name);
            // The action is what the drag source gets to see, so a refused drop has to report that
            // nothing was done.
            QCOMPARE(drop.dropAction(), c.dropAccepted ? Qt::CopyAction : Qt::IgnoreAction);
        }
    }

    // The program only reads what is dropped: a drag that offers a move is taken as a copy, so that the
    // source never deletes the photographs after the drop; a drag that offers no copy is refused.
    void aDropIsTakenAsACopyOnly()
    {
        struct Case {
            const char* name;
            Qt::DropActions offered;
            Qt::KeyboardModifiers modifiers;  // Shift asks for a move where one is offered
            bool accepted;
        };
        // With both actions offered, Shift makes Qt propose a move, which the window must turn
        // into a copy. In the last row there is no copy to choose, so the enter event is already
        // refused.
        for (const Case& c : {Case{"copy or move, move asked", Qt::CopyAction | Qt::MoveAction, Qt::ShiftModifier, true},
                              Case{"copy or move", Qt::CopyAction | Qt::MoveAction, Qt::NoModifier, true},
                              Case{"move only", Qt::MoveAction, Qt::NoModifier, false}}) {
            SettingsFolder settings;
            auto application = settings.start();
            int received = 0;
            // Always answers true, since the count is at least 1 after the increment; the handler
            // only counts its calls.
            application->setDropHandler([&received](const QString&, int, int) { return ++received > 0; });
            application->setDropRefusal([] { return false; });
            QMimeData data;
            data.setUrls({QUrl::fromLocalFile("/photos/A")});
            QDragEnterEvent enter(QPoint(10, 10), c.offered, &data, Qt::LeftButton, c.modifiers);
            QCoreApplication::sendEvent(application->window(), &enter);
            QVERIFY2(enter.isAccepted() == c.accepted, c.name);
            QCOMPARE(enter.dropAction(), c.accepted ? Qt::CopyAction : Qt::IgnoreAction);
            if (!c.accepted)
                continue;  // a drag refused while hovering is never dropped
            QDropEvent drop(QPointF(10, 10), c.offered, &data, Qt::LeftButton, c.modifiers);
            QCoreApplication::sendEvent(application->window(), &drop);
            QVERIFY2(drop.isAccepted(), c.name);
            // Accepting alone is not enough. A source told "move" would remove its files, so the
            // action itself has to read copy.
            QCOMPARE(drop.dropAction(), Qt::CopyAction);
            QCOMPARE(received, 1);
        }
    }

    // Hiding works through opacity and the enabled state. QWidget::hide() would take the button
    // out of the layout and let its neighbours move into the gap.
    void aHiddenControlKeepsItsPlace()
    {
        QWidget panel;
        // Adding the buttons to this layout makes the panel their parent, and the panel deletes
        // them when it goes out of scope.
        auto* layout = new QHBoxLayout(&panel);
        auto* left = new QPushButton("left");
        auto* hidden = new QPushButton("hidden");
        auto* right = new QPushButton("right");
        layout->addWidget(left);
        layout->addWidget(hidden);
        layout->addWidget(right);
        panel.resize(300, 40);
        // The layout gives the buttons their places only once the panel is shown and the events
        // have been handled; measured earlier, the rectangle would mean nothing.
        panel.show();
        QCoreApplication::processEvents();
        const QRect before = right->geometry();
        hide_widget(hidden);
        QCoreApplication::processEvents();
        QCOMPARE(widgetOpacity(hidden), 0.0);
        // A transparent button would still take clicks and keyboard focus, so it has to be
        // disabled as well.
        QVERIFY(!hidden->isEnabled());
        QVERIFY(hidden->isVisible());
        QCOMPARE(right->geometry(), before);
        show_widget(hidden);
        QCOMPARE(widgetOpacity(hidden), 1.0);
        QVERIFY(hidden->isEnabled());
    }
};

// Supplies main() with the QApplication that widgets need. The include after it brings in the
// meta-object code, which is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(AppObjectTest)
#include "app_object_qtest.moc"
