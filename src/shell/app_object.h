#pragma once
// The application object: holds the folders, the display scale, the options restored from
// ".setting", the size-set list and the background images, and the observable values the window
// binds to. Its build() makes the central widget; setting_save() writes the options and the window
// geometry when the process ends. One instance per process, reachable through app().
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "render/stock_backgrounds.h"
#include "shell/persisted_options.h"
#include "shell/startup_rules.h"

namespace kadrello::shell {

// The central window object's live values that are saved at exit.
struct LiveOptions {
    OrderedJson cut_param = OrderedJson::object();
    std::int64_t speedval = 2500;
    double sharpval = 0.1;
    std::optional<OrderedJson> default_val;  // absent: saved as an empty dictionary
};

class TestBoxLayoutApp : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<double> bgcolor READ bgcolor WRITE set_bgcolor NOTIFY bgcolorChanged)
    Q_PROPERTY(QStringList dpi_settings READ dpi_settings WRITE set_dpi_settings NOTIFY dpi_settingsChanged)
    Q_PROPERTY(QStringList dir_list_kivy READ dir_list_kivy WRITE set_dir_list_kivy NOTIFY dir_list_kivyChanged)
    Q_PROPERTY(QStringList back_list_kivy READ back_list_kivy WRITE set_back_list_kivy NOTIFY back_list_kivyChanged)
    Q_PROPERTY(QString font_path READ font_path WRITE set_font_path NOTIFY font_pathChanged)
    Q_PROPERTY(QString force_trim_check_state READ force_trim_check_state WRITE set_force_trim_check_state NOTIFY
                   force_trim_check_stateChanged)
    Q_PROPERTY(QString delbg_check_state READ delbg_check_state WRITE set_delbg_check_state NOTIFY
                   delbg_check_stateChanged)
    Q_PROPERTY(QString color_space_check_state READ color_space_check_state WRITE set_color_space_check_state
                   NOTIFY color_space_check_stateChanged)
    Q_PROPERTY(QString output_dir_state READ output_dir_state WRITE set_output_dir_state NOTIFY
                   output_dir_stateChanged)
    Q_PROPERTY(QString output_dir_print READ output_dir_print WRITE set_output_dir_print NOTIFY
                   output_dir_printChanged)
    Q_PROPERTY(QString current_dtxt READ current_dtxt WRITE set_current_dtxt NOTIFY current_dtxtChanged)
    Q_PROPERTY(QString current_back READ current_back WRITE set_current_back NOTIFY current_backChanged)
    Q_PROPERTY(QString current_kyoudo READ current_kyoudo WRITE set_current_kyoudo NOTIFY current_kyoudoChanged)
    Q_PROPERTY(QString sharp_val_property READ sharp_val_property WRITE set_sharp_val_property NOTIFY
                   sharp_val_propertyChanged)
    Q_PROPERTY(QString image_quality_property READ image_quality_property WRITE set_image_quality_property NOTIFY
                   image_quality_propertyChanged)
    Q_PROPERTY(QVariantMap tempSizeSetting READ tempSizeSetting WRITE set_tempSizeSetting NOTIFY
                   tempSizeSettingChanged)

public:
    // Makes the window (not shown yet) at window_w × window_h logical units, at `position` when the
    // start-up restored one, and restores the persisted options.
    TestBoxLayoutApp(std::filesystem::path tmp_path, std::filesystem::path setting_path,
                     std::filesystem::path resource_path, int window_w, int window_h,
                     std::optional<QPoint> position = std::nullopt, QObject* parent = nullptr);
    ~TestBoxLayoutApp() override;

    // Creates the central widget, stores it in `root` and puts it into the window.
    QWidget* build();
    // build(), shows the window and runs the event loop until the window closes.
    int run();
    // Stops the event loop and closes the window.
    void close_app();

    std::string get_print_str_from_path(const std::string& path) const;
    // Writes ".setting", then "window_size". Throws when there is nothing live to save or a write
    // fails; a failure leaves the later file untouched.
    void setting_save();
    // The window's file-drop event, handed to the drop handler. False when the handler refused the item
    // (or there is none), so that the window can tell the drag source.
    bool drop_file(const QString& file_path, int x, int y);

    // Hooks for the window subsystem: what build() creates, where the live options come from, and
    // who takes dropped files.
    using RootFactory = std::function<std::unique_ptr<QWidget>(TestBoxLayoutApp&)>;
    static void setRootFactory(RootFactory factory);
    void setLiveOptionsSource(std::function<LiveOptions()> source) { liveOptions_ = std::move(source); }
    void setDropHandler(std::function<bool(const QString&, int, int)> handler) { dropHandler_ = std::move(handler); }
    // Whether a drop would be refused now; asked while a drag hovers over the window, so that the drag
    // source shows and reports a refused drop as refused.
    void setDropRefusal(std::function<bool()> refusing) { dropRefusal_ = std::move(refusing); }
    bool acceptsDrops() const { return dropHandler_ && !(dropRefusal_ && dropRefusal_()); }

    QWidget* window() const { return window_.get(); }
    // The record that setting_save writes, built from the live values.
    OrderedJson optionsRecord() const;
    // The window record that setting_save writes.
    WindowGeometry windowGeometry() const;

    // current_setting of `setting`: the chosen size set.
    QString current_setting() const;
    void set_current_setting(const QString& name);

    // Plain attributes.
    QString title = QStringLiteral("カドレロ");
    std::filesystem::path tmp_path, setting_path, resource_path;
    int window_w = 0, window_h = 0;
    double zoom = 1.0;
    std::filesystem::path setting_file;
    QString output_dir;
    std::map<QString, OrderedJson> dir_list;
    std::int64_t speedval = 2500;
    double sharpval = 0.1;
    OrderedJson setting = OrderedJson::object();
    OrderedJson cut_param = OrderedJson::object();
    OrderedJson cut_default_val = OrderedJson::object();
    QStringList setting_dirs;
    bool guid_flag = true;
    double opcty = 0.3;
    int starting = 1;
    render::StockBackgrounds back_list_data;  // the stock backgrounds offered, by name
    QPointer<QWidget> root;

    // Observable properties: a setter notifies only when the value changes.
    QList<double> bgcolor() const { return bgcolor_; }
    void set_bgcolor(const QList<double>& value);
    QStringList dpi_settings() const { return dpi_settings_; }
    void set_dpi_settings(const QStringList& value);
    QStringList dir_list_kivy() const { return dir_list_kivy_; }
    void set_dir_list_kivy(const QStringList& value);
    QStringList back_list_kivy() const { return back_list_kivy_; }
    void set_back_list_kivy(const QStringList& value);
    QString font_path() const { return font_path_; }
    void set_font_path(const QString& value);
    QString force_trim_check_state() const { return force_trim_check_state_; }
    void set_force_trim_check_state(const QString& value);
    QString delbg_check_state() const { return delbg_check_state_; }
    void set_delbg_check_state(const QString& value);
    QString color_space_check_state() const { return color_space_check_state_; }
    void set_color_space_check_state(const QString& value);
    QString output_dir_state() const { return output_dir_state_; }
    void set_output_dir_state(const QString& value);
    QString output_dir_print() const { return output_dir_print_; }
    void set_output_dir_print(const QString& value);
    QString current_dtxt() const { return current_dtxt_; }
    void set_current_dtxt(const QString& value);
    QString current_back() const { return current_back_; }
    void set_current_back(const QString& value);
    QString current_kyoudo() const { return current_kyoudo_; }
    void set_current_kyoudo(const QString& value);
    QString sharp_val_property() const { return sharp_val_property_; }
    void set_sharp_val_property(const QString& value);
    QString image_quality_property() const { return image_quality_property_; }
    void set_image_quality_property(const QString& value);
    QVariantMap tempSizeSetting() const { return tempSizeSetting_; }
    void set_tempSizeSetting(const QVariantMap& value);

signals:
    void bgcolorChanged();
    void dpi_settingsChanged();
    void dir_list_kivyChanged();
    void back_list_kivyChanged();
    void font_pathChanged();
    void force_trim_check_stateChanged();
    void delbg_check_stateChanged();
    void color_space_check_stateChanged();
    void output_dir_stateChanged();
    void output_dir_printChanged();
    void current_dtxtChanged();
    void current_backChanged();
    void current_kyoudoChanged();
    void sharp_val_propertyChanged();
    void image_quality_propertyChanged();
    void tempSizeSettingChanged();

private:
    void printWindowSize() const;
    void restoreOptions();
    void listSizeSets();
    void chooseSizeSet();
    void loadBackgrounds();
    void registerDrops();

    std::unique_ptr<QWidget> window_;
    std::function<LiveOptions()> liveOptions_;
    std::function<bool(const QString&, int, int)> dropHandler_;
    std::function<bool()> dropRefusal_;

    QList<double> bgcolor_{0.95, 0.95, 0.95};
    QStringList dpi_settings_, dir_list_kivy_, back_list_kivy_;
    QString font_path_;
    QString force_trim_check_state_ = "normal", delbg_check_state_ = "normal", color_space_check_state_ = "normal",
            output_dir_state_ = "normal";
    QString output_dir_print_, current_dtxt_ = "-----", current_back_, current_kyoudo_;
    QString sharp_val_property_ = "0.1", image_quality_property_ = "2";
    QVariantMap tempSizeSetting_;
};

// The application object of this process; null before construction and after destruction.
TestBoxLayoutApp* app();

// What the start-up registers to run at exit: saves the options and the window geometry.
void exit_handler();

// The fringe-removal strengths, weakest first.
const QStringList& fringeRemovalStrengths();

}  // namespace kadrello::shell
