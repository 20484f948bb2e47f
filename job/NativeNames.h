// File names as the system holds them: bytes, not necessarily UTF-8. Qt's own conversions
// (QFile::encodeName, QCoreApplication::arguments(), QDir listings) drop or replace bytes that
// are not UTF-8, so such a file was "not there". Here each such byte travels inside a QString
// as a lone surrogate U+DC80..U+DCFF, as Python's "surrogateescape" does, and turns back into
// the same byte when the name meets the system. Valid UTF-8 reads exactly as Qt reads it.
#pragma once

#include <QByteArray>
#include <QString>
#include <filesystem>

namespace skalora::job {

// The name for the system's bytes; lossless.
QString nameFromNative(const QByteArray& bytes);
QString nameFromNative(const std::filesystem::path& path);
// The system's bytes for a name: UTF-8, each escaped byte as itself.
QByteArray nativeName(const QString& name);
std::filesystem::path nativePath(const QString& name);
// The name made absolute against the working folder and cleaned of "." and "..", as
// QFileInfo::absoluteFilePath() does, without its trip through the system's encoding.
QString absoluteName(const QString& name);
// The name for people to read: each escaped byte shown as U+FFFD.
QString shownName(const QString& name);
// Whether the name holds bytes that are not UTF-8 (and so cannot stand in UTF-8 text).
bool hasNonUtf8Bytes(const QString& name);

} // namespace skalora::job
