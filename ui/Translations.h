#pragma once

class QCoreApplication;

namespace skalora::ui {

// Installs Qt's own German translations, so that the texts of Qt's dialogs ("Öffnen",
// "Abbrechen", ...) are German like the rest of the program. Returns whether they were found.
bool installGermanQtTranslations(QCoreApplication& app);

} // namespace skalora::ui
