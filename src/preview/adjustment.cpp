/*
 * Translates slider names and values for the preview and spreads one photo's settings over the
 * others. sliderKey turns a name into a key, which isCorrection classifies and setCorrection uses
 * to pick the field to write.
 */
#include "preview/adjustment.h"

#include <map>

#include "core/pyarith.h"
#include "core/pyformat.h"

namespace kadrello::preview {

std::optional<SliderKey> sliderKey(const std::string& key)
{
    static const std::map<std::string, SliderKey> keys{
        {"tate", SliderKey::Tate},       {"yoko", SliderKey::Yoko},   {"kaiten", SliderKey::Kaiten},
        {"daisyou", SliderKey::Daisyou}, {"sharp", SliderKey::Sharp}, {"speed", SliderKey::Speed}};
    const auto found = keys.find(key);
    return found == keys.end() ? std::nullopt : std::optional(found->second);
}

bool isCorrection(SliderKey key)
{
    return key != SliderKey::Sharp && key != SliderKey::Speed;
}

// Sharp and Speed have no field here, so they fall to the default and leave the record unchanged.
void setCorrection(PhotoParam& record, SliderKey key, double value)
{
    switch (key) {
    case SliderKey::Tate:
        record.tate = value;
        break;
    case SliderKey::Yoko:
        record.yoko = value;
        break;
    case SliderKey::Kaiten:
        record.kaiten = value;
        break;
    case SliderKey::Daisyou:
        record.daisyou = value;
        break;
    default:
        break;
    }
}

std::string sharpnessLabel(double sharpval)
{
    return py::str(sharpval);
}

std::string qualityLabel(double speedval)
{
    // Each 500 is one step, counted from 1 at 2000: 3000 gives 3, while 2999 gives 2.998 and is
    // cut to 2.
    return py::str(static_cast<std::int64_t>(py::trunc((speedval - 2000) / 500 + 1)));
}

void applyToAll(AdjustmentStore& store, const trim::FolderSet& folders, const std::string& shownLabel,
                const std::string& shownFile, const std::string& sizeName, const PhotoParam& shown)
{
    // Only the exact pair of label and file is skipped, so a file of the same name in another
    // folder is still written. Missing entries are created, and records under other size names
    // stay as they are.
    for (const auto& [label, folder] : folders)
        for (const std::string& file : folder.files)
            if (label != shownLabel || file != shownFile)
                store[label][file][sizeName] = shown;
}

}  // namespace kadrello::preview
