#include "shell/main_window.h"

#include <QWidget>

#include "core/pyarith.h"
#include "shell/settings_deployment.h"

namespace kadrello::shell {

void deployDefaultSettings(const ProgramValues& values)
{
    deploy_default_settings(values.settingPath, values.resourcePath);
}

std::unique_ptr<QWidget> createMainWindow(const QString& title, int width, int height,
                                          std::optional<QPoint> position)
{
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(title);
    window->resize(width, height);
    if (position)
        window->move(*position);
    return window;
}

WindowGeometry geometryInLogicalUnits(long widthPx, long heightPx, double zoom, int top, int left)
{
    WindowGeometry geometry;
    geometry.w = static_cast<int>(py::trunc(py::div(static_cast<double>(widthPx), zoom)));
    geometry.h = static_cast<int>(py::trunc(py::div(static_cast<double>(heightPx), zoom)));
    geometry.t = top;
    geometry.l = left;
    return geometry;
}

}  // namespace kadrello::shell
