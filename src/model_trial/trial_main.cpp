// kadrello-model-trial ROLE [NAME]: the child of a model file's trial (see ml/model_trial.h). It reads the
// file's bytes from descriptor 3, loads them as the program does and runs the model once, under the
// limits its parent set; NAME stands for the file in its messages. It prints one line: "ok <seconds of
// the one run>", "load-error <kind> <message>", "out-of-memory <message>" or "run-error <message>", the
// message followed by a tab and the refusal box's reason when the model answered what cannot be used.
#include <cstdio>
#include <new>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <opencv2/core.hpp>

#include "ml/model_trial.h"
#include "model_trial/trial_roles.h"

namespace {

constexpr int kModelDescriptor = 3;

bool readModel(std::string& bytes) {
    struct stat info {};
    if (fstat(kModelDescriptor, &info) != 0) return false;
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = pread(kModelDescriptor, bytes.data() + done, bytes.size() - done, off_t(done));
        if (got <= 0) return false;
        done += std::size_t(got);
    }
    return true;
}

void reply(const char* kind, const std::string& text) {
    std::string line = std::string(kind) + " " + text;
    for (char& c : line)
        if (c == '\n') c = ' ';
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const auto role = argc == 2 || argc == 3 ? kadrello::ml::roleNamed(argv[1]) : std::nullopt;
    const std::string name = argc == 3 ? argv[2] : "model";
    std::string bytes;
    if (!role || !readModel(bytes)) return kadrello::ml::trial_exit::usage;
    // One thread: the CPU limit then bounds the time the run would see on one of its threads.
    cv::setNumThreads(1);
    try {
        const double seconds = kadrello::trial::loadAndRunOnce(*role, bytes, name);
        std::printf("ok %.6f\n", seconds);
        std::fflush(stdout);
        return 0;
    } catch (const std::exception& e) {
        // Out of memory first, however a loader wrapped it: under the child's limit that is the file
        // asking for too much, whether it happened in the load or in the run.
        if (kadrello::trial::isOutOfMemory(e)) {
            reply("out-of-memory", e.what());
            return kadrello::ml::trial_exit::outOfMemory;
        }
        if (const auto* load = dynamic_cast<const kadrello::trial::LoadFailure*>(&e)) {
            reply("load-error", kadrello::ml::faultWord(load->fault()) + " " + e.what());
            return kadrello::ml::trial_exit::loadFailed;
        }
        // A model that ran but answered what the program cannot use says why in the box's words.
        const auto* refusal = dynamic_cast<const kadrello::ml::ModelRefusal*>(&e);
        reply("run-error", refusal ? std::string(e.what()) + "\t" + refusal->reason() : std::string(e.what()));
        return kadrello::ml::trial_exit::runFailed;
    }
}
