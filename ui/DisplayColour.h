// The window shows pictures colour-managed: each is converted from its colour profile to sRGB
// for display only, so an Adobe RGB or Display P3 photograph looks as in other colour-managed
// viewers. The files are never touched: results are saved from the tool's own pixels.
#pragma once

#include "skalora/PictureMetadata.h"

#include <QImage>
#include <memory>

namespace skalora::ui {

// The conversion for pictures of this colour; null when there is nothing to convert (no
// profile, which is taken as sRGB, or sRGB itself).
std::shared_ptr<const imageio::SrgbRows> displayConversion(const imageio::PictureColour& colour);

// Converts an RGBA picture in place, its rows spread over the machine's cores.
void convertForDisplay(QImage& picture, const imageio::SrgbRows& toSrgb);

} // namespace skalora::ui
