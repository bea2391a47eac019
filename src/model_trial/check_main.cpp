// kadrello-model-check [--role NAME] FILE: the check a studio's model file meets before the program
// uses it, from the command line. Prints one line with the verdict and the figures measured (and for a
// refusal its kind, the Japanese reason of the program's refusal box and the English detail of its
// log); exits 0 when the program would use the file, 2 when it would refuse it, 1 on a usage error. It
// runs the program's own trial, within the same memory budget, and the program's own decision on it.
// It is the parent side of the trial only: whatever the file does, it does it in the child.
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>

#include "core/file_io.h"
#include "ml/model_error.h"
#include "ml/model_trial.h"

namespace {

namespace fs = std::filesystem;
using kadrello::ml::TrialResult;
using kadrello::ml::TrialRole;

constexpr int kExitUsed = 0;
constexpr int kExitUsage = 1;
constexpr int kExitRefused = 2;

// As the program reads them: a landmarker bundle may be twice the size of the other files.
constexpr std::uint64_t kMaxBytes = std::uint64_t(256) << 20;
constexpr std::uint64_t kMaxBundleBytes = std::uint64_t(512) << 20;

int usage(const std::string& problem) {
    std::fprintf(stderr, "%s\nusage: kadrello-model-check [--role tflite|landmarker|predictor|detector|face-network] FILE\n",
                 problem.c_str());
    return kExitUsage;
}

// What the line says of a refusal: its kind, the Japanese words the program's refusal box shows, and
// the English detail the program's log gets.
std::string refusalText(const kadrello::ml::TrialRefusalReason& refusal) {
    return " kind=" + kadrello::ml::faultWord(refusal.fault) + " reason=" + refusal.happened + " detail=" + refusal.detail;
}

int check(const fs::path& file, TrialRole role) {
    const std::string head = "file=" + file.filename().string() + " role=" + kadrello::ml::roleName(role);
    std::string bytes;
    try {
        bytes = kadrello::files::readRegularFile(file, role == TrialRole::landmarkerBundle ? kMaxBundleBytes : kMaxBytes);
    } catch (const kadrello::files::ReadError& e) {
        const kadrello::ml::TrialRefusalReason unreadable{
            kadrello::ml::ModelFault::damaged, kadrello::ml::faultReason(kadrello::ml::ModelFault::damaged),
            "the file cannot be read: " + e.reason()};
        std::printf("verdict=refused %s%s\n", head.c_str(), refusalText(unreadable).c_str());
        return kExitRefused;
    }
    if (kadrello::ml::isShippedModel(bytes)) {
        std::printf("verdict=accepted %s shipped=yes\n", head.c_str());
        return kExitUsed;
    }
    // The program's own trial and its own decision on it: the check cannot say otherwise than the program.
    const TrialResult result = kadrello::ml::tryAsTheProgramDoes(bytes, role, file.filename().string());
    const auto refusal = kadrello::ml::refusalOf(result);
    char figures[160];
    std::snprintf(figures, sizeof figures, " seconds=%.2f peak_mb=%llu limit_mb=%llu run_seconds=%.3f", result.seconds,
                  static_cast<unsigned long long>(result.peakBytes >> 20),
                  static_cast<unsigned long long>(result.memoryLimitBytes >> 20), result.runSeconds);
    std::printf("verdict=%s %s%s%s\n", refusal ? "refused" : "accepted", head.c_str(), figures,
                refusal ? refusalText(*refusal).c_str() : "");
    return refusal ? kExitRefused : kExitUsed;
}

}  // namespace

int main(int argc, char** argv) {
    std::string roleText;
    fs::path file;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--role") == 0 && i + 1 < argc) {
            roleText = argv[++i];
        } else if (file.empty() && argv[i][0] != '-') {
            file = argv[i];
        } else {
            return usage(std::string("unexpected argument: ") + argv[i]);
        }
    }
    if (file.empty()) return usage("no file given");
    const auto role = roleText.empty() ? kadrello::ml::roleForFileName(file.filename().string())
                                       : kadrello::ml::roleNamed(roleText);
    if (!role)
        return usage(roleText.empty() ? "no role known for the file name " + file.filename().string() + "; give --role"
                                      : "unknown role: " + roleText);
    try {
        return check(file, *role);
    } catch (const std::exception& e) {
        std::printf("verdict=refused file=%s kind=crashed reason=試しに動かせませんでした detail=%s\n",
                    file.filename().string().c_str(), e.what());
        return kExitRefused;
    }
}
