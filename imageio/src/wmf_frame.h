// Where a placeable WMF's frame lies in libwmf's device units. A Windows viewer shows the
// frame the placeable header declares, blank margins included: the file's own window where it
// sets one under a scalable mapping mode, and the header's bounding box otherwise, stretched
// onto the frame's size. libwmf maps the file's logical units to its device units by the
// mapping records it has played (SETMAPMODE, the window's and viewport's origins and extents),
// so the frame is mapped the same way, with the state in effect when the first shape is drawn.
#pragma once

#include "codecs.h"

#include <optional>

namespace skalora::imageio::detail {

struct WmfDeviceRect {
    double left, top, right, bottom; // left < right, top < bottom
};

struct WmfFrame {
    WmfDeviceRect device; // where the frame lies in libwmf's device units
    double widthInches, heightInches;
};

// The frame and its size: the shown rectangle at the header's units per inch. Under
// MM_ANISOTROPIC a header whose units per inch exceed the window's width and height would
// make the picture a fraction of an inch; other office suites then take the window's larger
// side as an inch, and so does LibreOffice, and so does this reader. Nothing when the file is
// not placeable or its mapping leaves the frame without area.
std::optional<WmfFrame> wmfFrameInDeviceUnits(Bytes bytes);

} // namespace skalora::imageio::detail
