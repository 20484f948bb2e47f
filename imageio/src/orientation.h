// The orientation a camera records with its picture (the Exif and TIFF tag 274): how the
// stored rows are to be turned or mirrored so that the picture stands upright. Every reader
// whose format carries it applies it here, so that the window, its size label and the engine
// see the same upright picture.
#pragma once

#include "codecs.h"

namespace skalora::imageio::detail {

// 1 (as stored) to 8, as the tag numbers them.
using Orientation = int;
inline constexpr Orientation kAsStored = 1;

// The orientation tag of an Exif block (a TIFF structure, with or without the "Exif\0\0"
// prefix that JPEG's APP1 segment puts before it); kAsStored where there is none or it is
// damaged.
Orientation exifOrientation(Bytes exif);

// Orientations 5 to 8 turn the picture a quarter, so that width and height change places.
PictureSize orientedSize(PictureSize stored, Orientation orientation);
Picture orient(Picture stored, Orientation orientation);

} // namespace skalora::imageio::detail
