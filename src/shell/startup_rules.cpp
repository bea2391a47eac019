#include "shell/startup_rules.h"

#include <QByteArray>
#include <QFile>

#include <cmath>
#include <nlohmann/json.hpp>

#include "core/errors.h"
#include "core/pyarith.h"
#include "shell/file_moves.h"

namespace kadrello::shell {

WindowSize windowSizeForScreen(int screenWidth, int screenHeight)
{
    if (screenWidth < 1200 || screenHeight < 800)
        return {800, 533};
    return {1200, 800};
}

bool geometryIsUsable(const WindowGeometry& geometry)
{
    return geometry.t >= 0 && geometry.l >= 0;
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
    try {
        geometry.w = static_cast<int>(py::trunc(record["w"].get<double>()));
        geometry.h = static_cast<int>(py::trunc(record["h"].get<double>()));
    } catch (const Error& e) {
        return fail(e.what());
    }
    geometry.t = record["t"].get<double>();
    geometry.l = record["l"].get<double>();
    if (geometry.w <= 0 || geometry.h <= 0 || geometry.w > 100000 || geometry.h > 100000)
        return fail("window size out of range");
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
