// SpatialSoften on YUY2: each pixel becomes the mean of the window samples whose luma and pair
// chroma lie within the thresholds of its own.
#pragma once

#include "skalora/plugin_api.h"

namespace skalora::engine {

// The border (in luma pixels) left unchanged at the left and right for a radius.
int spatialSoftenBorder(int radius);

// Softens rows [rowBegin, rowEnd) of `out` from `in` (both YUY2 of equal size; `out` holds a
// copy of `in` in those rows on entry), with the SIMD kernel of this processor. Returns how many
// of the rows it left as they are, since their whole window has one colour.
int spatialSoftenRows(const SklFrame& in, SklFrame& out, int radius, int lumaThreshold,
                      int chromaThreshold, int rowBegin, int rowEnd);

// The same, one sample at a time: the reference the fast kernel is tested against.
void spatialSoftenReference(const SklFrame& in, SklFrame& out, int radius, int lumaThreshold,
                            int chromaThreshold);

} // namespace skalora::engine
