#include "shell/options_json.h"

#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kadrello::shell {
namespace {

using Entries = OrderedJson::object_t::Container;

// Objects smaller than this are searched entry by entry: most objects of the file are adjustment
// records of four keys, and a hash index for each would cost more than it saves.
constexpr std::size_t kIndexedFrom = 16;

// One array or object being filled.
struct OpenContainer {
    OrderedJson* value;
    std::string pendingKey;                                         // objects: the key read last
    std::unique_ptr<std::unordered_map<std::string, std::size_t>> index;  // objects from kIndexedFrom keys
};

// Builds the document from the parser's events, as nlohmann's own builder does, but with a key lookup
// that does not grow with the object.
class LinearBuilder {
public:
    LinearBuilder(int maxNesting, const std::vector<std::string>& readPast)
        : maxNesting_(maxNesting), readPast_(readPast)
    {
    }

    bool null() { return place(OrderedJson(nullptr)); }
    bool boolean(bool value) { return place(OrderedJson(value)); }
    bool number_integer(OrderedJson::number_integer_t value) { return place(OrderedJson(value)); }
    bool number_unsigned(OrderedJson::number_unsigned_t value) { return place(OrderedJson(value)); }
    bool number_float(OrderedJson::number_float_t value, const std::string&) { return place(OrderedJson(value)); }
    bool string(std::string& value) { return place(OrderedJson(std::move(value))); }
    bool binary(OrderedJson::binary_t& value) { return place(OrderedJson::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(OrderedJson::object()); }
    bool start_array(std::size_t) { return open(OrderedJson::array()); }
    bool key(std::string& name)
    {
        if (skippedLevels_ == 0)
            open_.back().pendingKey = std::move(name);
        return true;
    }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&)
    {
        failed_ = true;
        return false;
    }

    ParsedJson result()
    {
        ParsedJson parsed;
        parsed.tooDeep = tooDeep_;
        parsed.value = failed_ || tooDeep_ || !open_.empty() ? OrderedJson(OrderedJson::value_t::discarded)
                                                           : std::move(root_);
        return parsed;
    }

private:
    bool open(OrderedJson container)
    {
        if (static_cast<int>(open_.size() + skippedLevels_) >= maxNesting_) {
            tooDeep_ = true;
            return false;
        }
        if (skippedLevels_ > 0 || isReadPast()) {
            if (skippedLevels_++ == 0)
                insert(std::move(container));
            return true;
        }
        OrderedJson* placed = insert(std::move(container));
        open_.push_back({placed, {}, nullptr});
        return true;
    }

    bool close()
    {
        if (skippedLevels_ > 0)
            --skippedLevels_;
        else
            open_.pop_back();
        return true;
    }

    bool place(OrderedJson value)
    {
        if (skippedLevels_ == 0)
            insert(std::move(value));
        return true;
    }

    // Whether the container about to open sits under the keys of readPast_.
    bool isReadPast() const
    {
        if (readPast_.empty() || open_.size() != readPast_.size())
            return false;
        for (std::size_t level = 0; level < open_.size(); ++level)
            if (!open_[level].value->is_object() || open_[level].pendingKey != readPast_[level])
                return false;
        return true;
    }

    // Where the value goes: the document itself, the end of the open array, or the open object's
    // pending key. Pointers to open containers stay valid: a container only grows once its last child
    // has been closed.
    OrderedJson* insert(OrderedJson value)
    {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        OpenContainer& parent = open_.back();
        if (parent.value->is_array()) {
            parent.value->push_back(std::move(value));
            return &parent.value->back();
        }
        return &intoObject(parent, std::move(value));
    }

    OrderedJson& intoObject(OpenContainer& parent, OrderedJson value)
    {
        Entries& entries = parent.value->get_ref<OrderedJson::object_t&>();
        if (const auto found = existing(parent, entries)) {
            entries[*found].second = std::move(value);
            return entries[*found].second;
        }
        entries.emplace_back(parent.pendingKey, std::move(value));
        if (parent.index)
            parent.index->emplace(parent.pendingKey, entries.size() - 1);
        else if (entries.size() == kIndexedFrom)
            parent.index = indexOf(entries);
        return entries.back().second;
    }

    static std::optional<std::size_t> existing(const OpenContainer& parent, const Entries& entries)
    {
        if (parent.index) {
            const auto found = parent.index->find(parent.pendingKey);
            return found == parent.index->end() ? std::nullopt : std::optional(found->second);
        }
        for (std::size_t at = 0; at < entries.size(); ++at)
            if (entries[at].first == parent.pendingKey)
                return at;
        return std::nullopt;
    }

    static std::unique_ptr<std::unordered_map<std::string, std::size_t>> indexOf(const Entries& entries)
    {
        auto index = std::make_unique<std::unordered_map<std::string, std::size_t>>();
        for (std::size_t at = 0; at < entries.size(); ++at)
            index->emplace(entries[at].first, at);
        return index;
    }

    const int maxNesting_;
    const std::vector<std::string>& readPast_;
    std::size_t skippedLevels_ = 0;  // containers open inside the one read past
    OrderedJson root_;
    std::vector<OpenContainer> open_;
    bool tooDeep_ = false;
    bool failed_ = false;
};

}  // namespace

OrderedJson objectWithRoom(std::size_t entries)
{
    OrderedJson object = OrderedJson::object();
    object.get_ref<OrderedJson::object_t&>().reserve(entries);
    return object;
}

void appendEntry(OrderedJson& object, std::string key, OrderedJson value)
{
    if (!object.is_object())
        object = OrderedJson::object();
    Entries& entries = object.get_ref<OrderedJson::object_t&>();
    entries.emplace_back(std::move(key), std::move(value));
}

ParsedJson parseJsonLinearly(const std::string& text, int maxNesting, const std::vector<std::string>& readPast)
{
    LinearBuilder builder(maxNesting, readPast);
    OrderedJson::sax_parse(text, &builder, OrderedJson::input_format_t::json, true, false);
    return builder.result();
}

}  // namespace kadrello::shell
