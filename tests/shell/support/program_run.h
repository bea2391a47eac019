#pragma once
// Runs the built program as a child process in a sandbox of temporary folders (home, temporary and
// data folders), so that tests see exactly what a real start does to the file system.
#include <QProcess>
#include <QProcessEnvironment>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace kadrello::test {

class ProgramSandbox {
public:
    ProgramSandbox();
    std::filesystem::path home() const { return root_.path() / "home"; }
    std::filesystem::path tmp() const { return root_.path() / "tmp"; }
    std::filesystem::path log() const;
    // The settings folder of a start from the file manager (no PWD).
    std::filesystem::path settings() const { return root_.path() / "data" / "com.brenwick.contact"; }
    QProcessEnvironment environment(bool fromShell) const;

private:
    TempDir root_;
};

}  // namespace kadrello::test
