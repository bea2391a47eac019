#pragma once
// Fixture folders for the shell tests: a resource folder like the shipped one, small archives, and a
// snapshot of a folder tree to see whether a start changed anything.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace kadrello::test {

struct ZipMember {
    std::string name;
    std::string bytes;
    bool symlink = false;  // stored as a Unix link whose target is `bytes`
};

void writeZip(const std::filesystem::path& archive, const std::vector<ZipMember>& members);

// A PNG of one flat colour (BGR).
std::string pngBytes(int width, int height, int blue, int green, int red);

// A resource folder with "setting" (k.csv, f.csv, the five stock images, a readme), "setting2"
// (k.csv, f.csv) and "back_img.zip" holding back_img/white.png and back_img/blue.png.
void writeResourceFixture(const std::filesystem::path& resourceFolder);

// Every entry below `folder`: relative path → file content, or "<dir>" for a folder.
std::map<std::string, std::string> snapshotTree(const std::filesystem::path& folder);

}  // namespace kadrello::test
