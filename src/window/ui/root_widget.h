#pragma once
// RootWidget: the central window object. It holds the frame (menu strip `mbox`, left box `leftbox`,
// right box `rightbox`), the working state that the subsystems share, and the methods the controls call
// by name. Behaviour lives in the subsystem folders: each RootWidget method is a thin adapter that
// gathers the state below and calls a Qt-free function of its subsystem, and each group of methods is
// defined in the window's folder of that feature:
//
//   src/window/ui/root_widget.cpp               construction, frame, keyboard binding point
//   src/window/ui/root_widget_rebuild.cpp       on_mode and the deferred initialisers
//   src/window/ui/root_widget_options.cpp       option handlers of the left panel
//   src/window/sizes/root_widget_sizes.cpp      size tables, settings-failure popups, size handlers
//   src/window/drop/root_widget_drop.cpp        dropped folders and files
//   src/window/preview/root_widget_preview.cpp  preview loaders' hand-over, sliders, navigation
//   src/window/preview/root_widget_keys.cpp     keys and the on-screen pad
//   src/window/preview/root_widget_mouse.cpp    wheel and drags on the preview
//   src/window/batch/root_widget_batch.cpp      the batch run
//
// Threads: every member is read and written on the user-interface thread only. A loader or a run gets a
// copy of what it needs (face::LoaderOptions, trim::CutParam, trim::FolderSet) with the screen generation
// number, and hands its result back as a value; a result whose generation is not `generation` any more
// is dropped, so a loader started before a rebuild cannot change the rebuilt screen.
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/trim_state.h"
#include "face/photo_loader.h"
#include "preview/latest_loads.h"
#include "preview/mouse_adjust.h"
#include "preview/sheet_page.h"
#include "render/end_of_move.h"
#include "render/sheet_composer.h"
#include "sizes/size_loader.h"
#include "sizes/size_records.h"
#include "window/ui/modal_view.h"
#include "window/ui_clock.h"

class QTimer;

namespace kadrello::shell {
class TestBoxLayoutApp;
}
namespace kadrello::batch {
struct RunServices;
struct ModelFailure;
class ModelTrialsAhead;
}

namespace kadrello::window {

class MenuButton;
class WidgetLeft2;
struct CutRun;

// What the window reaches outside the process; tests replace these.
struct RootServices {
    // Shows a folder in the file manager (the settings folder after a failed size load, the output
    // folders after a run); false when the desktop could not show it.
    std::function<bool(const std::filesystem::path&)> openFolder;
    // Sends an error report; true asks for the options file to be removed once it is accepted.
    std::function<void(const std::string& message, bool deleteSetting)> sendErrorReport;
    // A modal folder chooser: title and starting folder; an empty text when cancelled.
    std::function<QString(const QString& title, const QString& startFolder)> chooseFolder;
    // The body of the single-photograph preview loader (runs on a worker thread).
    std::function<face::LoadedPhoto(const face::LoaderOptions&)> loadPreviewPhoto;
    // Wall-clock seconds for the end-of-move rule; empty: the system clock.
    std::function<double()> wallClock;
    // The body of the sheet page loader (runs on a worker thread).
    std::function<preview::SheetPageResult(const preview::SheetPageRequest&)> loadSheetPage;
    // Forgets every face found so far (at a drop): searches still running cannot refill the caches.
    std::function<void()> clearFaceCaches;
    // Batch run: the services a run over the folders of `options` works with, and the error box
    // (modal: returns when the operator has closed it).
    std::function<batch::RunServices(const face::LoaderOptions& options)> runServices;
    std::function<void(const QString& title, const QString& message)> showError;
};
// The real services: the platform's file manager and folder chooser, the error report, the face loader.
RootServices defaultRootServices();

class RootWidget : public QWidget {
    Q_OBJECT
public:
    RootWidget(shell::TestBoxLayoutApp& app, RootServices services = defaultRootServices(),
               QWidget* parent = nullptr);
    ~RootWidget() override;

    // ---- Observable properties -------------------------------------------------------------------
    // Screen number: 2 is the trimming screen. Setting a new value runs on_mode; the same value does
    // nothing. 0 until construction ends, and for good when construction stopped at the size tables.
    int mode() const { return mode_; }
    void setMode(int mode);
    // The selected output is a basic size (one photograph per print); false for a sheet. Set by on_mode.
    bool kihon = false;

    // ---- Frame ---------------------------------------------------------------------------------
    QWidget* mbox = nullptr;
    QWidget* leftbox = nullptr;
    QWidget* rightbox = nullptr;
    MenuButton* menuButton = nullptr;
    // The only child of leftbox / rightbox (null while the box is empty).
    WidgetLeft2* leftPanel() const;
    QWidget* leftPanelWidget() const;
    QWidget* rightPanel() const;
    // A control of the left or right panel by its id.
    template <typename T = QWidget>
    T* leftId(const char* id) const;
    template <typename T = QWidget>
    T* rightId(const char* id) const;

    // ---- State made by the constructor -------------------------------------------------------------
    trim::FolderSet dir_info;              // the folder set: label → folder (replaced at each drop)
    std::optional<trim::CutParam> cut_param;  // the options record; none until the first rebuild makes one
    trim::PageStates cut_item;             // per folder label: photo and page counters
    std::string current_dir;               // label of the folder shown; "" while none is loaded
    int showImg_h = 800;                   // preview canvas height in pixels
    trim::FacelessFiles noface_files;      // per folder label: photographs without a face
    std::map<char, int> taiouList;         // digit values of the name-plate text encoding
    int showImg_w = 600;                   // preview canvas width: int(showImg_h / 4 × 3)
    std::set<std::string> pressed_keys;    // keys and pad buttons held down
    UiClock::EventId keyLoop = 0;          // the key-repeat timer (keydownMove); 0 while none runs
    preview::DragState drag;               // the mouse drag on the preview in progress
    bool keyboardBound = false;            // key_down receives the window's key presses (releases always)
    std::string e_mess;                    // message of the last failed size load
    std::optional<std::int64_t> speedval;  // live output quality (2000, 2500, 3000); none if stopped early
    std::optional<double> sharpval;        // live sharpening strength (0 to 0.25)
    std::optional<int> ai_notice_show;     // present: the automatic-choice notice is not shown again
    std::optional<PhotoParams> default_val;  // per basic size: default adjustment of new records

    // Print sizes of the chosen size set (getCSVInfo): trimingList, text_setting, dpi_setting_org.
    sizes::SizeCatalogue sizeCatalogue;
    const sizes::TrimingList& trimingList() const { return sizeCatalogue.trimingList; }
    const std::vector<std::string>& dpi_setting_org() const { return sizeCatalogue.dpi_setting_org; }

    // ---- State of each rebuild ------------------------------------------------------------------------
    int startOkCnt = 0;                    // gate: option and adjustment handlers act from 3 on
    sizes::OutputEntryPtr trimingSize;     // the selected output entry
    bool cutting_now = false;              // a batch run is in progress
    bool is_moving = false, is_mouth_down = false, is_key_down = false, is_loop_check_start = false;
    bool cutpage_is_init_finished = false; // the single-photograph loader of this screen has finished
    bool shownPhotoUnreadable = false;     // ... and could not read the shown photograph
    int kaonashi = 0;                      // the previewed photograph has no face
    bool loadFukusuImgs_finish_flag = false;
    std::uint64_t generation = 0;          // screen generation: raised by every rebuild
    bool on_change_dir_first_flag = false; // the next preview-folder change comes from a drop

    // ---- State of the handlers -------------------------------------------------------------------------
    std::optional<bool> change_running;       // an output-folder change is under way
    QPointer<ModalView> select_dir_popup;     // the note shown while the folder chooser is open
    QPointer<ModalView> noticePopup;          // the automatic-choice notice
    struct ReturnPoint {
        std::string current_setting;  // size set before "手動設定" was chosen
        std::string current_size;     // output entry selected then
    };
    std::optional<ReturnPoint> pre_setting;   // where cancelling the manual-size dialog returns to
    bool setSizeFlag = false;                 // marker: the next photos-per-person change is ignored
    trim::FolderSet dir_list;                 // folders and files of the drop being taken in

    // The one popup that code closes again (busy popup, run progress); empty when none is open.
    ModalSlot LoadingPopup;
    UiClock& clock() { return *clock_; }
    shell::TestBoxLayoutApp& app() const { return app_; }
    RootServices& services() { return services_; }

    // ---- Construction and the size tables (src/window/sizes) ----------------------------------------
    sizes::SizeLoadResult getCSVInfo();
    void Open_crash_csv_popup();
    void Open_crash_dpi_popup();
    void Open_souteigaiPopup_popup();
    void openSettingPath();
    sizes::OutputEntryPtr getTboxinfo(int mode = 0) const;
    std::int64_t calcPage() const;
    void changeSpinnerToButton();

    // ---- Rebuild and deferred initialisers (src/window/ui/root_widget_rebuild.cpp) ---------------
    void on_mode();
    void CloseLoading();
    void setSpinnerOption();
    void setFirstVal();
    void setOutputsize_and_photo_num();
    void fuku_chk_set();
    void set_slider();
    void set_qr_and_ai();
    // Opens a busy popup with `text` whose opening runs on_mode (drop, apply-to-all, folder switch).
    void openBusyPopup(const QString& text);

    // ---- Preview loaders (src/window/ui/root_widget_loader.cpp) ------------------------------------
    // The single-photograph loader of this screen: a copy of the options it reads, the generation tag.
    face::LoaderOptions previewLoaderOptions() const;
    // The 0.05 s poller of the loader started by rebuild `screen` (event `poller` of the clock) for the
    // photograph `fileName`.
    void ChechloadTrimingOrgImg(std::uint64_t screen, UiClock::EventId poller, const std::string& fileName);
    // The preview's state for a photograph the loader could not read: its name said on the panel, the
    // adjustment controls inert.
    void showUnreadablePhoto(const std::string& fileName);
    // The model file `failure` names failed at the shown photograph: the refusal box, once for each
    // file and reason while the program runs (a refused file is not tried again until it changes), and
    // the same words on the panel, the adjustment controls inert.
    void showModelRefusal(const batch::ModelFailure& failure);
    // The refusal box alone, once for each file and reason (a sheet page's load names the file itself).
    void showModelRefusalBox(const batch::ModelFailure& failure);
    std::set<std::string> shownModelRefusals;
    // Hand-over of a finished preview load of the current screen: the render is scheduled, or the
    // no-face notice opens (src/window/preview).
    void previewPhotoLoaded(const face::LoadedPhoto& photo);
    // Renders the shown photograph into cutImg (a clock callback; pending duplicates are dropped).
    void make_cut_img();
    // The sheet page loader of a multi-photo sheet and its 0.05 s poller (src/window/preview).
    void startSheetLoader();
    // The last preview load handed over for this screen.
    std::optional<face::LoadedPhoto> loadedPhoto;

    // ---- Dropped folders and files (src/window/drop/root_widget_drop.cpp) ---------------------------
    // One dropped item (the window's file-drop event); the finish runs once on the next tick.
    // False when the drop is refused (the window then tells the drag source so).
    bool drop_file(const QString& path);
    void add_dir_finish();
    // A drop is refused while a run or any popup is open.
    bool dropRefused() const;

    // ---- Handlers bound by the panels ------------------------------------------------------------------
    // Options of the left panel.
    void on_chenge_force_trim(QWidget* box);
    void on_chenge_delbg(QWidget* box);
    void on_chenge_color_space(QWidget* box);
    void on_chenge_force_trim_mess(QWidget* button);
    void on_chenge_delbg_mess(QWidget* button);
    void on_chenge_color_space_mess(QWidget* button);
    void on_chenge_output_dir_path(QWidget* box);
    void on_chenge_output_dir_mess(QWidget* button);
    void on_change_back_color(QWidget* spinner);
    void on_change_kyoudo(QWidget* spinner);
    void on_chenge_chk(QWidget* box, const QString& chkid);
    void on_press_checkbtn(QWidget* button, QWidget* box);
    void dpi_setting_select_change(QWidget* spinner);
    void on_ai_select(QWidget* spinner);
    void qr_select(QWidget* spinner);
    void seido_select(QWidget* spinner);
    // Print sizes.
    void on_setting_set_change(QWidget* spinner);
    void on_output_change(QWidget* spinner);
    void photo_num_select_change(QWidget* spinner);
    void show_setSizeModle();
    void on_change_unit_spinner(QWidget* spinner);
    void registTmpSize();
    void cancelTmpSize();
    void prepareVal();
    static std::string zenkaku_to_hankaku(const std::string& text);
    void select_dir();
    void closeNotice(int answer);
    // Tells the operator, in a message box with the address to open by hand, that a manual-page button
    // found no web browser.
    void sayPageNotShown(const QString& address);
    // Preview and adjustment (src/window/preview).
    // Asks for a new render of a basic size's preview once its photograph is loaded.
    void on_cut_param();
    // Gives the preview frame the aspect of `setAspecrt`.
    void setImg();
    // The poller of the sheet page load `loadNo` of folder `folderLabel`, started by rebuild `screen`.
    void ChechloadFukusuImgs(std::uint64_t screen, std::uint64_t loadNo, UiClock::EventId poller,
                             const std::string& folderLabel);
    // The paging values of the sheet page shown (a run of the page on screen reads them).
    std::optional<preview::PagingRecord> buckup_for_cut_one;
    // The no-face notice naming `fileName`, and its OK button (dismisses it and rebuilds the screen).
    void openKaonashiNotice(const std::string& fileName);
    void closeKaonashi();
    // The end-of-move check (every 0.075 s while a movement is under way): once the preview has been
    // still for 0.2 s with no button or key held, one full-quality render.
    void move_end_chec();
    render::EndOfMoveTimer& endOfMove();
    std::optional<std::string> org_text;           // the preview-folder text handled last
    render::FrameAspect setAspecrt;                // size in cm of the output shown
    QPointer<ModalView> kaonashi_pop;              // the no-face notice opened last
    void setPnum();
    void change_slider_val(QWidget* slider);
    void reset_pos();
    void setpos_all_imgs();
    void on_change_dir(QWidget* spinner);
    void back_press(QWidget* button);
    void back_release(QWidget* button = nullptr);
    void next_press(QWidget* button);
    void next_release(QWidget* button = nullptr);
    void nbutm_press(QWidget* button);
    void nbutm_press_up(QWidget* button);
    // Every mouse event that reaches the preview panel; the handlers test whether it lies on cutImg.
    void imgOn_down(QWidget* image, QMouseEvent* event);
    void imgOn_move(QWidget* image, QMouseEvent* event);
    void imgOn_up(QWidget* image, QMouseEvent* event);
    // Keys of the window (not those typed into a text field). Key names as the preview code uses them.
    void key_down(QKeyEvent* event);
    void key_up(QKeyEvent* event);
    // One beat of the key repeat (every 0.05 s while a key or pad button is held).
    void keydownMove();
    // The keyboard was taken away: presses no longer reach key_down, releases still reach key_up.
    void _keyboard_closed();
    // The window lost the keyboard focus: its releases will not come, so the held keys are let go.
    void releaseHeldKeys();
    // A wheel turn on the preview panel: each whole notch is a press and release of a scroll button.
    void imgOn_wheel(QWidget* image, QWheelEvent* event);
    // Batch run (src/window/batch): start from the two cut buttons, cancel, the 0.05 s poller, the end
    // box's two buttons. `cutRun` is the run in progress or ended (its worker, copies and poller); null when
    // none has started since the last close.
    void cutStart(int mode);
    void cutDo_cancel();
    void ChechCutProcess();
    void openFolder();
    void closeCutModle();
    std::shared_ptr<CutRun> cutRun;
    // The program's window tries the studio's model files from its start on, so that a run's check
    // rarely waits for a trial.
    void tryModelsAhead();
    std::unique_ptr<batch::ModelTrialsAhead> modelTrialsAhead_;
    // Names, in one message box, the folders the desktop could not show, so the operator can find them.
    void sayFoldersNotShown(const std::vector<std::filesystem::path>& folders);

signals:
    // Emitted at the end of every on_mode that built the screen (tests and later subsystems hook here).
    void rebuilt();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Keys and mouse on the preview (src/window/preview/root_widget_keys.cpp, root_widget_mouse.cpp).
    bool keyScreenOpen() const;
    void startKeyRepeat();
    void stopKeyRepeat();
    void setAdjustSlidersFromRecord();
    bool mouseGateOpen() const;
    void touchDown(QWidget* image, QPointF globalPos, Qt::MouseButton button, int scroll);
    void touchUp();
    void followMouseButtons(QObject* watched, QEvent* event);
    void holdRelease(const QKeyEvent& key);
    bool cancelsHeldRelease(const QKeyEvent& press);
    void flushHeldRelease();
    preview::WheelNotches wheelNotches_;
    std::unique_ptr<QKeyEvent> heldRelease_;  // a release that may be the first half of a repeat
    QTimer* releaseTimer_ = nullptr;

    void buildFrame();
    void layoutFrame();
    void bindKeyboard();
    void adoptRestoredOptions();
    void scheduleSizeFailurePopup(const sizes::SizeLoadResult& failure);
    void showSettingsFailure(const QString& title, const QString& message);
    void paintMenu();
    void fillLeftPanelLists();
    void startPreviewLoader();
    // Gated handlers act only from the third initialiser on, on the trimming screen.
    bool gateOpen() const { return startOkCnt >= 3 && mode_ == 2; }
    // The shown photograph's adjustment for the selected output, made when missing.
    PhotoParam& shownAdjustment();

    shell::TestBoxLayoutApp& app_;
    RootServices services_;
    std::vector<std::string> resolutionsRead_;  // "dpi.txt" is read once per window
    UiClock* clock_;
    int mode_ = 0;
    std::uint64_t sheetLoadNo_ = 0;  // raised by every start of the sheet page loader
    std::unique_ptr<render::EndOfMoveTimer> endOfMove_;  // made at the first movement
    // Declared last: their threads are joined before the rest of the window goes.
    preview::LatestLoads<face::LoadedPhoto> previewLoads_;
    preview::LatestLoads<preview::SheetPageResult> sheetLoads_;
};

template <typename T>
T* RootWidget::leftId(const char* id) const
{
    QWidget* panel = leftPanelWidget();
    return panel ? panel->findChild<T*>(QString::fromLatin1(id)) : nullptr;
}

template <typename T>
T* RootWidget::rightId(const char* id) const
{
    QWidget* panel = rightPanel();
    return panel ? panel->findChild<T*>(QString::fromLatin1(id)) : nullptr;
}

}  // namespace kadrello::window
