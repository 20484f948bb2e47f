#pragma once

class QCoreApplication;

namespace skalora::job {

// Installs Qt's own German translations, so that the texts Qt writes itself (the window's
// dialogs, "Öffnen", "Abbrechen", ...; the command line's help and option errors) are German
// like the rest of the program. Returns whether they were found.
bool installGermanQtTranslations(QCoreApplication& app);

} // namespace skalora::job
