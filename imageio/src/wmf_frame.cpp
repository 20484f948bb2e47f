/*
 * Works out where a placeable metafile's picture lies in device units and how large it is in
 * inches, without drawing it. After checking the leading header, it walks the records in file
 * order and feeds each one to a mapping state, stopping at the first that draws. The state then
 * picks the logical rectangle to show, converts it to device units and settles the units per inch.
 * Order matters, because a viewport origin is converted with the unit in force when its record is
 * played. A bad header, a zero extent in a scalable mode or an empty result gives no frame.
 */
#include "wmf_frame.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace skalora::imageio::detail {
namespace {

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::size_t kPlaceableSize = 22;
constexpr std::size_t kHeaderSize = 18;
// A 32-bit record size followed by a 16-bit function number.
constexpr std::size_t kRecordHeaderSize = 6;
constexpr double kPointsPerInch = 72;

enum MapMode : std::uint16_t {
    kText = 1,
    kLowMetric = 2,
    kHighMetric = 3,
    kLowEnglish = 4,
    kHighEnglish = 5,
    kTwips = 6,
    kIsotropic = 7,
    kAnisotropic = 8,
};

enum Record : std::uint16_t {
    kEof = 0x0000,
    kSetMapMode = 0x0103,
    kSetWindowOrg = 0x020B,
    kSetWindowExt = 0x020C,
    kSetViewportOrg = 0x020D,
    kSetViewportExt = 0x020E,
    kOffsetWindowOrg = 0x020F,
    kOffsetViewportOrg = 0x0211,
    kScaleWindowExt = 0x0410,
    kScaleViewportExt = 0x0412,
};

// Records that put something on the page; the mapping in effect at the first of them frames
// the drawing.
bool draws(std::uint16_t function) {
    // A record missing from this list does not end the walk, so mapping records after it still
    // count.
    switch (function) {
    case 0x0213: // LINETO
    case 0x0324: // POLYGON
    case 0x0325: // POLYLINE
    case 0x0538: // POLYPOLYGON
    case 0x041B: // RECTANGLE
    case 0x061C: // ROUNDRECT
    case 0x0418: // ELLIPSE
    case 0x0817: // ARC
    case 0x081A: // PIE
    case 0x0830: // CHORD
    case 0x0521: // TEXTOUT
    case 0x0A32: // EXTTEXTOUT
    case 0x041F: // SETPIXEL
    case 0x061D: // PATBLT
    case 0x0419: // FLOODFILL
    case 0x0548: // EXTFLOODFILL
    case 0x0228: // FILLREGION
    case 0x0429: // FRAMEREGION
    case 0x012A: // INVERTREGION
    case 0x012B: // PAINTREGION
    case 0x0922: // BITBLT
    case 0x0B23: // STRETCHBLT
    case 0x0940: // DIBBITBLT
    case 0x0B41: // DIBSTRETCHBLT
    case 0x0F43: // STRETCHDIB
    case 0x0D33: // SETDIBTODEV
        return true;
    default:
        return false;
    }
}

// libwmf's mapping state, with its defaults and its rules: logical units become device units
// as (logical - window origin) * unit - viewport origin, where the unit is the viewport's
// extent over the window's under the scalable modes, a fixed size in points under the others
// (a placeable file starts in one of 72 / Inch points), negated where the window's extent is.
class Mapping {
public:
    // The caller has ruled out zero. With 1440 units per inch, one unit is 72 / 1440 = 0.05
    // points.
    explicit Mapping(double unitsPerInch) : placeableUnit_(kPointsPerInch / unitsPerInch) {
        unitX_ = unitY_ = placeableUnit_;
    }

    void play(std::uint16_t function, Bytes params) {
        // Reads the i-th 16-bit parameter as signed, so 0xFFFF is -1. A parameter beyond the end
        // of a short record reads as 0.
        const auto at = [&](std::size_t i) {
            return 2 * i + 2 <= params.size() ? static_cast<std::int16_t>(little16(params, 2 * i))
                                              : std::int16_t{0};
        };
        switch (function) {
        case kSetMapMode:
            setMode(static_cast<std::uint16_t>(at(0)));
            break;
        case kSetWindowOrg:
            // Parameters hold y before x, hence index 1 for x here and in the cases below.
            windowX_ = at(1), windowY_ = at(0);
            break;
        case kOffsetWindowOrg:
            windowX_ += at(1), windowY_ += at(0);
            break;
        case kSetWindowExt:
            windowWidth_ = at(1), windowHeight_ = at(0);
            // Set even for a zero extent. In a scalable mode that extent then makes toDevice()
            // return nothing instead of falling back to the bounding box.
            windowExtentSet_ = true;
            rescale();
            break;
        case kSetViewportExt:
            viewportWidth_ = at(1), viewportHeight_ = at(0);
            rescale();
            break;
        case kSetViewportOrg:
            // Stored in device units with the current unit, so later scale changes leave it alone:
            // an origin of 100 at unit 0.05 stays 5.
            viewportX_ = at(1) * unitX_, viewportY_ = at(0) * unitY_;
            break;
        case kOffsetViewportOrg:
            viewportX_ += at(1) * unitX_, viewportY_ += at(0) * unitY_;
            break;
        case kScaleWindowExt:
        case kScaleViewportExt:
            scale(function, at(3), at(2), at(1), at(0));
            break;
        default:
            break;
        }
    }

    // The logical rectangle a viewer stretches onto the frame.
    WmfDeviceRect shownRectangle(const WmfDeviceRect& boundingBox) const {
        // The default 1024 extents never frame the picture; without a window extent record the
        // header's box does.
        if (!scalable() || !windowExtentSet_) {
            return boundingBox;
        }
        // A negative extent puts right before left or bottom before top; users of the result take
        // absolute sizes or sort the edges.
        return {static_cast<double>(windowX_), static_cast<double>(windowY_),
                static_cast<double>(windowX_) + windowWidth_,
                static_cast<double>(windowY_) + windowHeight_};
    }

    // Units per inch of the shown rectangle (see wmf_frame.h).
    double unitsPerInch(const WmfDeviceRect& shown, double stated) const {
        const double width = std::abs(shown.right - shown.left);
        const double height = std::abs(shown.bottom - shown.top);
        // Both sides would come out under an inch, so the longer one is made exactly an inch: 500
        // by 300 units at a stated 1440 gives 500, hence 1 by 0.6 inches.
        if (mode_ == kAnisotropic && windowExtentSet_ && stated > width && stated > height) {
            return std::max(width, height);
        }
        return stated;
    }

    std::optional<WmfDeviceRect> toDevice(const WmfDeviceRect& logical) const {
        if (!valid()) {
            return std::nullopt;
        }
        // In the scalable modes the unit already carries the sign of the extents, and negating
        // again would cancel it.
        const double signX = !scalable() && windowWidth_ < 0 ? -1 : 1;
        const double signY = !scalable() && windowHeight_ < 0 ? -1 : 1;
        const auto x = [&](double l) { return (l - windowX_) * unitX_ * signX - viewportX_; };
        const auto y = [&](double l) { return (l - windowY_) * unitY_ * signY - viewportY_; };
        // A negative unit swaps the edges, so they are sorted again.
        const WmfDeviceRect device{std::min(x(logical.left), x(logical.right)),
                                   std::min(y(logical.top), y(logical.bottom)),
                                   std::max(x(logical.left), x(logical.right)),
                                   std::max(y(logical.top), y(logical.bottom))};
        // Written as a negated test so that NaN is refused along with empty rectangles.
        if (!(device.right > device.left && device.bottom > device.top) ||
            !std::isfinite(device.right - device.left) ||
            !std::isfinite(device.bottom - device.top)) {
            return std::nullopt;
        }
        return device;
    }

private:
    bool scalable() const { return mode_ == kIsotropic || mode_ == kAnisotropic; }
    // Zero extents matter only in the scalable modes, where they would divide by zero or flatten
    // the picture.
    bool valid() const {
        return !scalable() || (windowWidth_ != 0 && windowHeight_ != 0 && viewportWidth_ != 0 &&
                               viewportHeight_ != 0);
    }

    void setMode(std::uint16_t mode) {
        constexpr double kMillimetre = kPointsPerInch / 25.4;
        const auto fixed = [&](double unit) { unitX_ = unitY_ = unit; };
        mode_ = mode;
        switch (mode) {
        case kText:
            fixed(1);
            break;
        case kLowMetric:
            fixed(0.1 * kMillimetre);
            break;
        case kHighMetric:
            fixed(0.01 * kMillimetre);
            break;
        case kLowEnglish:
            fixed(0.01 * kPointsPerInch);
            break;
        case kHighEnglish:
            fixed(0.001 * kPointsPerInch);
            break;
        case kTwips:
            fixed(0.05);
            break;
        case kIsotropic:
        case kAnisotropic:
            // Extents set earlier under a fixed mode take effect here.
            rescale();
            break;
        default:
            fixed(placeableUnit_);
            break; // libwmf's own mode for placeable files
        }
    }

    void rescale() {
        // With a zero extent the previous unit stays.
        if (scalable() && valid()) {
            unitX_ = static_cast<double>(viewportWidth_) / windowWidth_;
            unitY_ = static_cast<double>(viewportHeight_) / windowHeight_;
        }
    }

    // libwmf truncates the scaled extents to whole units.
    void scale(std::uint16_t function, double x2, double x1, double y2, double y1) {
        // A zero divisor leaves both extents unchanged.
        if (x1 == 0 || y1 == 0) {
            return;
        }
        std::int32_t& width = function == kScaleWindowExt ? windowWidth_ : viewportWidth_;
        std::int32_t& height = function == kScaleWindowExt ? windowHeight_ : viewportHeight_;
        // For example, 1000 * 1 / 3 becomes 333, and 1 * 1 / 2 becomes 0, which valid() then
        // refuses in a scalable mode.
        const double scaledWidth = std::trunc(width * x2 / x1);
        const double scaledHeight = std::trunc(height * y2 / y1);
        // Keeps the casts within 32 bits; if either result is too large, neither extent changes.
        if (std::abs(scaledWidth) < 1e9 && std::abs(scaledHeight) < 1e9) {
            width = static_cast<std::int32_t>(scaledWidth);
            height = static_cast<std::int32_t>(scaledHeight);
        }
        rescale();
    }

    double placeableUnit_;
    // Matches no listed mode, so the placeable unit holds until a record sets another.
    std::uint16_t mode_ = 0;
    double unitX_ = 1, unitY_ = 1;
    // Logical units, wider than the 16-bit parameters because offsets add up.
    std::int32_t windowX_ = 0, windowY_ = 0;
    std::int32_t windowWidth_ = 1024, windowHeight_ = 1024;
    bool windowExtentSet_ = false;
    // Device units, unlike the window origin.
    double viewportX_ = 0, viewportY_ = 0;
    std::int32_t viewportWidth_ = 1024, viewportHeight_ = 1024;
};

} // namespace

std::optional<WmfFrame> wmfFrameInDeviceUnits(Bytes bytes) {
    // The size test comes first, so the header reads below stay in range.
    if (bytes.size() < kPlaceableSize + kHeaderSize || little32(bytes, 0) != kPlaceableKey) {
        return std::nullopt;
    }
    const auto corner = [&](std::size_t at) {
        return static_cast<double>(static_cast<std::int16_t>(little16(bytes, at)));
    };
    const WmfDeviceRect boundingBox{corner(6), corner(8), corner(10), corner(12)};
    const std::uint16_t unitsPerInch = little16(bytes, 14);
    // Refuses an empty or inverted box, and a zero that would be divided by.
    if (unitsPerInch == 0 || !(boundingBox.right > boundingBox.left) ||
        !(boundingBox.bottom > boundingBox.top)) {
        return std::nullopt;
    }
    Mapping mapping(unitsPerInch);
    for (std::size_t at = kPlaceableSize + kHeaderSize; at + kRecordHeaderSize <= bytes.size();) {
        // Counts 16-bit words, header included. Widening before doubling keeps 0x80000000 words
        // from wrapping to 0.
        const std::uint64_t size = std::uint64_t{little32(bytes, at)} * 2;
        const std::uint16_t function = little16(bytes, at + 4);
        // A size below the header would underflow the parameter length, and zero would loop
        // forever. A record running past the end stops the walk, and the mapping gathered so far
        // is used.
        if (size < kRecordHeaderSize || function == kEof || draws(function) ||
            size > bytes.size() - at) {
            break;
        }
        mapping.play(function, bytes.subspan(at + kRecordHeaderSize, size - kRecordHeaderSize));
        at += size;
    }
    const WmfDeviceRect shown = mapping.shownRectangle(boundingBox);
    const std::optional<WmfDeviceRect> device = mapping.toDevice(shown);
    if (!device) {
        return std::nullopt;
    }
    // Must follow the device check, which has ruled out zero-sized rectangles, so the divisor is
    // positive.
    const double perInch = mapping.unitsPerInch(shown, unitsPerInch);
    return WmfFrame{*device, std::abs(shown.right - shown.left) / perInch,
                    std::abs(shown.bottom - shown.top) / perInch};
}

} // namespace skalora::imageio::detail
