#pragma once
// The tensors a .tflite file must take and give in its role, checked when the program loads the file:
// a studio's converted model may lay its tensors out otherwise (channel first, a crop that is not
// square), and read as if it had ours it would cut every photograph wrong without a word, or fail at
// the first one. A file that breaks its role's contract is refused with a ModelRefusal.
#include <string>
#include <vector>

namespace kadrello::ml {

class TfliteModel;

// The name of `model`'s file without its folder, as the refusal box names it.
std::string modelFileName(const TfliteModel& model);

// "1×256×256×3", or "スカラー" for a shape of no axes, as the refusal box writes shapes.
std::string shapeWords(const std::vector<int>& shape);

// The tensor of a contract: what the box and the log call it, and what the program needs of it.
struct ContractTensor {
    std::string name;      // in Japanese, as the box says it: "入力", "最初の出力"
    std::string logName;   // in English, for the log: "input", "first output"
    std::string expected;  // the shapes it may have, in the box's words: "1×H×W×3 の画像ひとつ"
    std::string logExpected;  // the same in English, for the log: "one image 1×H×W×3"
};

// Refuses `model`'s file: its `tensor` is `actual`, not what the contract expects.
[[noreturn]] void refuseTensor(const TfliteModel& model, const ContractTensor& tensor, const std::vector<int>& actual);

}  // namespace kadrello::ml
