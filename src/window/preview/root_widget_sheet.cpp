// RootWidget's sheet page preview: the options snapshot the loader gets, the loader thread, and the
// poller that puts the newest page of this screen on the preview panel or announces a photograph
// without a face.
#include "batch/run_models.h"
#include "core/pyformat.h"
#include "preview/preview_text.h"
#include "window/preview/preview_panel.h"
#include "shell/app_object.h"
#include "sizes/output_selection.h"
#include "window/ui/left_panel.h"
#include "window/ui/qt_text.h"
#include "window/ui/result_poller.h"
#include "window/ui/right_panels.h"
#include "window/ui/root_widget.h"
#include "window/ui/widgets.h"

namespace kadrello::window {
namespace {

preview::SheetPageRequest sheetPageRequest(RootWidget& root)
{
    const trim::CutParam& options = *root.cut_param;
    const trim::dir_entry& folder = root.dir_info[root.current_dir];
    preview::SheetPageRequest request;
    request.generation = root.generation;
    request.dirPath = folder.dir_path;
    request.files = folder.files;
    request.page = root.cut_item[root.current_dir].show_page_no;
    request.entry = root.trimingSize;
    std::tie(request.perPerson, request.perSheet) =
        sizes::get_person_num(root.trimingList(), options.output, options.photo_num);
    request.printNames = options.fuku_chk1;
    request.printFolder = options.fuku_chk2;
    request.placeOnly = options.fuku_chk3;
    if (const auto found = options.param.find(root.current_dir); found != options.param.end())
        request.adjustments = found->second;
    request.showImgH = root.showImg_h;
    request.sharpness = root.sharpval.value_or(0);
    request.fontPath = root.app().font_path().toStdString();
    request.render = previewRenderOptions(root);
    request.render.moving = false;
    request.render.onRenderWhileMoving = {};
    request.search.orientationText = options.seido_select;
    request.search.mode = root.mode();
    request.search.speedval = root.speedval ? std::optional<int>(static_cast<int>(*root.speedval)) : std::nullopt;
    request.forceTrim = root.app().force_trim_check_state() == QLatin1String("down");
    return request;
}

// The run of the page on screen is offered only while that page could be composed.
void setOnePhotographRunEnabled(const RootWidget& root, bool enabled)
{
    if (WidgetLeft2* panel = root.leftPanel(); panel && panel->saveBtn_one)
        panel->saveBtn_one->setEnabled(enabled);
}

}  // namespace

void RootWidget::startSheetLoader()
{
    loadFukusuImgs_finish_flag = false;
    if (current_dir.empty() || !cut_param || !services_.loadSheetPage)
        return;
    preview::SheetPageRequest request = sheetPageRequest(*this);
    // Known before any photograph is read, so that a run of the page on screen finds it at once.
    buckup_for_cut_one = preview::pagingFor(request.perPerson, request.perSheet, request.page);
    // A check-box change starts a second load on the same screen: loads are numbered on their own, so
    // that only the newest one's page is shown.
    const std::uint64_t loadNo = ++sheetLoadNo_;
    sheetLoads_.start(loadNo, [load = services_.loadSheetPage, request = std::move(request)] { return load(request); });
    const std::uint64_t screen = generation;
    startResultPoller(clock(), "ChechloadFukusuImgs", [this, screen, loadNo, folder = current_dir](UiClock::EventId poller) {
        ChechloadFukusuImgs(screen, loadNo, poller, folder);
    });
}

void RootWidget::ChechloadFukusuImgs(std::uint64_t screen, std::uint64_t loadNo, UiClock::EventId poller,
                                     const std::string& folderLabel)
{
    std::optional<preview::LoadOutcome<preview::SheetPageResult>> outcome =
        takeResult(clock(), poller, screen != generation || loadNo != sheetLoadNo_, sheetLoads_, loadNo);
    if (!outcome)
        return;
    loadFukusuImgs_finish_flag = true;
    if (!outcome->value) {
        // An unreadable photograph or template: said in the log and on the panel, where the loading
        // picture would otherwise turn for good.
        py::print({std::string("loadFukusuImgs failed:"), outcome->failure});
        const auto model = batch::modelFailureOf(outcome->error);
        if (auto* panel = qobject_cast<WidgetRight1*>(rightPanel()))
            panel->showUnreadable(qs(model ? preview::unusableModelPanelMessage(model->file) : preview::unreadablePageMessage()));
        setOnePhotographRunEnabled(*this, false);  // a run of it could only fail on the same file
        if (model)
            showModelRefusalBox(*model);
        return;
    }
    setOnePhotographRunEnabled(*this, true);
    const preview::SheetPageResult& result = *outcome->value;
    if (result.noFaceFile) {
        // The shown folder may have been switched since the load began (the rebuild follows a paint
        // later): the photograph belongs to the folder the page was made of.
        noface_files[folderLabel].push_back(*result.noFaceFile);
        kaonashi = 1;
        openKaonashiNotice(*result.noFaceFile);
        return;
    }
    kaonashi = 0;
    setAspecrt = result.aspect;
    setImg();
    showOnPreview(*this, result.page);
}

}  // namespace kadrello::window
