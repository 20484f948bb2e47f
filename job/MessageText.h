// How a message of an error nobody foresaw is worded when it is shown, the same in the window's
// default error report and on the command line.
#pragma once

#include <QString>

namespace skalora::job {

// The default error report ends a text with a full stop when the code of its last character
// is greater than that of "." (after letters and digits, but not after "!" or ")").
QString withErrorFullStop(const QString& text);

} // namespace skalora::job
