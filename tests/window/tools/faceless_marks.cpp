// The whole window on the display it is given, with the shipped models, for driving by hand (xdotool):
// drops the folders named, waits for the preview, then lists every photograph of the folders after
// "--faceless" as a run lists those it found without a face, so that the rebuild after the next run
// removes those folders. Runs until the window is closed or the process is ended.
// faceless_marks <settings folder> <temporary folder> <folder>... [--faceless <folder label>...]
#include <QApplication>

#include <cstdio>

#include "program_window.h"

using namespace kadrello;

int main(int argc, char** argv)
{
    if (argc < 4)
        return 2;
    QApplication application(argc, argv);
    const auto app = test::openProgramWindow(argv[1], argv[2]);
    if (!app)
        return 3;
    window::RootWidget& root = test::rootOf(*app);
    QList<QUrl> dropped;
    std::vector<std::string> faceless;
    bool marking = false;
    for (int i = 3; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (arg == QLatin1String("--faceless"))
            marking = true;
        else if (marking)
            faceless.push_back(arg.toStdString());
        else
            dropped.append(QUrl::fromLocalFile(arg));
    }
    QMimeData data;
    data.setUrls(dropped);
    QDragEnterEvent enter(QPoint(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(app->window(), &enter);
    QDropEvent drop(QPointF(600, 400), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(app->window(), &drop);
    if (!test::waitFor([&] { return test::previewLoaded(root); }, 180000))
        return 1;
    for (const std::string& label : faceless)
        if (const trim::dir_entry* folder = root.dir_info.find(label))
            root.noface_files[label] = folder->files;
    std::printf("ready: shown %s\n", root.current_dir.c_str());
    std::fflush(stdout);
    return application.exec();
}
