// Saves what an X display shows as a PNG: grab_screen <file.png> [width height], with DISPLAY naming the
// display; with a size, only that much from the top-left corner.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 4)
        return 2;
    QGuiApplication application(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 1;
    const int width = argc == 4 ? std::atoi(argv[2]) : -1;
    const int height = argc == 4 ? std::atoi(argv[3]) : -1;
    return screen->grabWindow(0, 0, 0, width, height).save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
