// Naming in a run with plates: file stems, the numbering of photographs that share a name, and hostile
// plate texts that must never name a file outside the output folder.
#include "batch/plate_naming.h"

#include "plate_scenes.h"
#include "plates/plate_text.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <random>

namespace kadrello::batch {
namespace {

TEST(PlateNaming, FileStemDropsEveryJpgInOnePass) {
    const std::pair<const char*, const char*> cases[] = {
        {"IMG_0012.JPG", "IMG_0012"}, {"x.JPG.jpg", "x"},       {"a.j.jpgpg", "a.jpg"},
        {"a.jpeg", "a.jpeg"},         {"sub/IMG_1.jpg", "IMG_1"}, {"a.JpG", "a"},
    };
    for (const auto& [file, stem] : cases) EXPECT_EQ(fileStem(file), stem) << file;
    EXPECT_EQ(plateName({true, "山田"}, "IMG_1.jpg"), "山田");
    EXPECT_EQ(plateName({false, ""}, "IMG_1.JPG"), "IMG_1");
}

struct Sequence {
    const char* what;
    bool aiSelect;
    std::vector<std::string> names;  // of photographs p1, p2, ... in the order they are reached
    std::vector<std::pair<std::string, std::string>> doList;  // work name -> photograph
};

TEST(PlateNaming, PhotographsSharingANameAreNumbered) {
    const Sequence cases[] = {
        {"one photograph", false, {"A"}, {{"A.jpg", "p1"}}},
        {"two", false, {"A", "A"}, {{"A(1).jpg", "p1"}, {"A(2).jpg", "p2"}}},
        {"four", false, {"A", "A", "A", "A"}, {{"A(1).jpg", "p1"}, {"A(2).jpg", "p2"}, {"A(3).jpg", "p3"}, {"A(4).jpg", "p4"}}},
        {"another name between", false, {"A", "B", "A"}, {{"B.jpg", "p2"}, {"A(1).jpg", "p1"}, {"A(2).jpg", "p3"}}},
        {"a number already taken", false, {"A(2)", "A", "A"}, {{"A(2).jpg", "p1"}, {"A(1).jpg", "p2"}, {"A(3).jpg", "p3"}}},
        {"the first number taken by another plate", false, {"A", "A(1)", "A"},
         {{"A.jpg", "p1"}, {"A(1).jpg", "p2"}, {"A(2).jpg", "p3"}}},
        {"with a selection", true, {"A", "A", "B"}, {{"A(0).jpg", "p1"}, {"A(1).jpg", "p2"}, {"B(0).jpg", "p3"}}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> doList;
        std::map<std::string, std::string> realPath_taiou;
        for (std::size_t i = 0; i < c.names.size(); ++i)
            enterPlateName(doList, realPath_taiou, c.names[i], "p" + std::to_string(i + 1), c.aiSelect);
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& name : doList) got.emplace_back(name, realPath_taiou.at(name));
        EXPECT_EQ(got, c.doList) << c.what;
        EXPECT_EQ(realPath_taiou.size(), doList.size()) << c.what;
    }
}

// A work name stays one file inside the output folder: one path component, not hidden, no control
// character, short enough for a file system with the writer's own suffix.
void expectSafeWorkName(const std::string& name, const std::string& context) {
    const std::filesystem::path out = "/studio/output";
    const std::filesystem::path file = (out / name).lexically_normal();
    EXPECT_EQ(file.parent_path(), out) << context << ": " << name;
    EXPECT_EQ(file.filename().string(), name) << context;
    EXPECT_NE(name.front(), '.') << context;
    EXPECT_LE(name.size(), 230u) << context;
    for (unsigned char c : name) EXPECT_FALSE(c < 0x20 || c == 0x7F) << context;
}

TEST(PlateNaming, HostilePlateTextsNeverNameAFileOutsideTheOutputFolder) {
    const struct {
        const char* text;
        bool read;  // whether it names the person or the photograph falls back to its file name
    } cases[] = {
        {"../../etc/passwd", false}, {"..", false}, {".", false}, {"", false}, {"/", true},
        {"a/../../b", true},         {"..\\..\\x", false}, {"C:\\Windows", true}, {"name\n.jpg", false},
        {"tab\there", false},        {"\x1B[31mred", false}, {"a\xC2\x9B", false}, {"~/x", true},
        {"*?<>|\";:", true},         {"山田/太郎", true}, {"x (1)", true}, {"[a]*", true},
    };
    const std::string tooLong(300, 'n');
    std::vector<std::string> doList;
    std::map<std::string, std::string> realPath_taiou;
    for (int round = 0; round < 2; ++round) {  // the second round gives numbered names
        for (const auto& c : cases) {
            const auto text = plates::decodePlateText(plates::test::platePayload(c.text));
            EXPECT_EQ(text.has_value(), c.read) << c.text;
            const std::string name = plateName({text.has_value(), text.value_or("")}, "IMG_0001.JPG");
            for (bool aiSelect : {false, true})
                expectSafeWorkName(enterPlateName(doList, realPath_taiou, name, "IMG_0001.JPG", aiSelect), c.text);
        }
        EXPECT_FALSE(plates::decodePlateText(plates::test::platePayload(tooLong)));
    }
    // Random payloads of digits and separators: whatever decodes is a safe name.
    std::mt19937 random(11);
    const std::string alphabet = "!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPRSTUVWXYZ[\\]^_`az{|}~";
    for (int i = 0; i < 20000; ++i) {
        std::string payload(1 + random() % 24, ' ');
        for (char& c : payload) c = alphabet[random() % alphabet.size()];
        if (auto text = plates::decodePlateText(payload))
            expectSafeWorkName(enterPlateName(doList, realPath_taiou, *text, "p.jpg", false), payload);
    }
}

}  // namespace
}  // namespace kadrello::batch
