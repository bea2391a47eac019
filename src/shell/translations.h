#pragma once
// Qt's own texts (standard buttons, the folder chooser, message boxes) in Japanese, like every text of
// the window, whatever language the desktop session runs in.
class QCoreApplication;
class QTranslator;

namespace kadrello::shell {

// Installs Qt's Japanese catalogue on `application`. Returns the installed translator (owned by the
// application), or null, after one log line, when the catalogue is not installed (Debian package
// qt6-translations-l10n): Qt's texts then stay in English.
QTranslator* installJapaneseQtTranslations(QCoreApplication& application);

}  // namespace kadrello::shell
