// An archive of any content unpacked into a folder: it is unpacked or refused with kadrello::Error,
// and afterwards nothing but the target folder has appeared beside the archive (no staging folder
// left, no member written outside) and the target holds no link. Anything else is a fault.
#include <cstdlib>
#include <filesystem>

#include "core/errors.h"
#include "fuzz_support.h"
#include "shell/zip_extract.h"

namespace fs = std::filesystem;

namespace {

void requireOnlyArchiveAndTarget(const fs::path& folder, const fs::path& archive, const fs::path& target) {
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path() != archive && entry.path() != target) std::abort();
}

void requireNoLinks(const fs::path& target) {
    if (!fs::exists(target)) return;
    for (const auto& entry : fs::recursive_directory_iterator(target))
        if (entry.is_symlink()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const kadrello::fuzz::ScratchFolder scratch;
    const fs::path archive = scratch.write("back_img.zip", data, size);
    const fs::path target = scratch.path() / "back_img";
    try {
        kadrello::shell::extractZipInto(archive, target);
    } catch (const kadrello::Error&) {
    }
    requireOnlyArchiveAndTarget(scratch.path(), archive, target);
    requireNoLinks(target);
    fs::remove_all(target);
    return 0;
}
