/*
 * Loads Qt's own Japanese texts and installs them for the application.
 */
#include "shell/translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstdio>

namespace kadrello::shell {

QTranslator* installJapaneseQtTranslations(QCoreApplication& application)
{
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(&application);
    // A failed load skips the install, and failure at either step reaches the same cleanup, which
    // deletes the translator now instead of when the application ends.
    if (!translator->load(QStringLiteral("qtbase_ja"), folder) || !QCoreApplication::installTranslator(translator)) {
        delete translator;
        std::printf("Qt's Japanese texts (qtbase_ja in %s) are not installed; standard dialogs stay in English\n",
                    folder.toLocal8Bit().constData());
        return nullptr;
    }
    return translator;
}

}  // namespace kadrello::shell
