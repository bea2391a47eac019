/*
 * Holds parseJsonLinearly to the results of OrderedJson::parse on valid text, then to its own
 * rules. It takes the text, a nesting limit and optionally a path of keys whose value comes back
 * empty. Refused text gives a discarded value, and tooDeep tells excess nesting from bad syntax.
 * The last test builds an object directly with objectWithRoom and appendEntry.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/options_json.h"

namespace kadrello::shell {
namespace {

// An object of `keys` keys k0, k1, … followed by `tail`.
std::string objectText(int keys, const std::string& tail)
{
    // Every numbered entry ends in a comma, so with keys above zero `tail` must hold an entry; an
    // empty one would leave ", }", which is no JSON.
    std::string text = "{";
    for (int at = 0; at < keys; ++at)
        text += "\"k" + std::to_string(at) + "\": " + std::to_string(at) + ", ";
    return text + tail + "}";
}

TEST(LinearJson, BuildsWhatOrderedJsonBuilds)
{
    // Duplicate keys in a small object (searched entry by entry) and in large ones (indexed), the
    // duplicate before and after the index is made.
    const std::string documents[] = {
        R"({"b": 1, "a": [1, 2.5, "x", null, true, {"c": {}}], "b": 2})",
        objectText(3, R"("k1": "again")"),
        objectText(15, R"("k2": "again")"),
        objectText(40, R"("k0": "again", "k39": {"deep": [[]]})"),
        R"([{"a": 1}, {"a": 2, "a": 3}])",
        R"("text")",
        R"(18446744073709551615)",
    };
    for (const std::string& text : documents) {
        const ParsedJson parsed = parseJsonLinearly(text, 16);
        const OrderedJson expected = OrderedJson::parse(text);
        EXPECT_FALSE(parsed.tooDeep);
        EXPECT_EQ(parsed.value, expected) << text;
        // Equality takes 1 and 1.0 for the same number; the dumped text tells them apart.
        EXPECT_EQ(parsed.value.dump(), expected.dump()) << "the order of keys: " << text;
    }
}

TEST(LinearJson, RefusesWhatIsNoJsonOrNestedTooDeep)
{
    // The limit counts open brackets of both kinds: 16 pass, 17 do not. In the last case two
    // objects and 15 arrays make 17, so the part read past counts too.
    const struct {
        std::string text;
        bool tooDeep;
    } cases[] = {
        {R"({"a": 1,})", false},
        {R"({"a": 1} trailing)", false},
        {"", false},
        {std::string(16, '[') + std::string(16, ']'), false},
        {std::string(17, '[') + std::string(17, ']'), true},
        {R"({"param": {"param": )" + std::string(15, '[') + std::string(15, ']') + "}}", true},
    };
    for (const auto& c : cases) {
        const ParsedJson parsed = parseJsonLinearly(c.text, 16, {"param", "param"});
        EXPECT_EQ(parsed.tooDeep, c.tooDeep) << c.text;
        EXPECT_EQ(parsed.value.is_discarded(), c.text != std::string(16, '[') + std::string(16, ']')) << c.text;
    }
}

TEST(LinearJson, APartReadPastComesBackEmptyButIsStillChecked)
{
    const std::string text =
        R"({"param": {"output": "x", "param": {"A": {"1.jpg": {"s": {"tate": 1}}}}, "nocut": false},)"
        R"( "other": {"param": {"kept": 1}}, "list": [{"param": 1}]})";
    // The path is matched from the root: other.param and the param inside the list keep their
    // values.
    const ParsedJson parsed = parseJsonLinearly(text, 16, {"param", "param"});
    OrderedJson expected = OrderedJson::parse(text);
    expected["param"]["param"] = OrderedJson::object();
    EXPECT_EQ(parsed.value.dump(), expected.dump());

    // The emptied value keeps its kind, [] rather than {}, and reading goes on with the key after
    // it.
    const ParsedJson arrayPast = parseJsonLinearly(R"({"param": {"param": [1, [2]], "after": 3}})", 16, {"param", "param"});
    EXPECT_EQ(arrayPast.value.dump(), R"({"param":{"param":[],"after":3}})");

    const ParsedJson damaged = parseJsonLinearly(R"({"param": {"param": {"A": [1,}}})", 16, {"param", "param"});
    EXPECT_TRUE(damaged.value.is_discarded());
}

TEST(LinearJson, AppendedEntriesKeepTheirOrder)
{
    OrderedJson object = objectWithRoom(2);
    appendEntry(object, "z", 1);
    appendEntry(object, "a", OrderedJson::object());
    EXPECT_EQ(object.dump(), R"({"z":1,"a":{}})");
    // operator[] would insert null for a missing key, and null differs from the empty object
    // expected.
    EXPECT_EQ(object["a"], OrderedJson::object()) << "found by key afterwards";
}

}  // namespace
}  // namespace kadrello::shell
