#include "wmf_clipping.h"

#include "bmp_header.h"
#include "skalora/imageio.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

namespace skalora::imageio::detail {
namespace {

// Pens up to this many pixels a side are left to the device's stamping, which a line inside
// the picture makes cheap; wider ones are drawn as polygons.
constexpr double kThinPenPixels = 4;
// How far past the picture's edge a cut may fall, in pixels: the device rounds coordinates
// down and its stamps reach half a pen to either side, so nothing drawn there shows.
constexpr double kMarginPixels = 2;

struct Point {
    double x, y;
};
using Path = std::vector<Point>;

struct Box {
    double left, top, right, bottom;
};

Point toPoint(wmfD_Coord coord) {
    return {coord.x, coord.y};
}
wmfD_Coord toCoord(Point point) {
    return {static_cast<float>(point.x), static_cast<float>(point.y)};
}
bool finite(const Path& path) {
    return std::all_of(path.begin(), path.end(),
                       [](Point p) { return std::isfinite(p.x) && std::isfinite(p.y); });
}

// Cuts the segment to the box; false when none of it lies inside (Liang and Barsky).
bool clipSegment(Point& a, Point& b, const Box& box) {
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double towards[4] = {-dx, dx, -dy, dy};
    const double room[4] = {a.x - box.left, box.right - a.x, a.y - box.top, box.bottom - a.y};
    double enter = 0;
    double leave = 1;
    for (int side = 0; side < 4; ++side) {
        if (towards[side] == 0) {
            if (room[side] < 0) {
                return false;
            }
            continue;
        }
        const double t = room[side] / towards[side];
        if (towards[side] < 0) {
            enter = std::max(enter, t);
        } else {
            leave = std::min(leave, t);
        }
        if (enter > leave) {
            return false;
        }
    }
    const Point start = a;
    a = {start.x + enter * dx, start.y + enter * dy};
    b = {start.x + leave * dx, start.y + leave * dy};
    return true;
}

// The part of the polygon on the kept side of one edge of the box (Sutherland and Hodgman).
Path clipToEdge(const Path& polygon, double Point::*axis, double limit, bool keepGreater) {
    const auto inside = [&](Point p) { return keepGreater ? p.*axis >= limit : p.*axis <= limit; };
    Path kept;
    kept.reserve(polygon.size() + 2);
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const Point from = polygon[i];
        const Point to = polygon[(i + 1) % polygon.size()];
        if (inside(from)) {
            kept.push_back(from);
        }
        if (inside(from) != inside(to)) {
            const double t = (limit - from.*axis) / (to.*axis - from.*axis);
            Point crossing{from.x + t * (to.x - from.x), from.y + t * (to.y - from.y)};
            crossing.*axis = limit;
            kept.push_back(crossing);
        }
    }
    return kept;
}

Path clipPolygon(Path polygon, const Box& box) {
    polygon = clipToEdge(polygon, &Point::x, box.left, true);
    polygon = clipToEdge(polygon, &Point::x, box.right, false);
    polygon = clipToEdge(polygon, &Point::y, box.top, true);
    return clipToEdge(polygon, &Point::y, box.bottom, false);
}

double cross(Point o, Point a, Point b) {
    return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

// The smallest convex polygon around the points (Andrew's monotone chain).
Path convexHull(Path points) {
    std::sort(points.begin(), points.end(),
              [](Point a, Point b) { return a.x < b.x || (a.x == b.x && a.y < b.y); });
    Path hull(2 * points.size());
    std::size_t size = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        while (size >= 2 && cross(hull[size - 2], hull[size - 1], points[i]) <= 0) {
            --size;
        }
        hull[size++] = points[i];
    }
    for (std::size_t i = points.size() - 1, lower = size + 1; i-- > 0;) {
        while (size >= lower && cross(hull[size - 2], hull[size - 1], points[i]) <= 0) {
            --size;
        }
        hull[size++] = points[i];
    }
    hull.resize(size > 0 ? size - 1 : 0);
    return hull;
}

// What a pen of the given half sizes covers when the device stamps it along a segment: the
// segment swept by the pen's rectangle.
Path penSweep(Point a, Point b, double halfWidth, double halfHeight) {
    Path corners;
    for (const Point end : {a, b}) {
        for (const double dx : {-halfWidth, halfWidth}) {
            for (const double dy : {-halfHeight, halfHeight}) {
                corners.push_back({end.x + dx, end.y + dy});
            }
        }
    }
    return convexHull(std::move(corners));
}

// Points along an ellipse from one angle to another (radians, clockwise on the page, as device
// coordinates grow downwards). Short chords (about three pixels) keep the outline round; a
// bound keeps an ellipse far larger than the picture from costing more than its visible part.
void appendEllipseArc(Path& path, Point centre, double radiusX, double radiusY, double from,
                      double to, double pixelsAcross, double pixelsDown) {
    const double lengthPixels =
        std::abs(to - from) * std::max(radiusX * pixelsAcross, radiusY * pixelsDown);
    const int steps = static_cast<int>(std::clamp(std::ceil(lengthPixels / 3), 8.0, 2880.0));
    for (int i = 0; i <= steps; ++i) {
        const double angle = from + (to - from) * i / steps;
        path.push_back(
            {centre.x + radiusX * std::cos(angle), centre.y + radiusY * std::sin(angle)});
    }
}

// A rectangle's outline; with corner ellipses of the given axes, rounded.
Path rectanglePath(const wmfDrawRectangle_t& rectangle, double pixelsAcross, double pixelsDown) {
    const double left = std::min(rectangle.TL.x, rectangle.BR.x);
    const double right = std::max(rectangle.TL.x, rectangle.BR.x);
    const double top = std::min(rectangle.TL.y, rectangle.BR.y);
    const double bottom = std::max(rectangle.TL.y, rectangle.BR.y);
    const double radiusX = std::min<double>(std::abs(rectangle.width) / 2, (right - left) / 2);
    const double radiusY = std::min<double>(std::abs(rectangle.height) / 2, (bottom - top) / 2);
    if (!(radiusX > 0 && radiusY > 0)) {
        return {{left, top}, {right, top}, {right, bottom}, {left, bottom}};
    }
    constexpr double kQuarter = std::numbers::pi / 2;
    Path path;
    const Point centres[4] = {{right - radiusX, top + radiusY},
                              {right - radiusX, bottom - radiusY},
                              {left + radiusX, bottom - radiusY},
                              {left + radiusX, top + radiusY}};
    for (int corner = 0; corner < 4; ++corner) {
        const double from = (corner - 1) * kQuarter;
        appendEllipseArc(path, centres[corner], radiusX, radiusY, from, from + kQuarter,
                         pixelsAcross, pixelsDown);
    }
    return path;
}

enum class ArcShape { Open, Pie, Chord, Ellipse };

// The outline of an arc as the device draws it: from the start direction to the end
// direction, clockwise on the page, the whole ellipse when they are the same. Pies close through
// the centre, chords straight across.
Path arcPath(const wmfDrawArc_t& arc, ArcShape shape, double pixelsAcross, double pixelsDown) {
    const Point centre{(arc.TL.x + arc.BR.x) / 2.0, (arc.TL.y + arc.BR.y) / 2.0};
    const double radiusX = std::abs(arc.BR.x - arc.TL.x) / 2.0;
    const double radiusY = std::abs(arc.BR.y - arc.TL.y) / 2.0;
    double from = 0;
    double to = 2 * std::numbers::pi;
    if (shape != ArcShape::Ellipse) {
        from = std::atan2(arc.start.y, arc.start.x);
        to = std::atan2(arc.end.y, arc.end.x);
        if (to <= from) {
            to += 2 * std::numbers::pi;
        }
    }
    Path path;
    appendEllipseArc(path, centre, radiusX, radiusY, from, to, pixelsAcross, pixelsDown);
    if (shape == ArcShape::Pie) {
        path.push_back(centre);
    }
    return path;
}

class Drawing {
public:
    Drawing(wmfAPI* api, wmfDC* dc)
        : api_(api), dc_(dc), layer_(*static_cast<const WmfDeviceClipping*>(api->user_data)) {}

    const WmfDeviceClipping& layer() const { return layer_; }

    // The picture's box grown by the given number of pixels on every side.
    Box pictureGrownBy(double pixelsAcross, double pixelsDown) const {
        const wmfD_Rect& bounds = layer_.bounds();
        const double dx = pixelsAcross / layer_.pixelsAcross();
        const double dy = pixelsDown / layer_.pixelsDown();
        return {std::min(bounds.TL.x, bounds.BR.x) - dx, std::min(bounds.TL.y, bounds.BR.y) - dy,
                std::max(bounds.TL.x, bounds.BR.x) + dx, std::max(bounds.TL.y, bounds.BR.y) + dy};
    }

    bool fills() const { return dc_->brush->lbStyle != BS_NULL; }
    bool strokes() const { return (dc_->pen->lopnStyle & PS_STYLE_MASK) != PS_NULL; }

    // Fills the polygon with the current brush, without its outline.
    void fill(const Path& polygon) const {
        if (!fills() || !finite(polygon)) {
            return;
        }
        wmfPen noPen{};
        wmfDC dc = withoutPen(noPen);
        drawPolygon(dc, clipPolygon(polygon, pictureGrownBy(kMarginPixels, kMarginPixels)));
    }

    // Draws the path's segments (and the closing one) with the current pen.
    void stroke(const Path& path, bool closed) const {
        if (!strokes() || path.size() < 2 || !finite(path)) {
            return;
        }
        const std::size_t segments = closed ? path.size() : path.size() - 1;
        for (std::size_t i = 0; i < segments; ++i) {
            strokeSegment(path[i], path[(i + 1) % path.size()]);
        }
    }

    // A copy of the current state without a pen, for filling with the device's own shapes.
    wmfDC withoutPen(wmfPen& noPen) const {
        noPen = *dc_->pen;
        noPen.lopnStyle = PS_NULL;
        wmfDC dc = *dc_;
        dc.pen = &noPen;
        return dc;
    }

    // Whether the device may draw a shape through these points itself, as it always did: they
    // lie on the picture and the pen, if any, is thin. Its own lines keep a dashed pen's
    // pattern running from one segment to the next.
    bool deviceDrawsItself(const Path& points) const {
        const Box box =
            pictureGrownBy(kMarginPixels + kThinPenPixels, kMarginPixels + kThinPenPixels);
        const auto onPicture = [&](Point p) {
            return p.x >= box.left && p.x <= box.right && p.y >= box.top && p.y <= box.bottom;
        };
        return (!strokes() || thinPen()) && std::all_of(points.begin(), points.end(), onPicture);
    }

    // Whether the device may stamp the pen itself: it is a few pixels a side at most.
    bool thinPen() const {
        const wmfPen& pen = *dc_->pen;
        return std::abs(pen.width) * layer_.pixelsAcross() <= kThinPenPixels &&
               std::abs(pen.height) * layer_.pixelsDown() <= kThinPenPixels;
    }

private:
    void strokeSegment(Point a, Point b) const {
        const wmfPen& pen = *dc_->pen;
        if (thinPen()) {
            if (clipSegment(a, b,
                            pictureGrownBy(kMarginPixels + kThinPenPixels,
                                           kMarginPixels + kThinPenPixels))) {
                wmfDrawLine_t line{dc_, toCoord(a), toCoord(b)};
                layer_.device().draw_line(api_, &line);
            }
            return;
        }
        wmfBrush solid{};
        solid.lbStyle = BS_SOLID;
        solid.lbColor = pen.lopnColor;
        wmfPen noPen{};
        wmfDC dc = withoutPen(noPen);
        dc.brush = &solid;
        // The device makes a pen at least a pixel a side.
        const double halfWidth = std::max(std::abs(pen.width), 1 / layer_.pixelsAcross()) / 2;
        const double halfHeight = std::max(std::abs(pen.height), 1 / layer_.pixelsDown()) / 2;
        const Path sweep = penSweep(a, b, halfWidth, halfHeight);
        drawPolygon(dc, clipPolygon(sweep, pictureGrownBy(kMarginPixels, kMarginPixels)));
    }

    // Cutting gains a polygon a corner or two; one that no longer fits the device's count of
    // corners is left out.
    void drawPolygon(wmfDC& dc, const Path& polygon) const {
        if (polygon.size() < 3 || polygon.size() > 0xFFFF) {
            return;
        }
        std::vector<wmfD_Coord> coords(polygon.size());
        std::transform(polygon.begin(), polygon.end(), coords.begin(), toCoord);
        wmfPolyLine_t poly{&dc, coords.data(), static_cast<U16>(coords.size())};
        layer_.device().draw_polygon(api_, &poly);
    }

    wmfAPI* api_;
    wmfDC* dc_;
    const WmfDeviceClipping& layer_;
};

Path pathOf(const wmfD_Coord* points, std::size_t count) {
    Path path(count);
    std::transform(points, points + count, path.begin(), toPoint);
    return path;
}

// The device functions of this layer. libwmf is C: nothing may be thrown back into it, so a
// failure to allocate stops the drawing the way the library's own failures do.
template <typename Body> void guarded(wmfAPI* api, Body body) {
    try {
        body();
    } catch (...) {
        api->err = wmf_E_InsMem;
    }
}

void drawLine(wmfAPI* api, wmfDrawLine_t* line) {
    guarded(api, [&] {
        const Drawing drawing(api, line->dc);
        const Path path{toPoint(line->from), toPoint(line->to)};
        if (drawing.deviceDrawsItself(path)) {
            drawing.layer().device().draw_line(api, line);
            return;
        }
        drawing.stroke(path, false);
    });
}

void polyLine(wmfAPI* api, wmfPolyLine_t* poly) {
    guarded(api, [&] {
        const Drawing drawing(api, poly->dc);
        const Path path = pathOf(poly->pt, poly->count);
        if (drawing.deviceDrawsItself(path)) {
            drawing.layer().device().poly_line(api, poly);
            return;
        }
        drawing.stroke(path, false);
    });
}

void drawPolygon(wmfAPI* api, wmfPolyLine_t* poly) {
    guarded(api, [&] {
        const Drawing drawing(api, poly->dc);
        const Path polygon = pathOf(poly->pt, poly->count);
        if (drawing.deviceDrawsItself(polygon)) {
            drawing.layer().device().draw_polygon(api, poly);
            return;
        }
        drawing.fill(polygon);
        drawing.stroke(polygon, true);
    });
}

void drawPolypolygon(wmfAPI* api, wmfPolyPoly_t* polys) {
    guarded(api, [&] {
        const Drawing drawing(api, polys->dc);
        std::vector<Path> polygons;
        for (U16 i = 0; i < polys->npoly; ++i) {
            polygons.push_back(pathOf(polys->pt[i], polys->count[i]));
        }
        if (std::all_of(polygons.begin(), polygons.end(),
                        [&](const Path& polygon) { return drawing.deviceDrawsItself(polygon); })) {
            drawing.layer().device().draw_polypolygon(api, polys);
            return;
        }
        for (const Path& polygon : polygons) {
            drawing.fill(polygon);
        }
        for (const Path& polygon : polygons) {
            drawing.stroke(polygon, true);
        }
    });
}

// A rectangle the device may draw goes to it as it is; others are filled with the device's
// own rectangle cut to the picture, so that edges fall on the same pixels, and outlined here.
void drawRectangle(wmfAPI* api, wmfDrawRectangle_t* rectangle) {
    guarded(api, [&] {
        const Drawing drawing(api, rectangle->dc);
        const Path outline =
            rectanglePath(*rectangle, drawing.layer().pixelsAcross(), drawing.layer().pixelsDown());
        if (!finite(outline)) {
            return;
        }
        // The device draws round rectangles with square corners.
        if (rectangle->width != 0 && rectangle->height != 0) {
            drawing.fill(outline);
            drawing.stroke(outline, true);
            return;
        }
        if (drawing.deviceDrawsItself(outline)) {
            drawing.layer().device().draw_rectangle(api, rectangle);
            return;
        }
        if (drawing.fills()) {
            const Box box = drawing.pictureGrownBy(kMarginPixels, kMarginPixels);
            const auto clamped = [&](wmfD_Coord c) {
                return toCoord({std::clamp<double>(c.x, box.left, box.right),
                                std::clamp<double>(c.y, box.top, box.bottom)});
            };
            wmfPen noPen{};
            wmfDC dc = drawing.withoutPen(noPen);
            wmfDrawRectangle_t inside = *rectangle;
            inside.dc = &dc;
            inside.TL = clamped(rectangle->TL);
            inside.BR = clamped(rectangle->BR);
            drawing.layer().device().draw_rectangle(api, &inside);
        }
        drawing.stroke(outline, true);
    });
}

template <ArcShape shape> void drawArc(wmfAPI* api, wmfDrawArc_t* arc) {
    guarded(api, [&] {
        const Drawing drawing(api, arc->dc);
        const Path path =
            arcPath(*arc, shape, drawing.layer().pixelsAcross(), drawing.layer().pixelsDown());
        if (shape != ArcShape::Open) {
            drawing.fill(path);
        }
        drawing.stroke(path, shape != ArcShape::Open);
    });
}

// Regions are painted, or framed with a border of the given size, rectangle by rectangle.
using RegionFunction = void (*)(wmfAPI*, wmfPolyRectangle_t*);
template <RegionFunction wmfFunctionReference::*function>
void drawRegion(wmfAPI* api, wmfPolyRectangle_t* region) {
    guarded(api, [&] {
        const Drawing drawing(api, region->dc);
        const double border = std::max(std::abs(region->width) * drawing.layer().pixelsAcross(),
                                       std::abs(region->height) * drawing.layer().pixelsDown());
        if (!std::isfinite(border)) {
            return;
        }
        const Box box = drawing.pictureGrownBy(kMarginPixels + border, kMarginPixels + border);
        std::vector<wmfD_Coord> tl(region->TL, region->TL + region->count);
        std::vector<wmfD_Coord> br(region->BR, region->BR + region->count);
        for (wmfD_Coord* corner : {tl.data(), br.data()}) {
            for (unsigned i = 0; i < region->count; ++i) {
                corner[i].x =
                    static_cast<float>(std::clamp<double>(corner[i].x, box.left, box.right));
                corner[i].y =
                    static_cast<float>(std::clamp<double>(corner[i].y, box.top, box.bottom));
            }
        }
        wmfPolyRectangle_t inside = *region;
        inside.TL = tl.data();
        inside.BR = br.data();
        (drawing.layer().device().*function)(api, &inside);
    });
}

// One axis of a bitmap's destination cut to the picture: the source pixels that stay (first,
// count), where they start on the page and how much of it each covers. `fromFarEnd` counts
// source pixels from the far end of the destination, as the device does for rows, which it
// stores bottom-up. Whole source pixels stay, so a cut bitmap looks as it did uncut; only where
// a few source pixels would still cover far more than the picture (a bitmap stretched to
// thousands of times its size) are they squeezed onto the picture's part, which is exact for a
// single pixel and near enough for a pixel or two more.
struct BitmapSpan {
    double start, unit;
    std::uint32_t first, count;
};

std::optional<BitmapSpan> cutBitmapSpan(double start, double unit, std::uint32_t first,
                                        std::uint32_t count, double low, double high,
                                        bool fromFarEnd) {
    const double end = start + count * unit;
    if (!(unit > 0) || end <= low || start >= high) {
        return std::nullopt;
    }
    const auto near = static_cast<std::uint32_t>(std::max(0.0, std::floor((low - start) / unit)));
    const auto far = static_cast<std::uint32_t>(
        std::min<double>(count, std::ceil((std::min(high, end) - start) / unit)));
    if (far <= near) {
        return std::nullopt;
    }
    const std::uint32_t kept = far - near;
    BitmapSpan span{start + near * unit, unit, fromFarEnd ? first + (count - far) : first + near,
                    kept};
    if (kept * unit > 2 * (high - low)) {
        const double from = std::max(span.start, low);
        span.unit = (std::min(span.start + kept * unit, high) - from) / kept;
        span.start = from;
    }
    return span;
}

// The device walks every pixel of a bitmap's destination, on the picture or not, so a bitmap
// stretched far past the page took minutes. Only the part on the picture (and the margin) is
// given to it, the source cut to match; a bitmap wholly on the picture goes as it is.
void drawBitmap(wmfAPI* api, wmfBMP_Draw_t* bitmap) {
    guarded(api, [&] {
        const Drawing drawing(api, bitmap->dc);
        const Box box = drawing.pictureGrownBy(kMarginPixels, kMarginPixels);
        const auto across = cutBitmapSpan(bitmap->pt.x, bitmap->pixel_width, bitmap->crop.x,
                                          bitmap->crop.w, box.left, box.right, false);
        const auto down = cutBitmapSpan(bitmap->pt.y, bitmap->pixel_height, bitmap->crop.y,
                                        bitmap->crop.h, box.top, box.bottom, true);
        if (!across || !down) {
            return;
        }
        wmfBMP_Draw_t cut = *bitmap;
        cut.pt = toCoord({across->start, down->start});
        cut.pixel_width = across->unit;
        cut.pixel_height = down->unit;
        cut.crop.x = static_cast<U16>(across->first);
        cut.crop.w = static_cast<U16>(across->count);
        cut.crop.y = static_cast<U16>(down->first);
        cut.crop.h = static_cast<U16>(down->count);
        drawing.layer().device().bmp_draw(api, &cut);
    });
}

// Whether a record's device-independent bitmap holds what its header promises. libwmf's own
// reader trusts the header: a record of a few dozen bytes whose header claimed a bitmap its
// data could not hold kept it reading past the end for minutes. The bitmap is checked as the
// BMP file it would be, its pixels after the masks and the palette, as a DIB's are.
bool dibFillsItsBitmap(const unsigned char* dib, long length) {
    constexpr std::uint64_t kFileHeaderBytes = 14;
    constexpr std::uint32_t kCoreHeaderBytes = 12;
    constexpr std::uint32_t kInfoHeaderBytes = 40;
    if (dib == nullptr || length < static_cast<long>(kCoreHeaderBytes)) {
        return false;
    }
    const auto dibBytes = static_cast<std::uint64_t>(length);
    const Bytes header(dib, static_cast<std::size_t>(length));
    const std::uint32_t headerBytes = little32(header, 0);
    if (headerBytes < kCoreHeaderBytes || headerBytes > dibBytes ||
        (headerBytes != kCoreHeaderBytes && headerBytes < kInfoHeaderBytes)) {
        return false;
    }
    const bool core = headerBytes == kCoreHeaderBytes;
    const std::uint32_t bits = little16(header, core ? 10 : 14);
    const std::uint32_t compression = core ? 0 : little32(header, 16);
    const std::uint32_t coloursUsed = core ? 0 : little32(header, 32);
    const std::uint64_t fullPalette = bits <= 8 ? std::uint64_t{1} << bits : 0;
    const std::uint64_t entries =
        coloursUsed == 0
            ? fullPalette
            : (bits <= 8 ? std::min<std::uint64_t>(coloursUsed, fullPalette) : coloursUsed);
    const std::uint64_t masks = headerBytes == kInfoHeaderBytes ? (compression == 3   ? 12
                                                                   : compression == 6 ? 16
                                                                                      : 0)
                                                                : 0;
    const std::uint64_t pixelOffset =
        kFileHeaderBytes + headerBytes + masks + entries * (core ? 3 : 4);
    const std::uint64_t fileBytes = kFileHeaderBytes + dibBytes;
    if (pixelOffset > fileBytes || fileBytes > UINT32_MAX) {
        return false;
    }
    std::vector<std::uint8_t> file(fileBytes, 0);
    file[0] = 'B';
    file[1] = 'M';
    for (int i = 0; i < 4; ++i) {
        file[2 + i] = static_cast<std::uint8_t>(fileBytes >> (8 * i));
        file[10 + i] = static_cast<std::uint8_t>(pixelOffset >> (8 * i));
    }
    std::copy(dib, dib + dibBytes, file.begin() + kFileHeaderBytes);
    try {
        return bmpDataFillsPicture(readBmpLayout(file), file);
    } catch (const PictureError&) {
        return false;
    }
}

// A bitmap whose data cannot fill it is left out, as libwmf leaves out one it cannot read.
void readBitmap(wmfAPI* api, wmfBMP_Read_t* read) {
    guarded(api, [&] {
        if (!dibFillsItsBitmap(read->buffer, read->length)) {
            read->bmp.data = nullptr;
            return;
        }
        static_cast<const WmfDeviceClipping*>(api->user_data)->device().bmp_read(api, read);
    });
}

// Puts `replacement` in place of the device's function where the device has one.
template <typename Function> void replace(Function& slot, Function replacement) {
    if (slot != nullptr) {
        slot = replacement;
    }
}

} // namespace

WmfDeviceClipping::WmfDeviceClipping(wmfAPI* api, wmfD_Rect bounds, unsigned width, unsigned height)
    : api_(api), device_(*static_cast<wmfFunctionReference*>(api->function_reference)),
      bounds_(bounds),
      pixelsAcross_(width / std::abs(static_cast<double>(bounds.BR.x) - bounds.TL.x)),
      pixelsDown_(height / std::abs(static_cast<double>(bounds.BR.y) - bounds.TL.y)) {
    api->user_data = this;
    auto& functions = *static_cast<wmfFunctionReference*>(api->function_reference);
    // Stroking a rectangle, polygon or arc needs the device's line and polygon.
    if (functions.draw_line == nullptr || functions.draw_polygon == nullptr) {
        return;
    }
    replace(functions.draw_line, drawLine);
    replace(functions.poly_line, polyLine);
    replace(functions.draw_polygon, drawPolygon);
    replace(functions.draw_polypolygon, drawPolypolygon);
    replace(functions.draw_rectangle, drawRectangle);
    replace(functions.draw_arc, drawArc<ArcShape::Open>);
    replace(functions.draw_pie, drawArc<ArcShape::Pie>);
    replace(functions.draw_chord, drawArc<ArcShape::Chord>);
    replace(functions.draw_ellipse, drawArc<ArcShape::Ellipse>);
    replace(functions.region_paint, drawRegion<&wmfFunctionReference::region_paint>);
    replace(functions.region_frame, drawRegion<&wmfFunctionReference::region_frame>);
    replace(functions.bmp_draw, drawBitmap);
    replace(functions.bmp_read, readBitmap);
}

WmfDeviceClipping::~WmfDeviceClipping() {
    *static_cast<wmfFunctionReference*>(api_->function_reference) = device_;
    api_->user_data = nullptr;
}

} // namespace skalora::imageio::detail
