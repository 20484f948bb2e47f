// PNG's colour facts read with libpng, and a PNG copied with metadata chunks put in front of
// its picture data, which are copied byte for byte.
#pragma once

#include "skalora/PictureMetadata.h"

#include <cstdint>
#include <span>

namespace skalora::imageio::detail {

// The iCCP profile (inflated) or the sRGB, gAMA and cHRM chunks of a PNG; empty for a file
// libpng cannot read up to its picture data.
PictureColour readPngColour(std::span<const std::uint8_t> png);

} // namespace skalora::imageio::detail
