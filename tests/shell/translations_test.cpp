// Qt's own texts in the window's language: the folder chooser and the standard buttons read Japanese once
// the start-up has installed Qt's catalogue.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

#include "shell/translations.h"

using namespace kadrello;

TEST(QtTranslations, TheFolderChooserAndTheStandardButtonsSpeakJapanese)
{
    struct Case {
        const char* context;
        const char* english;
        const char* japanese;
    };
    const Case cases[] = {
        {"QFileDialog", "Directory:", "ディレクトリ:"},
        {"QFileDialog", "Find Directory", "ディレクトリの検索"},
        {"QPlatformTheme", "Cancel", "キャンセル"},
    };
    for (const Case& c : cases)
        ASSERT_EQ(QCoreApplication::translate(c.context, c.english).toStdString(), c.english) << "already translated";

    QTranslator* installed = shell::installJapaneseQtTranslations(*QCoreApplication::instance());
    ASSERT_NE(installed, nullptr) << "Debian's qt6-translations-l10n is needed (tools/setup-debian.sh)";
    for (const Case& c : cases)
        EXPECT_EQ(QCoreApplication::translate(c.context, c.english).toStdString(), c.japanese) << c.english;
    QCoreApplication::removeTranslator(installed);
    delete installed;
}
