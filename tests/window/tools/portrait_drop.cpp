// The whole window on the display it is given: application object, real widgets and the shipped models.
// Drops one folder on the window and waits until the preview has loaded the first photograph.
// portrait_drop <folder> <settings folder> <temporary folder> <screenshot.png>
// Prints the outcome; exit code 0 when the load reached the screen without an error.
#include <QApplication>
#include <QElapsedTimer>

#include <cstdio>

#include "program_window.h"

using namespace kadrello;

int main(int argc, char** argv)
{
    if (argc != 5)
        return 2;
    QApplication application(argc, argv);
    const auto app = test::openProgramWindow(argv[2], argv[3]);
    if (!app)
        return 3;
    window::RootWidget* root = &test::rootOf(*app);
    test::dropFolder(app->window(), QString::fromLocal8Bit(argv[1]));

    QElapsedTimer waited;
    waited.start();
    test::waitFor([&] { return test::previewLoaded(*root); }, 180000);
    app->window()->grab().save(QString::fromLocal8Bit(argv[4]));
    if (!root->loadedPhoto) {
        std::printf("no photograph reached the screen\n");
        return 1;
    }
    std::printf("loaded %s outcome %d kaonashi %d after %lld ms\n", root->loadedPhoto->fileName.c_str(),
                static_cast<int>(root->loadedPhoto->outcome), root->kaonashi, static_cast<long long>(waited.elapsed()));
    return root->loadedPhoto->outcome == face::LoadOutcome::NoOptions ? 1 : 0;
}
