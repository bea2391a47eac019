#pragma once
// Settings folders for the size reader, written from UTF-8 text in the tables' Shift_JIS encoding.
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace kadrello::test {

// UTF-8 text as Shift_JIS bytes (fails the test run on a character Shift_JIS cannot hold).
std::string toShiftJis(const std::string& utf8);

// A settings folder with "トリミング設定" and one size set in it.
class SettingsFixture {
public:
    explicit SettingsFixture(std::string setName = "基本設定");
    const std::filesystem::path& settingPath() const { return dir_.path(); }
    std::filesystem::path setFolder() const;
    const std::string& setName() const { return setName_; }
    // Writes the tables (UTF-8 text, stored as Shift_JIS) under their default names.
    void writeBasic(const std::string& text, const std::string& fileName = "基本サイズ.csv") const;
    void writeSheets(const std::string& text, const std::string& fileName = "多面サイズ.csv") const;
    void writeSettingFile(const std::string& name, const std::string& bytes) const;

private:
    TempDir dir_;
    std::string setName_;
};

}  // namespace kadrello::test
