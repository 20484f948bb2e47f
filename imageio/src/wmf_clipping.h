// libwmf's raster device walks every pixel of what it is asked to draw, inside the picture or
// far outside it, and strokes a pen by stamping an image of the pen at every pixel of the line.
// A few records with coordinates far off the page, or a pen some hundreds of pixels wide, then
// take minutes. This layer sits between libwmf's player and that device: it cuts every shape and
// bitmap to the picture (plus a margin no stroke reaches into) and draws wide pens as the
// polygons they sweep, so that each record costs at most about the picture's area.
#pragma once

#include <libwmf/api.h>
#include <libwmf/defs.h>
#include <libwmf/ipa.h>

namespace skalora::imageio::detail {

class WmfDeviceClipping {
public:
    // Takes over `api`'s device functions for a drawing of `bounds` (device units) onto
    // `width` x `height` pixels, until destroyed. `bounds` must have a positive size.
    WmfDeviceClipping(wmfAPI* api, wmfD_Rect bounds, unsigned width, unsigned height);
    ~WmfDeviceClipping();
    WmfDeviceClipping(const WmfDeviceClipping&) = delete;
    WmfDeviceClipping& operator=(const WmfDeviceClipping&) = delete;

    // The device's own functions, as they were before this layer took over.
    const wmfFunctionReference& device() const { return device_; }
    // Pixels per device unit, across and down.
    double pixelsAcross() const { return pixelsAcross_; }
    double pixelsDown() const { return pixelsDown_; }
    const wmfD_Rect& bounds() const { return bounds_; }

private:
    wmfAPI* api_;
    wmfFunctionReference device_;
    wmfD_Rect bounds_;
    double pixelsAcross_;
    double pixelsDown_;
};

} // namespace skalora::imageio::detail
