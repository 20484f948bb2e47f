// The window loads Qt's German texts as the command line does; the loader lives in the job
// module, which needs no window.
#pragma once

#include "job/Translations.h"

namespace skalora::ui {

using job::installGermanQtTranslations;

} // namespace skalora::ui
