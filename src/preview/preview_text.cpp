#include "preview/preview_text.h"

namespace kadrello::preview {

std::string kaonashiMessage(const std::string& fileName)
{
    return "「" + fileName + "」は顔を認識することができませんでした。";
}

}  // namespace kadrello::preview
