#include "job/FailureCause.h"

#include <QFile>

namespace skalora::job {
namespace {

bool anyContains(const QStringList& messages, const QStringList& texts) {
    for (const QString& message : messages)
        for (const QString& text : texts)
            if (message.contains(text))
                return true;
    return false;
}

} // namespace

QString failureCause(const QStringList& messages, const FailureContext& context) {
    // The script engine's resizers refuse a source narrower than their filter: shrinking to a
    // few pixels needs a wider filter than the picture has pixels.
    if (anyContains(messages, {QStringLiteral("Source image too small for this resize method")}))
        return QStringLiteral("Die Ziel-Auflösung %1 x %2 ist zu klein: so stark lässt sich das "
                              "Bild nicht verkleinern.")
            .arg(context.widthText, context.heightText);
    // The picture writer words the system's reasons in German; other parts of the tool may not.
    const QString folder = QFile::decodeName(QByteArray::fromStdString(context.scratchBase));
    if (anyContains(messages, {QStringLiteral("kein Speicherplatz mehr verfügbar"),
                               QStringLiteral("No space left on device")}))
        return QStringLiteral("Im Arbeitsordner „%1“ ist kein Platz mehr für das Ergebnis.")
            .arg(folder);
    if (anyContains(messages, {QStringLiteral("Plattenplatz (Quota) ist überschritten"),
                               QStringLiteral("Disk quota exceeded")}))
        return QStringLiteral("Im Arbeitsordner „%1“ ist der zugewiesene Plattenplatz (Quota) "
                              "für das Ergebnis zu klein.")
            .arg(folder);
    return {};
}

} // namespace skalora::job
