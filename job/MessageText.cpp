/*
 * Compares only the last UTF-16 unit; empty text stays empty.
 */
#include "job/MessageText.h"

namespace skalora::job {

QString withErrorFullStop(const QString& text) {
    if (!text.isEmpty() && text.back().unicode() > u'.')
        return text + u'.';
    return text;
}

} // namespace skalora::job
