// Pictures for the window come from the shared picture I/O module, so the window reads
// exactly the formats and reports exactly the messages that the script engine does.
#pragma once

#include <QImage>
#include <QString>

namespace skalora::ui {

// Decodes the file (reader chosen by extension). Throws skalora::imageio::PictureError with
// the German message on failure; never returns a null picture.
QImage loadPicture(const QString& file);

// The picture as the window shows it: converted from the file's colour profile to sRGB.
// Throws like loadPicture.
QImage loadShownPicture(const QString& file);

} // namespace skalora::ui
