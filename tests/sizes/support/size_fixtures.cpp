/*
 * Creates a temporary settings folder with one size set in it and writes table files there,
 * converting the text to Shift_JIS on the way.
 */
#include "sizes/support/size_fixtures.h"

#include <iconv.h>

#include <stdexcept>
#include <vector>

namespace kadrello::test {

std::string toShiftJis(const std::string& utf8)
{
    iconv_t cd = iconv_open("SHIFT_JIS", "UTF-8");
    // Two output bytes for each input byte are enough, since a character takes at least one byte
    // in UTF-8 and at most two in Shift_JIS.
    std::vector<char> out(utf8.size() * 2 + 4);
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* outPtr = out.data();
    std::size_t outLeft = out.size();
    const std::size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    // Closed before the result is checked, so the throw below does not leak the descriptor.
    iconv_close(cd);
    if (done == static_cast<std::size_t>(-1))
        throw std::runtime_error("not encodable as Shift_JIS: " + utf8);
    // iconv lowers outLeft as it writes, so the difference is the number of bytes produced.
    return std::string(out.data(), out.size() - outLeft);
}

SettingsFixture::SettingsFixture(std::string setName) : setName_(std::move(setName))
{
    // Creates the parent folder too, so the write methods can be called straight away.
    std::filesystem::create_directories(setFolder());
}

std::filesystem::path SettingsFixture::setFolder() const
{
    return dir_.path() / "トリミング設定" / setName_;
}

void SettingsFixture::writeBasic(const std::string& text, const std::string& fileName) const
{
    writeFile(setFolder() / fileName, toShiftJis(text));
}

void SettingsFixture::writeSheets(const std::string& text, const std::string& fileName) const
{
    writeFile(setFolder() / fileName, toShiftJis(text));
}

void SettingsFixture::writeSettingFile(const std::string& name, const std::string& bytes) const
{
    // The bytes go in unconverted, beside the size folder and not inside it.
    writeFile(dir_.path() / name, bytes);
}

}  // namespace kadrello::test
