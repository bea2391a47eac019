/*
 * Works out the window's size and place and the settings folder, leaving it to the start-up to
 * apply them. A saved window record is first read and range-checked, then tested against the
 * screens and fitted to the one that shows its top left corner. The folder checks serve to explain
 * a deployment that failed: they change nothing, and what they find goes into the message.
 */
#include "shell/startup_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "core/errors.h"
#include "core/file_io.h"
#include "core/pyarith.h"
#include "shell/file_moves.h"
#include "shell/settings_deployment.h"

namespace kadrello::shell {
namespace {

constexpr std::int64_t kMaxWindowSide = 100000;
// No desktop reaches this far; a position beyond it is damage, and could not become an int.
constexpr double kMaxWindowPosition = 1000000;
// The record is four numbers.
constexpr std::uint64_t kWindowRecordLimit = 64 * 1024;

}  // namespace

WindowSize windowSizeForScreen(int screenWidth, int screenHeight)
{
    // One short side is enough for the small window: 1920 x 768 gets 800 x 533, while exactly 1200
    // x 800 gets the large one.
    if (screenWidth < 1200 || screenHeight < 800)
        return {800, 533};
    return {1200, 800};
}

namespace {

bool showsCorner(const ScreenArea& screen, const WindowGeometry& geometry)
{
    // The right and bottom edges are outside: a screen at 0 that is 1920 wide leaves 1920 to a
    // neighbour placed there. Summing as doubles cannot overflow an int.
    return geometry.l >= screen.x && geometry.l < double(screen.x) + screen.width && geometry.t >= screen.y &&
           geometry.t < double(screen.y) + screen.height;
}

}  // namespace

bool geometryIsUsable(const WindowGeometry& geometry, const std::vector<ScreenArea>& screens)
{
    if (geometry.t < 0 || geometry.l < 0)
        return false;
    return std::any_of(screens.begin(), screens.end(),
                       [&geometry](const ScreenArea& screen) { return showsCorner(screen, geometry); });
}

WindowGeometry fittedToScreen(const WindowGeometry& geometry, const std::vector<ScreenArea>& screens)
{
    const auto screen = std::find_if(screens.begin(), screens.end(),
                                     [&geometry](const ScreenArea& s) { return showsCorner(s, geometry); });
    if (screen == screens.end())
        return geometry;
    const bool known = screen->available.width > 0 && screen->available.height > 0;
    const ScreenRect area = known ? screen->available : ScreenRect{screen->x, screen->y, screen->width, screen->height};
    WindowGeometry fitted = geometry;
    // The size is cut first, since std::clamp needs its upper bound no lower than its lower one.
    // In an area of 1920 x 1040 at (0, 40), a window of 2000 x 900 at left 100, top 300 becomes
    // 1920 x 900 at left 0, top 180.
    fitted.w = std::min(geometry.w, area.width);
    fitted.h = std::min(geometry.h, area.height);
    fitted.l = std::clamp(geometry.l, double(area.x), double(area.x) + area.width - fitted.w);
    fitted.t = std::clamp(geometry.t, double(area.y), double(area.y) + area.height - fitted.h);
    return fitted;
}

std::optional<WindowGeometry> readWindowGeometry(const std::filesystem::path& file, std::string* problem)
{
    std::error_code ignored;
    if (!std::filesystem::exists(file, ignored))
        return std::nullopt;
    auto fail = [problem](const std::string& why) -> std::optional<WindowGeometry> {
        if (problem)
            *problem = why;
        return std::nullopt;
    };
    std::string bytes;
    try {
        bytes = files::readRegularFile(file, kWindowRecordLimit);
    } catch (const files::ReadError& e) {
        return fail("cannot read: " + e.reason());
    }
    // With exceptions off, broken text gives a discarded value, which is not an object and fails
    // the same test as a bare number or list.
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
    // Negative positions within the range pass here; geometryIsUsable refuses them later.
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

namespace {

const char* const kIsAFile = "フォルダがあるべき場所に同じ名前のファイルがあります。";
const char* const kNotWritable = "書き込みが許可されていません。";

bool writable(const std::filesystem::path& folder)
{
    // Adding an entry to a folder needs the search permission as well as the write permission.
    return ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// Expects a path already found to exist, because a missing one would also fail the folder test and
// be called a file.
std::optional<FolderProblem> problemOfFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return FolderProblem{folder, kIsAFile};
    if (!writable(folder))
        return FolderProblem{folder, kNotWritable};
    return std::nullopt;
}

// A missing settings folder is made below the nearest folder above it that exists.
std::optional<FolderProblem> problemOfMissingFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::path above = folder.parent_path();
    // With only /a existing, /a/b/c/kadrello climbs from /a/b/c over /a/b to /a. The file system's
    // root has no relative part, which ends the loop there for the absolute path the caller
    // passes.
    while (!std::filesystem::exists(above, error) && above.has_relative_path())
        above = above.parent_path();
    if (!std::filesystem::is_directory(above, error))
        return FolderProblem{folder, "作成できません。上の「" + above.string() + "」がフォルダではありません。"};
    if (!writable(above))
        return FolderProblem{folder, "作成できません。上のフォルダ「" + above.string() + "」に" + kNotWritable};
    return std::nullopt;
}

}  // namespace

std::optional<FolderProblem> settingsFolderProblem(const std::filesystem::path& settingPath)
{
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path folder = fs::absolute(settingPath, error).lexically_normal();
    // The link itself is tested, so a link to nowhere counts as present and is reported by
    // problemOfFolder instead of being treated as a folder still to be made.
    if (!fs::exists(fs::symlink_status(folder, error)))
        return problemOfMissingFolder(folder);
    if (const auto problem = problemOfFolder(folder))
        return problem;
    const fs::path root = sizeSetRootFolder(folder);
    // A missing root is no problem: it is made inside the folder just found writable.
    if (fs::exists(fs::symlink_status(root, error)))
        return problemOfFolder(root);
    return std::nullopt;
}

std::string unusableSettingsMessage(const std::filesystem::path& settingPath,
                                    const std::optional<FolderProblem>& problem, const std::string& failure)
{
    std::string message = "設定フォルダを使用できないため、カドレロを起動できません。\n\n";
    if (problem)
        return message + "フォルダ: " + problem->folder.string() + "\n理由: " + problem->reason;
    std::error_code error;
    const auto folder = std::filesystem::absolute(settingPath, error).lexically_normal();
    return message + "フォルダ: " + folder.string() + "\n理由: " + failure;
}

std::filesystem::path settingsFolder(bool startedFromShell, const std::filesystem::path& userDataFolder)
{
    // Relative to the current directory, which runWindow leaves unchanged for a start from a
    // shell, so the path keeps its meaning there.
    if (startedFromShell)
        return "./kadrello";
    return userDataFolder / "com.brenwick.contact";
}

}  // namespace kadrello::shell
