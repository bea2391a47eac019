#pragma once
// JSON objects of the options file at the sizes a studio's tables reach. An ordered_json object finds
// a key by a linear scan of its entries, so filling or parsing an object key by key costs the square of
// its size: the per-photo table of a 100,000-row size table took most of a minute to write and as long
// again to read. These fill and parse in time linear in the size.
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kadrello::shell {

using OrderedJson = nlohmann::ordered_json;

// An empty object with room for `entries` entries, so that filling it copies none: an entry's key is
// const, so a growing object copies each value it moves, whole.
OrderedJson objectWithRoom(std::size_t entries);
// Appends `value` under `key` to the object `object` without looking for `key`: for keys the caller
// knows to be new (taken from a map, or from another object, whose keys are distinct).
void appendEntry(OrderedJson& object, std::string key, OrderedJson value);

struct ParsedJson {
    OrderedJson value;     // discarded when the text is no JSON or is nested too deep
    bool tooDeep = false;  // more than `maxNesting` arrays and objects inside one another
};

// Parses JSON text. A key given twice in one object keeps its first place and its last value, as
// ordered_json's own parser does. Parsing stops at the first container nested deeper than `maxNesting`.
// An array or object under the keys `readPast` (from the top, one key per level) is checked as JSON
// but comes back empty: a part the caller throws away costs no memory.
ParsedJson parseJsonLinearly(const std::string& text, int maxNesting, const std::vector<std::string>& readPast = {});

}  // namespace kadrello::shell
