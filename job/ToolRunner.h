// Running the pipe tool without a window while the user interface stays responsive.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace skalora::job {

// Shows a message in the plain message box.
using MessageReporter = std::function<void(const QString& message)>;

// The system's own text for an error code, without trailing blanks, control characters and
// full stops (so that a full stop is not doubled when the text is shown).
QString systemErrorText(int errorCode);

// Splits a parameter string into arguments the way a POSIX shell does, without expanding
// anything: blanks separate, '…' is literal, "…" groups with \ escaping only \ " $ and `,
// and a backslash outside quotes takes the next character literally.
QStringList splitShellWords(const QString& parameters);

// Starts `file` with `parameters` split into arguments as a shell would split them (quotes
// group, nothing is expanded), with no window and in the program's own working folder, and
// returns when it has ended. Meanwhile the event loop keeps running, so the window repaints
// and other handlers run. A failed launch reports the system's text for the error through
// `reportFailure` and returns at once. (ToolProcess runs a tool without waiting for it.)
void RunToolHidden(const QString& file, const QString& parameters,
                   const MessageReporter& reportFailure);

} // namespace skalora::job
