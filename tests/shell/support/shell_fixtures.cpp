/*
 * Builds the input files of the shell tests and records folder trees for comparison.
 * writeResourceFixture assembles a resource folder out of text files, small PNGs from pngBytes and
 * an archive from writeZip. snapshotTree turns a folder into a map, so that two snapshots compare
 * with a plain equality.
 */
#include "shell/support/shell_fixtures.h"

#include <zip.h>

#include <sys/stat.h>

#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

#include "support/test_support.h"

namespace kadrello::test {
namespace fs = std::filesystem;

void writeZip(const fs::path& archive, const std::vector<ZipMember>& members)
{
    int error = 0;
    // ZIP_TRUNCATE drops what an existing archive held, so the result contains exactly the given
    // members.
    zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!zip)
        throw std::runtime_error("cannot create " + archive.string());
    for (const ZipMember& member : members) {
        if (member.name.ends_with('/')) {
            zip_dir_add(zip, member.name.c_str(), ZIP_FL_ENC_UTF_8);
            continue;
        }
        // The last argument 0 leaves the buffer with the caller, and libzip reads it as late as
        // zip_close, so `members` has to stay alive and unchanged until then.
        zip_source_t* source = zip_source_buffer(zip, member.bytes.data(), member.bytes.size(), 0);
        const zip_int64_t index = zip_file_add(zip, member.name.c_str(), source, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (index < 0)
            throw std::runtime_error("cannot add " + member.name);
        // The Unix mode sits in the upper 16 bits of the external attributes: S_IFLNK | 0777 is
        // 0xA1FF, stored as 0xA1FF0000.
        if (member.symlink)
            zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                             static_cast<zip_uint32_t>(S_IFLNK | 0777) << 16);
    }
    // The archive is written to disk here; the calls before it only queue changes.
    if (zip_close(zip) != 0)
        throw std::runtime_error("cannot write " + archive.string());
}

std::string pngBytes(int width, int height, int blue, int green, int red)
{
    std::vector<uchar> bytes;
    // cv::Mat takes rows before columns, hence height first.
    cv::imencode(".png", cv::Mat(height, width, CV_8UC3, cv::Scalar(blue, green, red)), bytes);
    return std::string(bytes.begin(), bytes.end());
}

void writeResourceFixture(const fs::path& resources)
{
    writeFile(resources / "setting" / "k.csv", "basic table\n");
    writeFile(resources / "setting" / "f.csv", "sheet table\n");
    writeFile(resources / "setting" / "readme.txt", "stock set\n");
    int shade = 10;
    for (const char* image : {"25x30.png", "35x45.png", "40x50.png", "40x60.png", "50x50.png"})
        writeFile(resources / "setting" / image, pngBytes(4, 4, shade, shade, shade += 10));
    writeFile(resources / "setting2" / "k.csv", "basic table 2\n");
    writeFile(resources / "setting2" / "f.csv", "sheet table 2\n");
    writeZip(resources / "back_img.zip", {{"back_img/", ""},
                                          {"back_img/white.png", pngBytes(6, 8, 255, 255, 255)},
                                          {"back_img/blue.png", pngBytes(6, 8, 200, 120, 40)}});
}

std::map<std::string, std::string> snapshotTree(const fs::path& folder)
{
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Paths relative to the folder let trees below different roots compare equal.
        const std::string relative = fs::relative(entry.path(), folder).string();
        tree[relative] = entry.is_directory() ? "<dir>" : readFile(entry.path());
    }
    return tree;
}

}  // namespace kadrello::test
