#include "shell/startup_rules.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/pyarith.h"
#include "shell/file_moves.h"

namespace kadrello::shell {
namespace {

constexpr std::int64_t kMaxWindowSide = 100000;
// No desktop reaches this far; a position beyond it is damage, and could not become an int.
constexpr double kMaxWindowPosition = 1000000;

}  // namespace

WindowSize windowSizeForScreen(int screenWidth, int screenHeight)
{
    if (screenWidth < 1200 || screenHeight < 800)
        return {800, 533};
    return {1200, 800};
}

bool geometryIsUsable(const WindowGeometry& geometry, const std::vector<ScreenArea>& screens)
{
    if (geometry.t < 0 || geometry.l < 0)
        return false;
    return std::any_of(screens.begin(), screens.end(), [&geometry](const ScreenArea& screen) {
        return geometry.l >= screen.x && geometry.l < double(screen.x) + screen.width && geometry.t >= screen.y &&
               geometry.t < double(screen.y) + screen.height;
    });
}

std::optional<WindowGeometry> readWindowGeometry(const std::filesystem::path& file, std::string* problem)
{
    QFile in(QString::fromStdString(file.string()));
    if (!in.exists())
        return std::nullopt;
    auto fail = [problem](const std::string& why) -> std::optional<WindowGeometry> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    if (!in.open(QIODevice::ReadOnly))
        return fail("cannot open: " + in.errorString().toStdString());
    const QByteArray bytes = in.read(64 * 1024);
    const auto record = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (!record.is_object())
        return fail("not a record");
    WindowGeometry geometry;
    for (const char* key : {"w", "h", "t", "l"}) {
        if (!record.contains(key) || !record[key].is_number())
            return fail(std::string("missing or not a number: ") + key);
        if (!std::isfinite(record[key].get<double>()))
            return fail(std::string("not a finite number: ") + key);
    }
    // Every range is checked on the value as read, before it is narrowed to an int.
    std::int64_t width = 0, height = 0;
    try {
        width = py::trunc(record["w"].get<double>());
        height = py::trunc(record["h"].get<double>());
    } catch (const Error& e) {
        return fail(e.what());
    }
    if (width < 1 || height < 1 || width > kMaxWindowSide || height > kMaxWindowSide)
        return fail("window size out of range");
    geometry.w = static_cast<int>(width);
    geometry.h = static_cast<int>(height);
    geometry.t = record["t"].get<double>();
    geometry.l = record["l"].get<double>();
    if (std::abs(geometry.t) > kMaxWindowPosition || std::abs(geometry.l) > kMaxWindowPosition)
        return fail("window position out of range");
    return geometry;
}

void writeWindowGeometry(const std::filesystem::path& file, const WindowGeometry& geometry)
{
    nlohmann::ordered_json record;
    record["w"] = geometry.w;
    record["h"] = geometry.h;
    record["t"] = geometry.t;
    record["l"] = geometry.l;
    writeFileAtomically(file, record.dump());
}

std::filesystem::path settingsFolder(bool startedFromShell, const std::filesystem::path& userDataFolder)
{
    if (startedFromShell)
        return "./kadrello";
    return userDataFolder / "com.brenwick.contact";
}

}  // namespace kadrello::shell
