#include "shell/main_window.h"

#include <QWidget>

namespace kadrello::shell {

void deployDefaultSettings(const ProgramValues&) {}

std::unique_ptr<QWidget> createMainWindow(const ProgramValues& values)
{
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("カドレロ"));
    window->resize(values.windowWidth, values.windowHeight);
    if (values.windowTop && values.windowLeft)
        window->move(*values.windowLeft, *values.windowTop);
    return window;
}

}  // namespace kadrello::shell
