/*
 * Makes the folder's path absolute first, because a file URL does not carry the current directory
 * to resolve against.
 */
#include "shell/platform/open_location.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace kadrello::shell::platform {

bool openInFileManager(const std::filesystem::path& folder)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(std::filesystem::absolute(folder).string())));
}

}  // namespace kadrello::shell::platform
