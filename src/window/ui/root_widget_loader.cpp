// The single-photograph preview loader of a rebuild: a worker thread that runs the face loader on a copy
// of the options, and a 0.05 s poller on the user-interface thread that takes the result of its own
// rebuild only.
#include <cstdio>

#include "batch/run_models.h"
#include "core/pyformat.h"
#include "shell/app_object.h"
#include "window/ui/result_poller.h"
#include "window/ui/root_widget.h"

namespace kadrello::window {

face::LoaderOptions RootWidget::previewLoaderOptions() const
{
    face::LoaderOptions options;
    options.generation = generation;
    options.hasCutParam = cut_param.has_value();
    options.forceTrim = app_.force_trim_check_state() == QLatin1String("down");
    options.currentDir = current_dir;
    auto folders = std::make_shared<std::map<std::string, face::FolderEntry>>();
    for (const auto& [label, folder] : dir_info) {
        const trim::page_state* counters = cut_item.find(label);
        (*folders)[label] = {folder.dir_path, folder.files, counters ? counters->show_file_no : 0};
    }
    options.folders = std::move(folders);
    // The orientation mode comes from the record, not from the fresh panel's selector: its restored
    // text arrives only on the next tick, after the loader has started.
    options.search.orientationText = cut_param ? cut_param->seido_select : std::string(trim::kOrientationNormal);
    options.search.mode = mode_;
    options.search.speedval = speedval ? std::optional<int>(static_cast<int>(*speedval)) : std::nullopt;
    return options;
}

void RootWidget::startPreviewLoader()
{
    if (trimingSize->is_kihon != 1) {
        startSheetLoader();
        return;
    }
    kaonashi = 0;
    const face::LoaderOptions options = previewLoaderOptions();
    previewLoads_.start(generation, [load = services_.loadPreviewPhoto, options] { return load(options); });
    const std::uint64_t screen = generation;
    const std::vector<std::string>& files = dir_info[current_dir].files;
    const auto shown = static_cast<std::size_t>(cut_item[current_dir].show_file_no);
    const std::string fileName = shown < files.size() ? files[shown] : std::string();
    startResultPoller(clock(), "ChechloadTrimingOrgImg",
                      [this, screen, fileName](UiClock::EventId poller) { ChechloadTrimingOrgImg(screen, poller, fileName); });
}

void RootWidget::ChechloadTrimingOrgImg(std::uint64_t screen, UiClock::EventId poller, const std::string& fileName)
{
    // A newer rebuild has its own loader and poller.
    std::optional<preview::LoadOutcome<face::LoadedPhoto>> result =
        takeResult(clock(), poller, screen != generation, previewLoads_, screen);
    if (!result)
        return;
    cutpage_is_init_finished = true;
    if (!result->value) {
        // An unreadable or vanished photograph: said in the log and on the panel. The photograph loaded
        // before it must not stand in for it: a render would show it under this one's number and write
        // this one's record.
        py::print({std::string("loadTrimingOrgImg failed:"), result->failure});
        if (const auto model = batch::modelFailureOf(result->error))
            showModelRefusal(*model);
        else
            showUnreadablePhoto(fileName);
        return;
    }
    face::LoadedPhoto& photo = *result->value;
    if (photo.outcome == face::LoadOutcome::NoFace) {
        noface_files[photo.folderLabel].push_back(photo.fileName);
        kaonashi = 1;
    } else {
        kaonashi = 0;
    }
    previewPhotoLoaded(photo);
}

}  // namespace kadrello::window
