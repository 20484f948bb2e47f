// Old WMF files copy bitmaps onto the page with BITBLT and STRETCHBLT records that carry a
// device-dependent bitmap. libwmf plays only the later forms of these records, which carry a
// device-independent bitmap (DIBBITBLT, DIBSTRETCHBLT), and leaves the others out, so a page
// made of them stays blank. The records are restated in the later form before libwmf reads the
// file: same parameters, the bitmap's rows given a DIB header and turned bottom-up.
#pragma once

#include "codecs.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace skalora::imageio::detail {

// The file with every such record whose bitmap has one plane of 1, 24 or 32 bits restated;
// nothing when it has none. Bitmaps of 4, 8 or 16 bits take their colours from the device and
// are left as they are. `headerStart` is where the metafile header begins (after a placeable
// header, if any).
std::optional<std::vector<std::uint8_t>> wmfWithDeviceBitmapsRestated(Bytes bytes,
                                                                      std::size_t headerStart);

} // namespace skalora::imageio::detail
