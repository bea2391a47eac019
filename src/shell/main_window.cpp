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

WindowGeometry geometryInLogicalUnits(double widthPx, double heightPx, double zoom, int top, int left)
{
    // Rounded to a millionth before truncating: a size in pixels that is the logical size times a
    // fractional scale must not lose a unit to floating-point noise, or the window would shrink by
    // one at every start.
    auto logical = [zoom](double pixels) {
        return static_cast<int>(py::trunc(py::round(py::div(pixels, zoom), 6)));
    };
    WindowGeometry geometry;
    geometry.w = logical(widthPx);
    geometry.h = logical(heightPx);
    geometry.t = top;
    geometry.l = left;
    return geometry;
}

}  // namespace kadrello::shell
