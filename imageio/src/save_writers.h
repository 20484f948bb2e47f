// The writers behind saveRows, one per format. Each writes the whole picture from `rows` into
// the pending file and leaves renaming it to the caller; each throws PictureError.
#pragma once

#include "skalora/save_formats.h"
#include "system_file.h"

namespace skalora::imageio::detail {

void writePngRows(RowSource& rows, PendingFile& file);
void writeJpegRows(RowSource& rows, PendingFile& file, int quality);
void writeWebpRows(RowSource& rows, PendingFile& file, int quality, bool lossless);
void writeTiffRows(RowSource& rows, PendingFile& file);

// The German message of a write that failed inside a codec library without a system reason.
[[noreturn]] void failEncoding(const PendingFile& file, std::string_view format);

} // namespace skalora::imageio::detail
