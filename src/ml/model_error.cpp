#include "ml/model_error.h"

#include <array>

namespace kadrello::ml {
namespace {

struct FaultTexts {
    ModelFault fault;
    const char* word;
    const char* reason;
};

// The trial's own refusals begin with the same words and add the limit or the signal (see
// model_trial.cpp), so that a studio reads one wording whichever check found the fault.
constexpr std::array<FaultTexts, 6> kFaultTexts = {{
    {ModelFault::damaged, "damaged", "ファイルが壊れているか、読み込めません"},
    {ModelFault::tooLarge, "too-large", "モデルが大きすぎます"},
    {ModelFault::unsupportedOperator, "unsupported-operator", "このプログラムでは組み立てられない演算が含まれています"},
    {ModelFault::timedOut, "timed-out", "試しに動かすと時間内に終わりませんでした"},
    {ModelFault::tooMuchMemory, "too-much-memory", "試しに動かすとメモリーが上限を超えました"},
    {ModelFault::crashed, "crashed", "試しに動かすと異常終了しました"},
}};

const FaultTexts& textsOf(ModelFault fault) {
    for (const auto& texts : kFaultTexts)
        if (texts.fault == fault) return texts;
    return kFaultTexts[0];
}

}  // namespace

std::string faultReason(ModelFault fault) { return textsOf(fault).reason; }

std::string faultWord(ModelFault fault) { return textsOf(fault).word; }

std::optional<ModelFault> faultNamed(const std::string& word) {
    for (const auto& texts : kFaultTexts)
        if (word == texts.word) return texts.fault;
    return std::nullopt;
}

}  // namespace kadrello::ml
