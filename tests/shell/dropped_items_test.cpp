// Which dropped folders and files become which folder labels with which photographs.
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/dropped_items.h"
#include "support/test_support.h"

namespace fs = std::filesystem;
using namespace kadrello;

namespace {

// The content is not a JPEG: the collection goes by name and file type and does not look inside.
// Missing parent folders are created on the way.
void touch(const fs::path& file)
{
    fs::create_directories(file.parent_path());
    test::writeFile(file, "not opened");
}

std::vector<std::string> labels(const trim::FolderSet& set)
{
    return set.keys();
}

}  // namespace

// A name counts when it does not start with a dot and has ".jpg", in any case, after at least one
// character. More may follow, so "a.jpg.bak" passes, while ".jpg" has nothing in front and
// "a\n.jpg" has a line break there.
TEST(PhotoName, StartAnchoredCaseFreeAndNeverHidden)
{
    struct Case {
        const char* name;
        bool photo;
    };
    for (const Case c : {Case{"IMG_0001.JPG", true}, {"a.jpg", true}, {"a.jpg.bak", true}, {"a.jpg.txt", true},
                         {"x.Jpg", true}, {".a.jpg", false}, {"a.jpeg", false}, {"a.JPEG", false}, {".jpg", false},
                         {"jpg", false}, {"a\n.jpg", false}, {"", false}})
        EXPECT_EQ(shell::isPhotoName(c.name), c.photo) << c.name;
}

TEST(DroppedItems, AFolderGivesItsPhotographsInNaturalOrder)
{
    test::TempDir dir;
    for (const char* name : {"IMG_10.jpg", "IMG_2.JPG", "notes.txt", ".hidden.jpg", "b.png"})
        touch(dir / "A" / name);
    fs::create_directories(dir / "A" / "folder.jpg");  // a folder named like a photograph is not one
    // The link's target is never created. The name fits, but there is no file behind it, so it is
    // left out.
    fs::create_symlink(dir / "A" / "gone.jpg", dir / "A" / "dangling.jpg");
    trim::FolderSet pending;
    EXPECT_TRUE(shell::collectDroppedItem(dir / "A", pending));
    ASSERT_EQ(labels(pending), std::vector<std::string>{"A"});
    // Numbers inside names compare by value, so 2 comes before 10, and the names keep their
    // original case.
    EXPECT_EQ(pending["A"].files, (std::vector<std::string>{"IMG_2.JPG", "IMG_10.jpg"}));
    EXPECT_EQ(pending["A"].dir_path, (dir / "A").string());
}

TEST(DroppedItems, WithoutPhotographsOneLevelOfSubfoldersIsSearched)
{
    test::TempDir dir;
    touch(dir / "A" / "1" / "p.jpg");
    touch(dir / "A" / "2" / "q.jpg");
    touch(dir / "A" / "3" / "readme.txt");
    touch(dir / "A" / "4" / "deep" / "r.jpg");  // two levels down: never found
    // The link leads back to A, which holds only folders. Searching a single level means it yields
    // no photographs and cannot run in a circle.
    fs::create_directory_symlink(dir / "A", dir / "A" / "loop");  // a link back up is one more subfolder
    trim::FolderSet pending;
    EXPECT_TRUE(shell::collectDroppedItem(dir / "A", pending));
    std::vector<std::string> found = labels(pending);
    // Sorted here so that the check does not depend on the order in which the subfolders are read.
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"A/1", "A/2"}));
    EXPECT_EQ(pending["A/2"].dir_path, (dir / "A" / "2").string());

    touch(dir / "B" / "top.jpg");
    touch(dir / "B" / "sub" / "inner.jpg");
    // Adds to the same set as before, so one set can gather several dropped items.
    EXPECT_TRUE(shell::collectDroppedItem(dir / "B", pending));
    EXPECT_FALSE(pending.contains("B/sub")) << "a folder with photographs of its own hides its subfolders";
}

// A file dropped alone is labelled with "../" and its folder's name. Files from the same folder
// join one entry and are not sorted, so z.jpg stays before a.jpg.
TEST(DroppedItems, SingleFilesGroupByTheirFolderInArrivalOrder)
{
    test::TempDir dir;
    touch(dir / "B" / "z.jpg");
    touch(dir / "B" / "a.jpg");
    touch(dir / "other" / "B" / "c.jpg");
    touch(dir / "C" / "pic.png");
    trim::FolderSet pending;
    EXPECT_TRUE(shell::collectDroppedItem(dir / "B" / "z.jpg", pending));
    EXPECT_TRUE(shell::collectDroppedItem(dir / "B" / "a.jpg", pending));
    EXPECT_TRUE(shell::collectDroppedItem(dir / "other" / "B" / "c.jpg", pending));
    EXPECT_FALSE(shell::collectDroppedItem(dir / "C" / "pic.png", pending));
    EXPECT_FALSE(shell::collectDroppedItem(dir / "C", pending));  // a folder of PNG files
    // A path that does not exist gives false rather than an exception.
    EXPECT_FALSE(shell::collectDroppedItem(dir / "nothing-here", pending));
    ASSERT_EQ(labels(pending), (std::vector<std::string>{"../B", "../B(2)"}));
    EXPECT_EQ(pending["../B"].files, (std::vector<std::string>{"z.jpg", "a.jpg"}));
    // Another folder also called B gets a numbered label, so its files are not mixed with those of
    // the first.
    EXPECT_EQ(pending["../B(2)"].dir_path, (dir / "other" / "B").string());
}

TEST(DroppedItems, AnUnreadableFolderIsSkipped)
{
    // Permissions do not stop root, so the folder would be readable and the expectation wrong.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads every folder";
    test::TempDir dir;
    touch(dir / "A" / "a.jpg");
    fs::permissions(dir / "A", fs::perms::none);
    trim::FolderSet pending;
    EXPECT_FALSE(shell::collectDroppedItem(dir / "A", pending));
    // Access is given back so that the temporary folder can be cleaned up.
    fs::permissions(dir / "A", fs::perms::owner_all);
}
