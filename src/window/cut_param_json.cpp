/*
 * Converts the options record to ordered JSON and back. The adjustment table nests by folder
 * label, file name and size name, down to four numbers, and reading walks the same levels. The
 * size-level pair of functions serves both as the innermost step of the table and on its own for
 * callers outside.
 */
#include "window/cut_param_json.h"

// The keys come from std::map, so they are distinct and are appended without a lookup.
namespace kadrello::window {
namespace {

using shell::OrderedJson;

OrderedJson adjustmentToJson(const PhotoParam& p)
{
    OrderedJson record;
    record["tate"] = p.tate;
    record["yoko"] = p.yoko;
    record["kaiten"] = p.kaiten;
    record["daisyou"] = p.daisyou;
    return record;
}

PhotoParam adjustmentFromJson(const OrderedJson& saved)
{
    // Integers and fractions both count as numbers; anything else becomes 0. A saved {"tate": 2,
    // "yoko": "x"} therefore reads as 2, 0, 0, 0.
    const auto number = [&saved](const char* key) {
        return saved.is_object() && saved.contains(key) && saved[key].is_number() ? saved[key].get<double>() : 0.0;
    };
    // The values go in by position, so this order must match that of PhotoParam.
    return {number("tate"), number("yoko"), number("kaiten"), number("daisyou")};
}

OrderedJson tableToJson(const AdjustmentStore& table)
{
    OrderedJson folders = shell::objectWithRoom(table.size());
    for (const auto& [label, photos] : table) {
        OrderedJson files = shell::objectWithRoom(photos.size());
        for (const auto& [file, sizes] : photos)
            shell::appendEntry(files, file, sizeAdjustmentsToJson(sizes));
        shell::appendEntry(folders, label, std::move(files));
    }
    return folders;
}

AdjustmentStore tableFromJson(const OrderedJson& saved)
{
    AdjustmentStore table;
    if (!saved.is_object())
        return table;
    for (const auto& [label, files] : saved.items()) {
        // A folder whose value is not an object is left out, while one with an empty object still
        // gets an entry with no photographs.
        if (!files.is_object())
            continue;
        std::map<std::string, PhotoParams>& photos = table[label];
        for (const auto& [file, sizes] : files.items())
            photos[file] = sizeAdjustmentsFromJson(sizes);
    }
    return table;
}

// T follows from the fallback and must be bool or std::string. The caller must already know that
// `saved` is an object.
template <typename T>
T valueOr(const OrderedJson& saved, const char* key, T fallback)
{
    // A const object cannot gain a missing key, so presence has to be tested before the lookup
    // below.
    if (!saved.contains(key))
        return fallback;
    const OrderedJson& value = saved[key];
    if constexpr (std::is_same_v<T, bool>)
        return value.is_boolean() ? value.get<bool>() : fallback;
    else
        return value.is_string() ? value.get<std::string>() : fallback;
}

}  // namespace

OrderedJson sizeAdjustmentsToJson(const PhotoParams& adjustments)
{
    OrderedJson sizes = shell::objectWithRoom(adjustments.size());
    for (const auto& [name, adjustment] : adjustments)
        shell::appendEntry(sizes, name, adjustmentToJson(adjustment));
    return sizes;
}

// Anything but an object gives an empty map. Inside an object each name is kept, and a malformed
// adjustment under it becomes four zeros.
PhotoParams sizeAdjustmentsFromJson(const OrderedJson& saved)
{
    PhotoParams sizes;
    if (saved.is_object())
        for (const auto& [name, adjustment] : saved.items())
            sizes[name] = adjustmentFromJson(adjustment);
    return sizes;
}

OrderedJson cutParamToJson(const trim::CutParam& r)
{
    return cutParamToJson(r, r.param);
}

// r.param is not written here; the table passed in takes its place under the same key.
OrderedJson cutParamToJson(const trim::CutParam& r, const AdjustmentStore& table)
{
    // The order of these assignments is the order of the keys in the output.
    OrderedJson record;
    record["output"] = r.output;
    record["param"] = tableToJson(table);
    record["isOrig"] = r.isOrig;
    record["ai_select"] = r.ai_select;
    record["qr_select"] = r.qr_select;
    record["seido_select"] = r.seido_select;
    // An unset number is written as false, which keeps it apart from an empty string: "4" returns
    // as "4", "" as "", and false as unset.
    record["photo_num"] = r.photo_num ? OrderedJson(*r.photo_num) : OrderedJson(false);
    record["dpi_setting"] = r.dpi_setting;
    record["fuku_chk1"] = r.fuku_chk1;
    record["fuku_chk2"] = r.fuku_chk2;
    record["fuku_chk3"] = r.fuku_chk3;
    record["nocut"] = r.nocut;
    return record;
}

std::optional<trim::CutParam> cutParamFromJson(const OrderedJson& saved)
{
    // Only the presence of `param` is tested; one of the wrong kind passes and gives an empty
    // table.
    if (!saved.is_object() || !saved.contains("param"))
        return std::nullopt;
    trim::CutParam r;
    // Each fallback is the fresh record's own value, so the defaults are kept in CutParam alone.
    r.output = valueOr(saved, "output", r.output);
    r.param = tableFromJson(saved["param"]);
    r.isOrig = valueOr(saved, "isOrig", r.isOrig);
    r.ai_select = valueOr(saved, "ai_select", r.ai_select);
    r.qr_select = valueOr(saved, "qr_select", r.qr_select);
    r.seido_select = valueOr(saved, "seido_select", r.seido_select);
    // A missing key leaves CutParam's default, whereas a present value that is not a string clears
    // the number.
    if (saved.contains("photo_num"))
        r.photo_num = saved["photo_num"].is_string() ? std::optional(saved["photo_num"].get<std::string>()) : std::nullopt;
    r.dpi_setting = valueOr(saved, "dpi_setting", r.dpi_setting);
    r.fuku_chk1 = valueOr(saved, "fuku_chk1", r.fuku_chk1);
    r.fuku_chk2 = valueOr(saved, "fuku_chk2", r.fuku_chk2);
    r.fuku_chk3 = valueOr(saved, "fuku_chk3", r.fuku_chk3);
    r.nocut = valueOr(saved, "nocut", r.nocut);
    return r;
}

}  // namespace kadrello::window
