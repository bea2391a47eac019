/*
 * Gathers what a batch run reads from the window and the application object into one value, then
 * hands that value to a task that decides whether the run may start. The reading half touches live
 * widgets, so it has to finish before the checking half begins. From there the snapshot and
 * services move into the task, and come back through the future together with any refusal.
 */
#include "window/batch/run_start.h"

#include <memory>

#include "batch/batch_worker.h"
#include "shell/app_object.h"
#include "window/ui/left_panel.h"
#include "window/ui/root_widget.h"
#include "window/ui/widgets.h"

namespace kadrello::window {
namespace {

// A QPointer turns null when its widget is destroyed, so a missing panel and a destroyed control
// both lead to the fallback. A live control with empty text yields the empty text, not the
// fallback.
std::string controlText(const QPointer<TextSpinner>& control, const std::string& fallback)
{
    return control ? control->text().toStdString() : fallback;
}

// The first entry with the built-in name wins; a list without one gets a freshly made entry, so
// the caller needs no case for "not found". Entries are dereferenced unchecked and must not be
// null.
sizes::OutputEntryPtr builtinEntryOf(const sizes::TrimingList& list)
{
    for (const sizes::OutputEntryPtr& entry : list)
        if (entry->name == sizes::kBuiltinSizeName)
            return entry;
    return sizes::makeSinglePhotoEntry(sizes::makeBuiltinPhotoSize(), {1.5, 2.0});
}

// The sheet page on screen, as the sheet preview last paged it; none before its first page.
batch::PageOnScreen pageOf(const RootWidget& root)
{
    // With kihon set the page stays at its default even if a paging record is still there.
    if (root.kihon || !root.buckup_for_cut_one)
        return {};
    const preview::PagingRecord& paging = *root.buckup_for_cut_one;
    return {static_cast<int>(paging.this_page_start_man), static_cast<int>(paging.another_person_cnt),
            static_cast<int>(paging.b_page_num)};
}

render::SlotRenderOptions backgroundOf(shell::TestBoxLayoutApp& app)
{
    render::SlotRenderOptions options;
    options.replaceBackground = app.delbg_check_state() == QLatin1String("down");
    // Decoded only when it is to be used: a stock image may be large.
    if (options.replaceBackground)
        options.background.image = app.back_list_data.image(app.current_back().toStdString()).clone();
    // The strength text is copied even when replacement is off; only the image depends on the
    // switch.
    options.background.strengthText = app.current_kyoudo().toStdString();
    return options;
}

}  // namespace

batch::RunSnapshot runSnapshotOf(const RootWidget& root, int mode)
{
    batch::RunSnapshot snapshot;
    shell::TestBoxLayoutApp& app = root.app();
    // A default record stands in when there is none, so the reads below need no check of their
    // own.
    const trim::CutParam param = root.cut_param.value_or(trim::CutParam{});
    snapshot.mode = mode;
    for (const auto& [label, folder] : root.dir_info) {
        // A folder without counters is still listed, with 0 as its file number.
        const trim::page_state* counters = root.cut_item.find(label);
        snapshot.folders.push_back({label, folder.dir_path, folder.files, counters ? counters->show_file_no : 0});
    }
    snapshot.currentDir = root.current_dir;

    const WidgetLeft2* panel = root.leftPanel();
    snapshot.dpiText = controlText(panel ? panel->dpi_setting : nullptr, param.dpi_setting);
    snapshot.photoNumText = controlText(panel ? panel->photo_num : nullptr, param.photo_num.value_or(""));
    snapshot.qrSelectText = controlText(panel ? panel->qr_select : nullptr, param.qr_select);
    snapshot.aiSelectText = controlText(panel ? panel->ai_select : nullptr, param.ai_select);

    snapshot.kihon = root.kihon;
    snapshot.printNames = param.fuku_chk1;
    snapshot.printFolder = param.fuku_chk2;
    snapshot.placeOnlyChecked = param.fuku_chk3;
    snapshot.isOrig = param.isOrig;
    snapshot.outputName = param.output;
    snapshot.tboxinfo = root.getTboxinfo();
    snapshot.builtinEntry = builtinEntryOf(root.trimingList());
    snapshot.textSetting = root.sizeCatalogue.text_setting;
    // Copies of the snapshot share this one table; being const and a copy, it does not follow
    // later edits in the window.
    snapshot.adjustments = std::make_shared<const AdjustmentStore>(param.param);
    if (mode == 1)
        snapshot.page = pageOf(root);

    snapshot.background = backgroundOf(app);
    // The slider wins, then the window's sharpval, then the application's: with a slider at 3 and
    // a sharpval of 5 the run gets 3.
    snapshot.sharpness = panel && panel->sharp_slider ? panel->sharp_slider->value() : root.sharpval.value_or(app.sharpval);
    snapshot.keepColourSpace = app.color_space_check_state() == QLatin1String("down");
    snapshot.outputToChosenRoot = app.output_dir_state() == QLatin1String("down");
    snapshot.chosenRoot = app.output_dir.toStdString();
    snapshot.tmpPath = app.tmp_path.string();
    snapshot.fontPath = app.font_path().toStdString();
    return snapshot;
}

std::future<CheckedStart> checkRunStart(batch::RunSnapshot snapshot, batch::RunServices services)
{
    // The async policy forces a separate thread, as the default could defer the work to whoever
    // calls get(). The returned future's destructor waits for the task, so a caller that drops it
    // blocks until the check ends.
    return std::async(std::launch::async, [snapshot = std::move(snapshot), services = std::move(services)]() mutable {
        CheckedStart checked{std::move(snapshot), std::move(services), std::nullopt};
        // The check runs on the members of the result itself, after the move, so whatever it
        // changes in them is returned too.
        checked.refusal = batch::runStartRefusal(checked.snapshot, checked.services);
        return checked;
    });
}

}  // namespace kadrello::window
