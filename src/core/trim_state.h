#pragma once
// The working state of the trimming screen that the window, the preview loaders and a batch run share:
// the options record `cut_param` with its per-photo adjustment table, and the folder set (`dir_info`,
// the per-folder counters `cut_item` and the faceless lists `noface_files`). Plain values without Qt,
// so that a worker can take a copy of them; only the user-interface thread changes the originals.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/photo_param.h"

namespace kadrello::trim {

// Option texts compared in several places, exactly as the controls show them.
inline constexpr const char* kNoAiSelect = "AIセレクト無し";
inline constexpr const char* kNoQr = "QR無し";
inline constexpr const char* kWithQr = "QR有り";
inline constexpr const char* kOrientationOff = "上下判定無し";
inline constexpr const char* kOrientationNormal = "上下判定通常";
inline constexpr const char* kOrientationCareful = "上下判定慎重";
inline constexpr const char* kOnePerPerson = "1枚/人";
inline constexpr const char* kPixelResolution = "ピクセル指定";

// A map that keeps its keys in insertion order, as the folder set and the adjustment table must: the
// first folder dropped is the first one cleaned up, and the saved table keeps its order. Small sizes
// (folders, photographs of a folder), so a linear lookup is enough.
template <typename Value>
class OrderedMap {
public:
    using Entry = std::pair<std::string, Value>;

    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    bool contains(const std::string& key) const { return find(key) != nullptr; }

    const Value* find(const std::string& key) const
    {
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
        return it == entries_.end() ? nullptr : &it->second;
    }
    Value* find(const std::string& key)
    {
        return const_cast<Value*>(static_cast<const OrderedMap&>(*this).find(key));
    }
    // The value under key, appended (default-constructed) when missing.
    Value& operator[](const std::string& key)
    {
        if (Value* found = find(key))
            return *found;
        entries_.emplace_back(key, Value{});
        return entries_.back().second;
    }
    // Replaces the value in place when the key exists (its position is kept), else appends.
    void set(const std::string& key, Value value) { (*this)[key] = std::move(value); }
    bool erase(const std::string& key)
    {
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.first == key; });
        if (it == entries_.end())
            return false;
        entries_.erase(it);
        return true;
    }
    void clear() { entries_.clear(); }
    std::vector<std::string> keys() const
    {
        std::vector<std::string> names;
        for (const Entry& e : entries_)
            names.push_back(e.first);
        return names;
    }

    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

    bool operator==(const OrderedMap&) const = default;

private:
    std::vector<Entry> entries_;
};

// The per-photo adjustments (`photoParam`) are the shared records of core/photo_param.h: folder label →
// file name → basic-size name → PhotoParam.

// The options record of the trimming screen. Every rebuild makes a new record from the old one (the
// adjustment table is carried over); the handlers change single keys between rebuilds.
struct CutParam {
    std::string output;                   // name of the selected output entry
    AdjustmentStore param;                // per-photo adjustments
    bool isOrig = false;                  // the actual-size entry is selected
    std::string ai_select = kNoAiSelect;  // automatic photo choice
    std::string qr_select = kNoQr;        // name plates read or not
    std::string seido_select = kOrientationNormal;  // orientation-search mode
    std::optional<std::string> photo_num = std::string(kOnePerPerson);  // "<n>枚/人"; none right after an output change
    std::string dpi_setting;              // output resolution text, e.g. "300dpi"
    bool fuku_chk1 = true;                // print the file name on sheets
    bool fuku_chk2 = true;                // print the folder name on sheets
    bool fuku_chk3 = false;               // place already-trimmed photographs only
    bool nocut = false;                   // set with isOrig
    bool operator==(const CutParam&) const = default;
};

// One folder of the folder set.
struct dir_entry {
    std::string dir_path;                 // the folder's full path
    std::vector<std::string> files;       // photograph names still in the set, natural order
    std::vector<std::string> files_org;   // the names as dropped (force trim restores files from it)
    std::optional<std::string> saved_dir; // output folder of the last run
    bool operator==(const dir_entry&) const = default;
};

// Photo and page counters of one folder.
struct page_state {
    int show_file_no = 0;
    int show_page_no = 0;
    std::int64_t all_page_cnt = 0;
    bool operator==(const page_state&) const = default;
};

using FolderSet = OrderedMap<dir_entry>;                       // dir_info: label → folder
using PageStates = OrderedMap<page_state>;                     // cut_item: label → counters
using FacelessFiles = OrderedMap<std::vector<std::string>>;    // noface_files: label → names

}  // namespace kadrello::trim
