#pragma once
// Failures of loading or running a model file. The message always names the file, so that a studio
// can tell which of its installed models is at fault.
#include <optional>
#include <string>
#include <utility>

#include "core/errors.h"

namespace kadrello::ml {

// What is wrong with a model file, as the refusal box tells the studio in its own words; the message
// keeps the reader's detail for the log.
enum class ModelFault {
    damaged,              // not a model of its kind, cut short, or inconsistent
    tooLarge,             // a figure of it is beyond the program's limits
    unsupportedOperator,  // an operator, or a use of one, that cannot be built
    timedOut,             // its trial did not end in time
    tooMuchMemory,        // its trial took more memory than allowed
    crashed,              // its trial ended by a signal
};

class ModelError : public Error {
public:
    explicit ModelError(const std::string& message, ModelFault fault = ModelFault::damaged)
        : Error(message), fault_(fault) {}
    ModelFault fault() const { return fault_; }

private:
    ModelFault fault_;
};

// A model file that loads but cannot serve its role: its tensors are not those the program feeds and
// reads (found when it is loaded), or it answered something no photograph can be cut from (found where
// the answer is used: a matte holding NaN, descriptors that tell no two faces apart). `file` is the
// file's name and `reason` says what is wrong in the words of the refusal box; the message, for the
// log, holds the English detail.
class ModelRefusal : public ModelError {
public:
    ModelRefusal(std::string file, std::string reason, const std::string& detail)
        : ModelError(file + ": " + detail), file_(std::move(file)), reason_(std::move(reason)) {}
    const std::string& file() const { return file_; }
    const std::string& reason() const { return reason_; }

private:
    std::string file_;
    std::string reason_;
};

// What is wrong with the file, in the words of the refusal box: the one text of each kind, which
// unusableModelMessage puts in its brackets. A trial's refusal may say more (its limit, the signal).
std::string faultReason(ModelFault fault);

// The kind as one word, as the trial program writes it in its reply ("load-error <word> <message>"),
// and back; nothing for a word that names no kind.
std::string faultWord(ModelFault fault);
std::optional<ModelFault> faultNamed(const std::string& word);

}  // namespace kadrello::ml
