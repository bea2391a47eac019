/*
 * Starts the application's state from the saved options, offers it to the window as observable
 * properties, and gathers it again for saving at exit. Construction makes the window, restores the
 * options, then checks the restored choices against the size sets and backgrounds found on disk.
 * run() builds the central widget through the installed factory, or a placeholder, and enters the
 * event loop. A factory has to be installed before build(), and a live options source has to be
 * set before setting_save(), which throws without one.
 */
#include "shell/app_object.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

#include "core/errors.h"
#include "core/file_names.h"
#include "core/natural_sort.h"
#include "core/pyarith.h"
#include "core/pyformat.h"
#include "render/image_io.h"
#include "shell/main_window.h"
#include "shell/output_location.h"
#include "shell/platform/font_lookup.h"
#include "shell/settings_deployment.h"

namespace kadrello::shell {
namespace fs = std::filesystem;
namespace {

// Set as the constructor's last step and cleared by the destructor, so app() gives null while the
// object is still being built.
TestBoxLayoutApp* currentApp = nullptr;
// The one entry of setting_dirs that has no folder behind it; chooseSizeSet() accepts it without
// looking at the disk.
const QString kManualSizeSet = QStringLiteral("手動設定");

// A function-local static exists from its first use, so a factory can be installed even from
// another file's static initialiser. It starts empty, which makes build() use the placeholder.
TestBoxLayoutApp::RootFactory& rootFactory()
{
    static TestBoxLayoutApp::RootFactory factory;
    return factory;
}

template <typename T, typename Signal>
void assignAndNotify(TestBoxLayoutApp* owner, T& member, const T& value, Signal changed)
{
    // Stopping on an equal value keeps two-way bindings from notifying each other endlessly. The
    // new value is stored before the signal goes out, so a slot that reads the property already
    // sees it.
    if (member == value)
        return;
    member = value;
    emit(owner->*changed)();
}

QString fromUtf8(const std::string& text)
{
    return QString::fromStdString(text);
}

// Until the window subsystem provides the central window object: an empty panel that adopts the
// restored options as its live ones, so that they are saved again at exit.
std::unique_ptr<QWidget> placeholderRoot(TestBoxLayoutApp& application)
{
    auto root = std::make_unique<QWidget>();
    root->setObjectName(QStringLiteral("RootWidget"));
    LiveOptions live;
    live.cut_param = application.cut_param;
    live.speedval = application.speedval;
    live.sharpval = application.sharpval;
    if (!application.cut_default_val.empty())
        live.default_val = application.cut_default_val;
    // The lambda holds a copy made now: later changes to the application's cut_param, speedval,
    // sharpval or cut_default_val do not reach the saved record through it.
    application.setLiveOptionsSource([live] { return live; });
    return root;
}

// Forwards the window's drops of local files to drop_file, one call per file. While drops are refused a
// hovering drag is told so, and a drop of which no item was taken is ignored: the drag source learns
// that nothing happened. A drop is only ever taken as a copy: the program reads the photographs, and a
// source that saw a move done would delete the originals.
class DropFilter : public QObject {
public:
    // The application is the QObject parent and deletes the filter with itself, so the reference
    // kept here stays valid for the filter's life.
    explicit DropFilter(TestBoxLayoutApp& application) : QObject(&application), application_(application) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both event types.
            auto* hover = static_cast<QDragMoveEvent*>(event);
            // A drag that carries no URLs is not answered here and goes on to the window's own
            // handling.
            if (!hover->mimeData()->hasUrls())
                return QObject::eventFilter(watched, event);
            answer(hover, application_.acceptsDrops());
            return true;
        }
        if (event->type() == QEvent::Drop) {
            auto* drop = static_cast<QDropEvent*>(event);
            const QPoint at = drop->position().toPoint();
            bool taken = false;
            if (drop->possibleActions() & Qt::CopyAction)
                for (const QUrl& url : drop->mimeData()->urls())
                    if (url.isLocalFile())
                        taken = application_.drop_file(url.toLocalFile(), at.x(), at.y()) || taken;
            answer(drop, taken);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Accepted as a copy, or ignored (also when the source offers no copy).
    static void answer(QDropEvent* event, bool accepted)
    {
        // The action is set to copy explicitly instead of accepting the proposed one, which may be
        // a move.
        if (accepted && (event->possibleActions() & Qt::CopyAction)) {
            event->setDropAction(Qt::CopyAction);
            event->accept();
        } else {
            event->setDropAction(Qt::IgnoreAction);
            event->ignore();
        }
    }

private:
    TestBoxLayoutApp& application_;
};

}  // namespace

const QStringList& fringeRemovalStrengths()
{
    // The chosen text itself is saved as "current_kyoudo" and compared with this list at the next
    // start. Changing an entry's wording therefore sends users who had saved it back to the first
    // entry.
    static const QStringList strengths = {"ﾆｼﾞﾐ除去無", "ﾆｼﾞﾐ除去弱", "ﾆｼﾞﾐ除去中", "ﾆｼﾞﾐ除去強", "ﾆｼﾞﾐ除去最強"};
    return strengths;
}

TestBoxLayoutApp* app()
{
    return currentApp;
}

void exit_handler()
{
    // The application object must still exist when this runs, so it has to be called before the
    // object's destruction.
    if (!currentApp)
        throw Error("no application object");
    currentApp->setting_save();
}

TestBoxLayoutApp::TestBoxLayoutApp(fs::path tmpPath, fs::path settingPath, fs::path resourcePath, int windowW,
                                   int windowH, std::optional<QPoint> position, QObject* parent)
    : QObject(parent)
{
    // The defaults go in first because restoreOptions() lays the saved values over them.
    for (const auto& [key, value] : defaultTempSizeSetting())
        tempSizeSetting_[fromUtf8(key)] = fromUtf8(value);
    font_path_ = fromUtf8(platform::japaneseFontPath());
    tmp_path = std::move(tmpPath);
    setting_path = std::move(settingPath);
    resource_path = std::move(resourcePath);
    window_w = windowW;
    window_h = windowH;
    window_ = createMainWindow(title, window_w, window_h, position);
    printWindowSize();
    // Device pixels per requested logical unit: a window asked for at 1200 and made 1200 wide on a
    // display with ratio 1.5 gives 1800 / 1200 = 1.5. windowGeometry() uses this value again at
    // exit.
    zoom = py::div(window_->width() * window_->devicePixelRatioF(), window_w);
    setting_file = setting_path / ".setting";
    // Quality "2" gives (2 - 1) * 500 + 2000 = 2500. This and sharpval are computed before
    // restoreOptions() so that saved numbers replace them.
    speedval = (image_quality_property_.toInt() - 1) * 500 + 2000;
    sharpval = sharp_val_property_.toDouble();
    restoreOptions();
    // Needs both output_dir and the output_dir_state property, so it follows restoreOptions().
    set_output_dir_print(fromUtf8(get_print_str_from_path(output_dir.toStdString())));
    listSizeSets();
    chooseSizeSet();
    guid_flag = true;
    opcty = 0.3;
    starting = 1;
    loadBackgrounds();
    // The restored background may have left the folder or been refused by loadBackgrounds(), so it
    // is checked once the list is filled. With no backgrounds at all the choice becomes empty.
    if (!back_list_kivy_.contains(current_back_))
        set_current_back(back_list_kivy_.isEmpty() ? QString() : back_list_kivy_.first());
    if (!fringeRemovalStrengths().contains(current_kyoudo_))
        set_current_kyoudo(fringeRemovalStrengths().first());
    registerDrops();
    // Comes last so that a constructor that throws leaves no pointer to a half-built object
    // behind.
    currentApp = this;
}

TestBoxLayoutApp::~TestBoxLayoutApp()
{
    // Destroying an instance that is not the registered one leaves the registration alone.
    if (currentApp == this)
        currentApp = nullptr;
}

void TestBoxLayoutApp::printWindowSize() const
{
    // Converted to device pixels and rounded, halves away from zero: 1001 wide at ratio 1.5 is
    // 1501.5 and prints as 1502.
    const auto widthPx = static_cast<std::int64_t>(std::lround(window_->width() * window_->devicePixelRatioF()));
    const auto heightPx = static_cast<std::int64_t>(std::lround(window_->height() * window_->devicePixelRatioF()));
    py::print({std::string("CURRENT Window.size VALUE IS "), widthPx, heightPx, std::int64_t{window_->y()},
               std::int64_t{window_->x()}, widthPx, heightPx});
}

void TestBoxLayoutApp::restoreOptions()
{
    // What the file lacks is treated in two ways: speed, sharpness, background and strength keep
    // what they held before, while the check states, the output folder and cut_default_val are set
    // to a default.
    const RestoredOptions saved = restoreOptionsFile(setting_file);
    setting = saved.setting;
    cut_param = saved.cutParam;
    if (saved.speedval)
        speedval = *saved.speedval;
    if (saved.sharpval) {
        sharpval = *saved.sharpval;
        set_sharp_val_property(fromUtf8(saved.sharpText));
    }
    cut_default_val = saved.cutDefaultVal.value_or(OrderedJson::object());
    set_force_trim_check_state(fromUtf8(saved.forceTrimCheckState.value_or("normal")));
    set_delbg_check_state(fromUtf8(saved.delbgCheckState.value_or("normal")));
    if (saved.currentBack)
        set_current_back(fromUtf8(*saved.currentBack));
    if (saved.currentKyoudo)
        set_current_kyoudo(fromUtf8(*saved.currentKyoudo));
    set_color_space_check_state(fromUtf8(saved.colorSpaceCheckState.value_or("normal")));
    set_output_dir_state(fromUtf8(saved.outputDirState.value_or("normal")));
    output_dir = fromUtf8(saved.outputDir.value_or(""));
    if (saved.tempSizeSetting) {
        // Merged in a copy and set once, so that keys the file lacks keep their defaults and
        // listeners get a single notification.
        QVariantMap merged = tempSizeSetting_;
        for (const auto& [key, value] : *saved.tempSizeSetting)
            merged[fromUtf8(key)] = fromUtf8(value);
        set_tempSizeSetting(merged);
    }
}

// In the file system's order, not sorted; a file there is listed like a folder. The root is the one
// the deployment filled (its name may be stored decomposed); a missing root lists nothing.
void TestBoxLayoutApp::listSizeSets()
{
    setting_dirs.clear();
    // The error_code overloads end the loop on a failure instead of throwing, so an unreadable
    // folder does not stop the start.
    std::error_code missing;
    for (fs::directory_iterator it(sizeSetRootFolder(setting_path), missing), end; !missing && it != end;
         it.increment(missing)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with('.'))
            setting_dirs.append(fromUtf8(name));
    }
    // Added whatever the folder holds, so setting_dirs is not empty afterwards and chooseSizeSet()
    // can call first() on it.
    setting_dirs.append(kManualSizeSet);
}

void TestBoxLayoutApp::chooseSizeSet()
{
    const fs::path root = sizeSetRootFolder(setting_path);
    const QString chosen = current_setting();
    // Tested before the name is joined to the root, because operator/ drops the left side when the
    // right one is an absolute path.
    const bool plainName = isPlainFolderName(chosen.toStdString());
    const bool stillThere = setting.contains("current_setting") &&
                            (chosen == kManualSizeSet || (plainName && fs::is_directory(root / chosen.toStdString())));
    if (stillThere)
        return;
    // A saved set whose folder is gone ends here. If the standard set's folder is missing too, the
    // first listed entry is taken, which is the manual one when no folder was found.
    set_current_setting(fs::is_directory(root / kFirstSizeSetName) ? QString::fromUtf8(kFirstSizeSetName)
                                                                   : setting_dirs.first());
}

QString TestBoxLayoutApp::current_setting() const
{
    // A missing entry and one that is not a string both read as an empty name, so a damaged
    // options file causes no exception here.
    const auto found = setting.find("current_setting");
    return found != setting.end() && found->is_string() ? fromUtf8(found->get<std::string>()) : QString();
}

void TestBoxLayoutApp::set_current_setting(const QString& name)
{
    // No signal is sent. The name lives inside `setting`, which optionsRecord() saves whole.
    setting["current_setting"] = name.toStdString();
}

// Only the headers are read here, so that large stock images cost the start neither time nor memory;
// the one chosen is decoded when a slot needs it. One whose header is refused is left out with a log
// line rather than stopping the start.
void TestBoxLayoutApp::loadBackgrounds()
{
    std::vector<std::string> files;
    std::error_code missing;
    for (fs::directory_iterator it(setting_path / "back_img", missing), end; !missing && it != end;
         it.increment(missing)) {
        const std::string name = it->path().filename().string();
        // The endings are compared with case, so "sky.JPG" is not listed.
        if (!name.starts_with('.') && (name.ends_with(".jpg") || name.ends_with(".png")) && it->is_regular_file())
            files.push_back(it->path().string());
    }
    // The directory gives no fixed order. Sorting settles the order of the choices, which
    // background the constructor falls back to, and which of two files with the same name counts
    // as the later.
    naturalSort(files);
    std::vector<render::StockFile> stock;
    for (const std::string& file : files) {
        const std::string fileName = fs::path(file).filename().string();
        // Cut at the first dot, not the last: "sky.blue.jpg" is offered as "sky", the same name as
        // "sky.png". The name cannot be empty, since files starting with a dot were passed over.
        stock.push_back({fileName.substr(0, fileName.find('.')), file});
    }
    QStringList names;
    for (const std::string& name : back_list_data.offer(stock))
        names.append(fromUtf8(name));
    set_back_list_kivy(names);
}

void TestBoxLayoutApp::registerDrops()
{
    // Without this Qt delivers no drag or drop events to the window and the filter would see none.
    window_->setAcceptDrops(true);
    window_->installEventFilter(new DropFilter(*this));
}

void TestBoxLayoutApp::setRootFactory(RootFactory factory)
{
    // Shared by the whole process and read when build() runs, so a factory set later has no effect
    // on a widget already built.
    rootFactory() = std::move(factory);
}

QWidget* TestBoxLayoutApp::build()
{
    std::unique_ptr<QWidget> created = rootFactory() ? rootFactory()(*this) : placeholderRoot(*this);
    // `root` is a QPointer and does not own the widget; it turns null by itself when the widget is
    // deleted.
    root = created.get();
    // A widget holds one layout at a time, and a new one is not installed while an old one is in
    // place. Deleting null is harmless on the first build.
    delete window_->layout();
    auto* layout = new QVBoxLayout(window_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // Ownership passes from the unique_ptr to the window, which becomes the widget's Qt parent
    // when the layout takes it in.
    layout->addWidget(created.release());
    return root;
}

int TestBoxLayoutApp::run()
{
    build();
    window_->show();
    return QApplication::exec();
}

void TestBoxLayoutApp::close_app()
{
    // quit() tells the event loop to end and returns, so the close below still runs.
    QCoreApplication::quit();
    window_->close();
}

std::string TestBoxLayoutApp::get_print_str_from_path(const std::string& path) const
{
    // The text depends on the output_dir_state property as well as on the path, so a change to
    // either calls for a new text.
    return outputLocationText(path, output_dir_state_.toStdString());
}

bool TestBoxLayoutApp::drop_file(const QString& file_path, int x, int y)
{
    return dropHandler_ && dropHandler_(file_path, x, y);
}

OrderedJson TestBoxLayoutApp::optionsRecord() const
{
    if (!liveOptions_)
        throw Error("the central window object holds no live options");
    // Asked once, so that all live values in the record come from the same moment. cut_param,
    // speedval and sharpval are taken from here and not from this object's public fields of those
    // names.
    const LiveOptions live = liveOptions_();
    OrderedJson record;
    record["param"] = live.cut_param;
    record["speedval"] = live.speedval;
    record["sharpval"] = live.sharpval;
    record["setting"] = setting;
    record["force_trim_check_state"] = force_trim_check_state_.toStdString();
    record["delbg_check_state"] = delbg_check_state_.toStdString();
    record["current_back"] = current_back_.toStdString();
    record["current_kyoudo"] = current_kyoudo_.toStdString();
    record["color_space_check_state"] = color_space_check_state_.toStdString();
    record["output_dir"] = output_dir.toStdString();
    record["output_dir_state"] = output_dir_state_.toStdString();
    OrderedJson sizeDialog = OrderedJson::object();
    // Walks the default keys, not the map's own: extra keys in the property are not saved, and a
    // key missing from it is written as an empty string.
    for (const auto& [key, unused] : defaultTempSizeSetting())
        sizeDialog[key] = tempSizeSetting_.value(fromUtf8(key)).toString().toStdString();
    record["tempSizeSetting"] = sizeDialog;
    record["cut_default_val"] = live.default_val.value_or(OrderedJson::object());
    return record;
}

WindowGeometry TestBoxLayoutApp::windowGeometry() const
{
    const double ratio = window_->devicePixelRatioF();
    // Width and height go in as device pixels, the unit `zoom` was computed from: 1200 at ratio
    // 1.5 is passed as 1800 together with a zoom of 1.5. The position is passed unscaled, y before
    // x.
    return geometryInLogicalUnits(window_->width() * ratio, window_->height() * ratio, zoom, window_->y(),
                                  window_->x());
}

void TestBoxLayoutApp::setting_save()
{
    // The record is complete before the file is opened for it, so when optionsRecord() throws for
    // want of live options neither file is touched.
    writeOptionsFile(setting_file, optionsRecord());
    writeWindowGeometry(setting_path / "window_size", windowGeometry());
}

void TestBoxLayoutApp::set_bgcolor(const QList<double>& value)
{
    assignAndNotify(this, bgcolor_, value, &TestBoxLayoutApp::bgcolorChanged);
}
void TestBoxLayoutApp::set_dpi_settings(const QStringList& value)
{
    assignAndNotify(this, dpi_settings_, value, &TestBoxLayoutApp::dpi_settingsChanged);
}
void TestBoxLayoutApp::set_dir_list_kivy(const QStringList& value)
{
    assignAndNotify(this, dir_list_kivy_, value, &TestBoxLayoutApp::dir_list_kivyChanged);
}
void TestBoxLayoutApp::set_back_list_kivy(const QStringList& value)
{
    assignAndNotify(this, back_list_kivy_, value, &TestBoxLayoutApp::back_list_kivyChanged);
}
void TestBoxLayoutApp::set_font_path(const QString& value)
{
    assignAndNotify(this, font_path_, value, &TestBoxLayoutApp::font_pathChanged);
}
void TestBoxLayoutApp::set_force_trim_check_state(const QString& value)
{
    assignAndNotify(this, force_trim_check_state_, value, &TestBoxLayoutApp::force_trim_check_stateChanged);
}
void TestBoxLayoutApp::set_delbg_check_state(const QString& value)
{
    assignAndNotify(this, delbg_check_state_, value, &TestBoxLayoutApp::delbg_check_stateChanged);
}
void TestBoxLayoutApp::set_color_space_check_state(const QString& value)
{
    assignAndNotify(this, color_space_check_state_, value, &TestBoxLayoutApp::color_space_check_stateChanged);
}
// Changes the state alone; output_dir_print keeps its old text until set_output_dir_print() is
// given a new one from get_print_str_from_path().
void TestBoxLayoutApp::set_output_dir_state(const QString& value)
{
    assignAndNotify(this, output_dir_state_, value, &TestBoxLayoutApp::output_dir_stateChanged);
}
void TestBoxLayoutApp::set_output_dir_print(const QString& value)
{
    assignAndNotify(this, output_dir_print_, value, &TestBoxLayoutApp::output_dir_printChanged);
}
void TestBoxLayoutApp::set_current_dtxt(const QString& value)
{
    assignAndNotify(this, current_dtxt_, value, &TestBoxLayoutApp::current_dtxtChanged);
}
// Takes names that are not in back_list_kivy as well; the check against that list is made in the
// constructor.
void TestBoxLayoutApp::set_current_back(const QString& value)
{
    assignAndNotify(this, current_back_, value, &TestBoxLayoutApp::current_backChanged);
}
void TestBoxLayoutApp::set_current_kyoudo(const QString& value)
{
    assignAndNotify(this, current_kyoudo_, value, &TestBoxLayoutApp::current_kyoudoChanged);
}
// Sets the text and leaves the number in sharpval as it is; a caller that changes one has to see
// to the other.
void TestBoxLayoutApp::set_sharp_val_property(const QString& value)
{
    assignAndNotify(this, sharp_val_property_, value, &TestBoxLayoutApp::sharp_val_propertyChanged);
}
// speedval is worked out from this text in the constructor and is not recomputed here.
void TestBoxLayoutApp::set_image_quality_property(const QString& value)
{
    assignAndNotify(this, image_quality_property_, value, &TestBoxLayoutApp::image_quality_propertyChanged);
}
// Replaces the whole map, so a caller changing one entry should start from a copy of the current
// one, as restoreOptions() does.
void TestBoxLayoutApp::set_tempSizeSetting(const QVariantMap& value)
{
    assignAndNotify(this, tempSizeSetting_, value, &TestBoxLayoutApp::tempSizeSettingChanged);
}

}  // namespace kadrello::shell
