// The whole window on the display it is given, with the shipped models: drops one folder of
// photographs, waits for the preview, presses "全て切り抜き" and waits for the end box of the run.
// portrait_run <folder> <settings folder> <temporary folder> <progress.png> <end.png>
// Prints every progress text the popup showed and the end box's texts; exit code 0 when the run
// reached its end box.
#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <cstdio>

#include "window/batch/cutting_popup.h"
#include "program_window.h"
#include "window/ui/left_panel.h"

using namespace kadrello;
using test::waitFor;

int main(int argc, char** argv)
{
    if (argc != 6)
        return 2;
    QApplication application(argc, argv);
    const auto app = test::openProgramWindow(argv[2], argv[3]);
    if (!app)
        return 3;
    window::RootWidget* root = &test::rootOf(*app);
    test::dropFolder(app->window(), QString::fromLocal8Bit(argv[1]));
    if (!waitFor([&] { return test::previewLoaded(*root); }, 180000)) {
        std::printf("the preview never loaded\n");
        return 1;
    }
    QTest::qWait(300);

    QTest::mouseClick(root->leftPanel()->saveBtn, Qt::LeftButton);
    auto* popup = qobject_cast<window::CuttingPopup*>(root->LoadingPopup.get());
    if (!popup) {
        std::printf("no run popup\n");
        return 1;
    }
    QString shown;
    bool photographed = false;
    const auto endBox = [&] { return popup->findChild<window::CutEndMessBox*>(); };
    const bool ended = waitFor(
        [&] {
            const QString text = popup->messLabel()->text();
            if (text != shown && !endBox()) {
                shown = text;
                std::printf("progress: %s\n", text.toUtf8().constData());
                if (!photographed && text.contains(QStringLiteral("人目"))) {
                    app->window()->grab().save(QString::fromLocal8Bit(argv[4]));
                    photographed = true;
                }
            }
            return endBox() != nullptr;
        },
        300000);
    if (!ended) {
        std::printf("the run never ended\n");
        return 1;
    }
    QTest::qWait(300);
    app->window()->grab().save(QString::fromLocal8Bit(argv[5]));
    std::printf("title: %s\nend: %s\n", popup->messLabel()->text().toUtf8().constData(),
                endBox()->endmess->text().toUtf8().constData());
    QTest::mouseClick(endBox()->closeButton, Qt::LeftButton);
    QTest::qWait(300);
    std::printf("closed: %s\n", root->LoadingPopup.has() ? "no" : "yes");
    return 0;
}
