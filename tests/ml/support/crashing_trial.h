#pragma once
// A trial that crashes for one file name: a script stands in for the trial program, ends itself with
// SIGSEGV when the trial is of `fileName` and hands every other trial to the real trial program. No
// model file is known that passes the read-time checks and still crashes the engine, yet the program
// must refuse one, should a studio ever bring it.
#include <filesystem>
#include <memory>
#include <string>

#include <sys/stat.h>

#include "ml/model_trial.h"
#include "support/test_support.h"

namespace kadrello::test {

class CrashingTrial {
public:
    CrashingTrial(const TempDir& folder, const std::string& fileName)
        : script_(folder.path() / "crashing-trial") {
        // The trial program is called as "<program> <role> <file name>" with no PATH.
        writeFile(script_, "#!/bin/sh\nif [ \"$2\" = '" + fileName + "' ]; then kill -SEGV $$; fi\nexec '" +
                               ml::trialProgram().string() + "' \"$@\"\n");
        ::chmod(script_.c_str(), 0755);
        standIn_ = std::make_unique<ml::TrialProgramStandIn>(script_);
    }

private:
    std::filesystem::path script_;
    std::unique_ptr<ml::TrialProgramStandIn> standIn_;
};

}  // namespace kadrello::test
