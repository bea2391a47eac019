// RootWidget's batch-run methods: the run starts from the two cut buttons of the left panel on a
// snapshot of the window once its model files have been checked, a 0.05 s poller shows its progress in
// the run's popup and turns its end into the end box (or its failure into an error box), and the end
// box's buttons open the output folders and close the popup. Nothing else closes that popup.
#include <QLabel>
#include <QPushButton>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>

#include "batch/choice_models.h"
#include "batch/run_models.h"
#include "window/batch/cut_run.h"
#include "window/batch/run_start.h"
#include "core/pyformat.h"
#include "shell/app_object.h"
#include "window/ui/qt_text.h"
#include "window/ui/root_widget.h"

namespace kadrello::window {
namespace {

void say(const char* tag)
{
    py::print({std::string(tag)});
}

const QString kErrorTitle = QStringLiteral("エラー発生");

// A rebuilt screen puts the operator's choices back into its new panel over the ticks that follow
// the rebuild; until then the panel shows its placeholders.
bool screenStillFilling(const UiClock& clock)
{
    for (const char* step : {"setOutputsize_and_photo_num", "set_slider", "set_qr_and_ai", "fuku_chk_set"})
        if (clock.pending(step) > 0)
            return true;
    return false;
}

// What the window keeps of a run that has ended: each reached folder's output folder, and the
// photographs the run found without a face (the preview loaders list theirs in the same place).
void adoptRunResults(RootWidget& root, const batch::RunState& state)
{
    for (const auto& [label, name] : state.savedDir)
        if (trim::dir_entry* folder = root.dir_info.find(label))
            folder->saved_dir = name;
    for (const auto& [label, names] : state.nofaceFiles) {
        if (!root.dir_info.contains(label))
            continue;
        std::vector<std::string>& listed = root.noface_files[label];
        for (const std::string& name : names)
            if (std::find(listed.begin(), listed.end(), name) == listed.end())
                listed.push_back(name);
    }
}

QString failureMessage(const CutRun& run, const batch::RunFailure& failure)
{
    if (failure.kind == batch::kRefusalKind)
        return qs(failure.message);
    if (failure.kind != "mkdir false")
        return QStringLiteral("切り取り中に予期しないエラーが発生しました。") + qs(failure.message);
    if (run.toChosenRoot)
        return QStringLiteral("出力先にフォルダを作成できませんでした。出力先の指定を確認してください");
    return QStringLiteral("出力先にフォルダを作成できませんでした。空き容量などご確認ください");
}

// Closes the run's popup and whatever was put over it and forgets the run, so that the window is ready
// for the next one. Returns the no-face notice that waited for the popup.
std::optional<std::string> forgetRun(RootWidget& root)
{
    std::optional<std::string> held;
    if (root.cutRun) {
        root.clock().cancel(root.cutRun->poller);
        held = root.cutRun->heldNotice;
    }
    root.LoadingPopup.closeKept();
    root.LoadingPopup.dismissAndClear();
    root.cutRun.reset();
    root.cutting_now = false;
    return held;
}

// Back to the trimming screen once the run's popup has closed. A no-face notice held over the run comes
// first, and its OK rebuilds the screen, as every notice's does. Rebuilt under the notice, the screen
// would already have taken that photograph out and started the preview of the next one, whose own
// notice would then open over the held one.
void returnToScreen(RootWidget& root, const std::optional<std::string>& heldNotice)
{
    if (heldNotice)
        root.openKaonashiNotice(*heldNotice);
    else
        root.on_mode();
}

// A failed run: the error box, the report, and back to the trimming screen. The application goes on
// whatever failed: the worker has ended and left nothing half done on this thread.
void showRunFailure(RootWidget& root, const batch::RunFailure& failure)
{
    // The box runs an event loop of its own: the poller must not see the failure again meanwhile.
    root.clock().cancel(root.cutRun->poller);
    const bool bracketed = failure.kind == "mkdir false" && root.cutRun->toChosenRoot;
    if (bracketed)
        say("show error start");
    if (root.services().showError)
        root.services().showError(kErrorTitle, failureMessage(*root.cutRun, failure));
    if (bracketed)
        say("show error end");
    py::print({failure.traceback});
    // A refused choice of the operator's is not the program's fault: there is nothing to report.
    if (failure.kind != batch::kRefusalKind)
        root.services().sendErrorReport(failure.traceback, false);
    returnToScreen(root, forgetRun(root));
}

// After a finished run over every folder, the photographs without a face are copied beside the sheets,
// on a thread of their own so that the window keeps painting.
void startNoFaceCopies(RootWidget& root, CutRun& run)
{
    if (!run.cutDo_running || run.ended->endmode == 1)
        return;
    std::map<std::string, std::vector<std::string>> faceless;
    std::map<std::string, std::string> sources;
    for (const auto& [label, folder] : root.dir_info) {
        sources[label] = folder.dir_path;
        if (const std::vector<std::string>* names = root.noface_files.find(label))
            faceless[label] = *names;
    }
    std::vector<batch::NoFaceCopies> copies = batch::nofaceCopiesOf(*run.ended, faceless, sources);
    if (copies.empty())
        return;
    run.copies = std::async(std::launch::async,
                            [copies = std::move(copies)] { return batch::copyNoFacePhotos(copies); });
}

// The lines of the end box about copies that failed: how many, and the folders they were to go into.
QString failedCopiesText(const batch::NoFaceCopyResult& copied)
{
    std::vector<std::string> folders;
    for (const batch::NoFaceCopyFailure& failure : copied.failed)
        if (std::find(folders.begin(), folders.end(), failure.targetFolder.string()) == folders.end())
            folders.push_back(failure.targetFolder.string());
    QString text = QStringLiteral("\n\nそのうち") + QString::number(copied.failed.size()) +
                   QStringLiteral("枚はコピーできませんでした（空き容量などご確認ください）。コピー先：");
    // A path takes the box's whole width: a few of them, so that the box keeps room for its buttons.
    constexpr std::size_t kFoldersShown = 2;
    for (std::size_t i = 0; i < folders.size() && i < kFoldersShown; ++i)
        text += QStringLiteral("\n") + qs(folders[i]);
    if (folders.size() > kFoldersShown)
        text += QStringLiteral("\nほか") + QString::number(folders.size() - kFoldersShown) + QStringLiteral("か所");
    return text;
}

void reportCopyFailures(RootWidget& root, const batch::NoFaceCopyResult& copied)
{
    if (copied.failed.empty() && copied.syncFailures.empty())
        return;
    std::string report = "no-face copies failed: " + std::to_string(copied.failed.size()) + " of " +
                         std::to_string(copied.failed.size() + static_cast<std::size_t>(copied.copied));
    for (const batch::NoFaceCopyFailure& failure : copied.failed)
        report += "\n  " + failure.source.string() + " -> " + failure.targetFolder.string() + ": " + failure.reason;
    for (const std::string& failure : copied.syncFailures)
        report += "\n  " + failure;
    py::print({report});
    root.services().sendErrorReport(report, false);
}

QString finishedMessage(RootWidget& root, CutRun& run)
{
    QString text = QStringLiteral("全てのトリミングを終了しました");
    if (!run.copies.valid())
        return text;
    const batch::NoFaceCopyResult copied = run.copies.get();
    reportCopyFailures(root, copied);
    const std::size_t faceless = static_cast<std::size_t>(copied.copied) + copied.failed.size();
    if (faceless > 0)
        text += QStringLiteral("\n\n") + QString::number(faceless) +
                QStringLiteral("枚の写真は顔認識ができませんでした\n【顔を認識できなかった画像】フォルダをご確認ください。");
    if (!copied.failed.empty())
        text += failedCopiesText(copied);
    return text;
}

// The popup becomes the end dialog: the finished or the cancelled texts and the two buttons.
void showRunEnd(RootWidget& root, CutRun& run)
{
    if (!run.popup)
        return;
    auto* box = new CutEndMessBox;
    if (run.cutDo_running) {
        run.popup->messLabel()->setText(QStringLiteral("出力フォルダを確認してください"));
        box->setMessage(finishedMessage(root, run));
    } else {
        say("cancel flow");
        run.popup->messLabel()->setText(QStringLiteral("処理をキャンセルし途中終了しました。"));
        box->setMessage(QStringLiteral("処理中の出力ファイルは消去していませんので、ご確認の上手動で削除してください。"));
    }
    QObject::connect(box->openButton, &QPushButton::pressed, &root, [&root] { root.openFolder(); });
    QObject::connect(box->closeButton, &QPushButton::pressed, &root, [&root] { root.closeCutModle(); });
    run.popup->showEndBox(box);
}

}  // namespace

void RootWidget::tryModelsAhead()
{
    if (!modelTrialsAhead_)
        modelTrialsAhead_ = std::make_unique<batch::ModelTrialsAhead>(batch::modelsFolder());
}

void RootWidget::cutStart(int mode)
{
    say("cutStart");
    if (current_dir.empty())
        return;
    if (cutRun || !services_.runServices)
        return;  // a run's popup is still open, or this window cannot run (a test without run services)
    if (screenStillFilling(clock())) {
        // The run reads the operator's choices off the panel, whose rebuild has not yet put them back.
        clock().schedule_once("cutStart", [this, mode] { cutStart(mode); });
        return;
    }
    batch::RunSnapshot snapshot = runSnapshotOf(*this, mode);
    batch::RunServices runServices = services_.runServices(previewLoaderOptions());

    cutting_now = true;
    cutRun = std::make_shared<CutRun>();
    cutRun->toChosenRoot = snapshot.outputToChosenRoot;
    auto* popup = new CuttingPopup(this);
    cutRun->popup = popup;
    connect(popup->cancelButton(), &QPushButton::pressed, this, [this] { cutDo_cancel(); });
    LoadingPopup.keep(popup);
    popup->open();
    // Every model file the run will use is loaded and checked before the worker starts, so that a
    // missing or unusable one is named before any folder is touched; the loaded models then serve the
    // run. The popup shows the window busy while they load.
    cutRun->startCheck = checkRunStart(std::move(snapshot), std::move(runServices));
    cutRun->poller = clock().schedule_interval("ChechCutProcess", [this] { ChechCutProcess(); }, 0.05);
}

void RootWidget::cutDo_cancel()
{
    if (!cutRun)
        return;
    cutRun->cutDo_running = false;
    if (cutRun->runner)
        cutRun->runner->channel().requestCancel();
}

namespace {

// The end of the model files' check: the worker starts, or the run ends where it stands. Whether the
// worker runs now.
bool startAfterCheck(RootWidget& root)
{
    CutRun& run = *root.cutRun;
    if (!run.startCheck.valid() || run.startCheck.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return false;
    CheckedStart checked;
    try {
        checked = run.startCheck.get();
    } catch (const std::exception& error) {
        showRunFailure(root, {"Unknown Error", error.what(), error.what()});
        return false;
    }
    if (checked.refusal) {
        // The log keeps what the box says; the check has logged the reader's or the trial's detail.
        py::print({std::string("run refused: ") + *checked.refusal});
        // Nothing has changed behind the popup: no rebuild.
        const std::optional<std::string> held = forgetRun(root);
        if (root.services().showError)
            root.services().showError(kErrorTitle, qs(*checked.refusal));
        if (held)
            root.openKaonashiNotice(*held);
        return false;
    }
    if (!run.cutDo_running) {
        // Cancelled while the files loaded: nothing was started, so there is nothing to stop.
        root.clock().cancel(run.poller);
        showRunEnd(root, run);
        return false;
    }
    run.runner = std::make_unique<batch::BatchRunner>(std::move(checked.snapshot), std::move(checked.services));
    return true;
}

}  // namespace

void RootWidget::ChechCutProcess()
{
    if (!cutRun)
        return;
    if (!cutRun->runner && !startAfterCheck(*this))
        return;
    CutRun& run = *cutRun;
    if (!run.ended) {
        batch::RunState state = run.runner->channel().state();
        if (!state.ended) {
            if (run.popup && run.popup->messLabel())
                run.popup->messLabel()->setText(qs(state.progress));
            return;
        }
        run.ended = std::move(state);
        adoptRunResults(*this, *run.ended);
        if (run.ended->failure) {
            showRunFailure(*this, *run.ended->failure);
            return;
        }
        if (run.popup)
            run.popup->removeCancelButton();
        startNoFaceCopies(*this, run);
    }
    if (run.copies.valid() && run.copies.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
        return;  // the copies go on; the popup keeps its animation meanwhile
    clock().cancel(run.poller);
    showRunEnd(*this, run);
}

void RootWidget::openFolder()
{
    say("openFolder");
    std::vector<std::filesystem::path> notShown;
    if (cutRun && cutRun->ended) {
        const batch::RunState& state = *cutRun->ended;
        for (const std::string& label : state.cutedDir) {
            const auto saved = state.savedDir.find(label);
            const auto root = state.outputRoot.find(label);
            if (saved == state.savedDir.end() || root == state.outputRoot.end())
                continue;  // the run did not reach this folder
            const std::filesystem::path folder = std::filesystem::path(root->second) / saved->second;
            bool shown = false;
            try {
                shown = services_.openFolder(folder);
            } catch (const std::exception&) {
                // a folder that cannot be shown is named below; the others still open
            }
            if (!shown)
                notShown.push_back(folder);
        }
    }
    closeCutModle();
    sayFoldersNotShown(notShown);
}

void RootWidget::sayFoldersNotShown(const std::vector<std::filesystem::path>& folders)
{
    if (folders.empty() || !services_.showError)
        return;
    QString message = QStringLiteral("ファイルマネージャーでフォルダを開けませんでした。次のフォルダを直接ご確認ください。\n");
    for (const std::filesystem::path& folder : folders)
        message += QStringLiteral("\n") + qs(folder.string());
    services_.showError(QStringLiteral("フォルダを開けません"), message);
}

void RootWidget::closeCutModle()
{
    say("closeCutModle");
    if (!LoadingPopup.has() && !cutRun)
        return;
    returnToScreen(*this, forgetRun(*this));
}

}  // namespace kadrello::window
