// Why a run ended without a result, in the user's words, where the tool's last messages show one
// of the causes users meet. The window's box keeps its general text, "Evtl. ist die
// Ziel-Auflösung zu hoch", which these causes would contradict; the cause tells what happened.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>

namespace skalora::job {

struct FailureContext {
    QString widthText; // the target size as the job was given it
    QString heightText;
    std::filesystem::path scratchBase; // where the tool wrote its result
};

// The cause for the tool's `messages` (oldest first), or an empty text when none is known: a
// target too small for the resize filter, or no room left where the result is written.
QString failureCause(const QStringList& messages, const FailureContext& context);

} // namespace skalora::job
