/*
 * Turns a plate reading or file name into a work name that no other entry of the folder's list
 * holds, and records the file behind it. List and source map change together: a name pushed to the
 * list gets its key in the map, and a renamed entry is renamed in both. Each name is chosen
 * against the list as it stands, so photographs are entered one at a time, in numbering order.
 */
#include "batch/plate_naming.h"

#include "render/image_io.h"

#include <algorithm>

namespace kadrello::batch {
namespace {

// Only ASCII letters are folded, so the locale plays no part and the bytes of a multi-byte UTF-8
// character never match.
bool isJpgAt(const std::string& text, std::size_t i) {
    static constexpr char kJpg[] = ".jpg";
    if (i + 4 > text.size()) return false;
    for (std::size_t k = 0; k < 4; ++k) {
        const char c = text[i + k];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != kJpg[k]) return false;
    }
    return true;
}

bool listed(const std::vector<std::string>& doList, const std::string& name) {
    return std::find(doList.begin(), doList.end(), name) != doList.end();
}

std::string numbered(const std::string& name, int k) { return name + "(" + std::to_string(k) + ").jpg"; }

std::string selectionWorkName(const std::vector<std::string>& doList, const std::string& name) {
    for (int k = 0;; ++k)
        if (std::string candidate = numbered(name, k); !listed(doList, candidate)) return candidate;
}

// Gives the photograph that holds the plain name its number 1, at the end of the list.
void movePlainToFirstNumber(std::vector<std::string>& doList, std::map<std::string, std::string>& realPath_taiou,
                            const std::string& plain, const std::string& first) {
    // `plain` must be listed, as erasing the end iterator of a failed find is undefined.
    doList.erase(std::find(doList.begin(), doList.end(), plain));
    doList.push_back(first);
    realPath_taiou[first] = realPath_taiou[plain];
    realPath_taiou.erase(plain);
}

std::string plainWorkName(std::vector<std::string>& doList, std::map<std::string, std::string>& realPath_taiou,
                          const std::string& name) {
    const std::string plain = name + ".jpg";
    const std::string first = numbered(name, 1);
    // A listed N(1).jpg also counts as N being used, since the holder of N.jpg may have moved
    // there. Three photographs named A end as A(1).jpg, A(2).jpg and A(3).jpg.
    if (!listed(doList, plain) && !listed(doList, first)) return plain;
    for (int k = 2;; ++k) {
        std::string candidate = numbered(name, k);
        if (listed(doList, candidate)) continue;
        // N(1).jpg may belong to another photograph whose plate text itself ends in "(1)": then the
        // holder of N.jpg keeps its name rather than share one with it.
        if (listed(doList, plain) && !listed(doList, first)) movePlainToFirstNumber(doList, realPath_taiou, plain, first);
        return candidate;
    }
}

}  // namespace

std::string fileStem(const std::string& jpgFile) {
    const std::size_t slash = jpgFile.find_last_of('/');
    const std::string name = slash == std::string::npos ? jpgFile : jpgFile.substr(slash + 1);
    std::string stem;
    // Joined remains are not scanned again: ".j.jpgpg" loses its inner ".jpg" and leaves ".jpg".
    for (std::size_t i = 0; i < name.size();) {
        if (isJpgAt(name, i)) {
            i += 4;
        } else {
            stem.push_back(name[i]);
            ++i;
        }
    }
    return stem;
}

std::string plateName(const plates::PlateRead& read, const std::string& jpgFile) {
    return read.isPlate ? read.number : fileStem(jpgFile);
}

std::string enterPlateName(std::vector<std::string>& doList, std::map<std::string, std::string>& realPath_taiou,
                           const std::string& name, const std::string& jpgFile, bool aiSelect) {
    std::string taken = aiSelect ? selectionWorkName(doList, name) : plainWorkName(doList, realPath_taiou, name);
    doList.push_back(taken);
    realPath_taiou[taken] = jpgFile;
    return taken;
}

void writeSelectionCrop(const cv::Mat& crop, const std::filesystem::path& aiTmp, const std::string& workName) {
    render::my_imwrite(aiTmp / workName, crop, true);
}

}  // namespace kadrello::batch
