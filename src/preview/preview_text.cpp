/*
 * Builds the preview's Japanese messages, setting a file name between corner brackets where one is
 * passed. Names go in unchanged, and the line breaks are part of the returned text.
 */
#include "preview/preview_text.h"

namespace kadrello::preview {

std::string kaonashiMessage(const std::string& fileName)
{
    return "「" + fileName + "」は顔を認識することができませんでした。";
}

std::string unreadableMessage(const std::string& fileName)
{
    return "「" + fileName + "」\n読み込めませんでした";
}

std::string unusableModelPanelMessage(const std::string& modelFile)
{
    return "モデルファイル「" + modelFile + "」\nが使えません";
}

std::string unreadablePageMessage()
{
    return "このページの画像を\n読み込めませんでした";
}

std::string noBackgroundMessage()
{
    return "簡易背景変更の背景画像がありません\nback_imgフォルダの画像を確かめてください";
}

std::string unplaceablePhotoMessage()
{
    return "この写真は今の位置と大きさでは\n表示できません";
}

}  // namespace kadrello::preview
