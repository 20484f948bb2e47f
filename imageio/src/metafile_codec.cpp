// Windows metafiles, drawn at the screen's 96 pixels per inch on white paper, as a Windows
// viewer shows them. WMF is drawn by libwmf; EMF is translated to SVG by libemf2svg in the
// program emf-to-svg and drawn by librsvg, which (unlike Qt's SVG renderer) needs no GUI
// application for its fonts.
#include "codecs.h"
#include "emf_clip_paths.h"
#include "emf_program.h"
#include "emf_structure.h"
#include "messages.h"
#include "wmf_bitmaps.h"
#include "wmf_clipping.h"
#include "wmf_frame.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <librsvg/rsvg.h>
#include <libwmf/api.h>
#include <libwmf/gd.h>
#include <memory>
#include <optional>
#include <utility>

namespace skalora::imageio::detail {
namespace {

constexpr double kScreenDpi = 96;
// Cairo's image surfaces hold at most this many pixels a side.
constexpr std::int64_t kLargestSurfaceSide = 32767;

int collectPng(void* context, char* data, int length) {
    auto* png = static_cast<std::vector<std::uint8_t>*>(context);
    png->insert(png->end(), data, data + std::max(length, 0));
    return length;
}

// libwmf sizes some buffers from the header alone (the largest record, for one); no buffer
// for a well-formed file needs much more than the picture itself.
std::size_t largestAllocation() {
    return pictureByteLimit() + (std::size_t{16} << 20);
}

void* cappedMalloc(void*, std::size_t size) {
    return size <= largestAllocation() ? std::malloc(size) : nullptr;
}
void* cappedRealloc(void*, void* memory, std::size_t size) {
    return size <= largestAllocation() ? std::realloc(memory, size) : nullptr;
}
void plainFree(void*, void* memory) {
    std::free(memory);
}

// Where the metafile's own header starts: after the placeable header that many files carry
// in front of it, with the frame's size and units per inch.
std::size_t placeableHeaderSize(Bytes bytes) {
    constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
    constexpr std::size_t kPlaceableSize = 22;
    return bytes.size() >= 4 && little32(bytes, 0) == kPlaceableKey ? kPlaceableSize : 0;
}

// The header's largest record (in 16-bit words) cannot exceed the file; libwmf allocates
// a buffer of that size before reading a single record.
void checkWmfHeader(Bytes bytes) {
    constexpr std::size_t kHeaderSize = 18;
    const std::size_t header = placeableHeaderSize(bytes);
    if (bytes.size() < header + kHeaderSize) {
        throw PictureError(kInvalidMetafile);
    }
    const std::uint64_t largestRecordBytes = std::uint64_t{little32(bytes, header + 12)} * 2;
    if (largestRecordBytes > bytes.size()) {
        throw PictureError(kInvalidMetafile);
    }
}

class WmfPlayer {
public:
    WmfPlayer() {
        wmfAPI_Options options{};
        options.function = wmf_gd_function;
        options.malloc = cappedMalloc;
        options.realloc = cappedRealloc;
        options.free = plainFree;
        const unsigned long flags = WMF_OPT_FUNCTION | WMF_OPT_ALLOC | WMF_OPT_IGNORE_NONFATAL |
                                    WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
        if (wmf_api_create(&api_, flags, &options) != wmf_E_None) {
            api_ = nullptr;
            throw PictureError(kInvalidMetafile);
        }
    }
    ~WmfPlayer() {
        if (opened_) {
            wmf_mem_close(api_);
        }
        wmf_api_destroy(api_);
    }
    WmfPlayer(const WmfPlayer&) = delete;
    WmfPlayer& operator=(const WmfPlayer&) = delete;

    PictureSize open(Bytes original) {
        checkWmfHeader(original);
        restated_ = wmfWithDeviceBitmapsRestated(original, placeableHeaderSize(original));
        const Bytes bytes = restated_ ? Bytes(*restated_) : original;
        // libwmf reads through a non-const pointer but does not write; it reads from the
        // buffer while it plays, so a restated file lives as long as the player.
        if (bytes.empty() || wmf_mem_open(api_, const_cast<unsigned char*>(bytes.data()),
                                          static_cast<long>(bytes.size())) != wmf_E_None) {
            throw PictureError(kInvalidMetafile);
        }
        opened_ = true;
        unsigned width = 0;
        unsigned height = 0;
        if (wmf_scan(api_, 0, &bounds_) != wmf_E_None ||
            wmf_display_size(api_, &width, &height, kScreenDpi, kScreenDpi) != wmf_E_None) {
            throw PictureError(kInvalidMetafile);
        }
        useFrame(bytes, width, height);
        checkPictureSize(width, height, kInvalidMetafile);
        return {static_cast<int>(width), static_cast<int>(height)};
    }

    // libwmf hands out its drawing only as an encoded picture (its raw image has no
    // destructor in the library's interface), so it is taken as PNG and decoded again.
    std::vector<std::uint8_t> playToPng(PictureSize size) {
        wmf_gd_t* device = WMF_GD_GetData(api_);
        const bool boundsHaveArea =
            bounds_.BR.x - bounds_.TL.x > 0 && bounds_.BR.y - bounds_.TL.y > 0;
        if ((device->flags & WMF_GD_SUPPORTS_PNG) == 0 || !boundsHaveArea) {
            throw PictureError(kInvalidMetafile);
        }
        std::vector<std::uint8_t> png;
        device->type = wmf_gd_png;
        device->flags |= WMF_GD_OUTPUT_MEMORY | WMF_GD_OWN_BUFFER;
        device->sink.context = &png;
        device->sink.function = collectPng;
        device->bbox = bounds_;
        device->width = static_cast<unsigned>(size.width);
        device->height = static_cast<unsigned>(size.height);
        const WmfDeviceClipping clipping(api_, bounds_, device->width, device->height);
        if (wmf_play(api_, 0, &bounds_) != wmf_E_None || png.empty()) {
            throw PictureError(kInvalidMetafile);
        }
        return png;
    }

private:
    // libwmf frames what is drawn; a Windows viewer shows the frame the placeable header
    // declares, blank margins included, rounded to whole pixels (libwmf cuts the fraction
    // off, one pixel short), with the file's logical units mapped onto it (wmf_frame.h).
    void useFrame(Bytes bytes, unsigned& width, unsigned& height) {
        const wmfPlaceableMetaHeader* header = api_->File->pmh;
        if (!api_->File->placeable || header == nullptr || header->Inch == 0 ||
            header->Right <= header->Left || header->Bottom <= header->Top) {
            return;
        }
        const std::optional<WmfFrame> frame = wmfFrameInDeviceUnits(bytes);
        if (!frame) {
            return;
        }
        bounds_.TL = {static_cast<float>(frame->device.left),
                      static_cast<float>(frame->device.top)};
        bounds_.BR = {static_cast<float>(frame->device.right),
                      static_cast<float>(frame->device.bottom)};
        width = static_cast<unsigned>(std::max(1.0, std::round(frame->widthInches * kScreenDpi)));
        height = static_cast<unsigned>(std::max(1.0, std::round(frame->heightInches * kScreenDpi)));
    }

    wmfAPI* api_ = nullptr;
    std::optional<std::vector<std::uint8_t>> restated_;
    wmfD_Rect bounds_{};
    bool opened_ = false;
};

// Where the header puts the drawing: its bounds in the reference device's pixels, and the
// frame (the picture as a Windows viewer shows it, blank margins included) in hundredths of
// a millimetre, with the device's size in pixels and millimetres relating the two.
struct EmfHeader {
    double boundsLeft, boundsTop, boundsRight, boundsBottom;
    double frameLeft, frameTop, frameRight, frameBottom;
    double devicePixelsPerMillimetre;

    explicit EmfHeader(Bytes bytes) {
        // The rectangles' corners are signed.
        const auto corner = [&](std::size_t at) {
            return static_cast<double>(static_cast<std::int32_t>(little32(bytes, at)));
        };
        boundsLeft = corner(8), boundsTop = corner(12);
        boundsRight = corner(16), boundsBottom = corner(20);
        frameLeft = corner(24), frameTop = corner(28);
        frameRight = corner(32), frameBottom = corner(36);
        const double devicePixels = little32(bytes, 72);
        const double millimetres = little32(bytes, 80);
        devicePixelsPerMillimetre =
            devicePixels > 0 && millimetres > 0 ? devicePixels / millimetres : kScreenDpi / 25.4;
        // Without a usable frame the drawing's bounds are the picture (they count their
        // last pixel in).
        if (!(frameRight > frameLeft && frameBottom > frameTop)) {
            const double unitsPerPixel = 100 / devicePixelsPerMillimetre;
            frameLeft = boundsLeft * unitsPerPixel;
            frameTop = boundsTop * unitsPerPixel;
            frameRight = (boundsRight + 1) * unitsPerPixel;
            frameBottom = (boundsBottom + 1) * unitsPerPixel;
        }
    }
    // Screen pixels for one of the device's.
    double scale() const { return kScreenDpi / 25.4 / devicePixelsPerMillimetre; }
};

// The size a Windows viewer gives an enhanced metafile: its frame at screen resolution.
PictureSize emfFrameInPixels(Bytes bytes) {
    if (!emfStructureSound(bytes)) {
        throw PictureError(kInvalidMetafile);
    }
    const EmfHeader header(bytes);
    const double width = (header.frameRight - header.frameLeft) * kScreenDpi / 2540;
    const double height = (header.frameBottom - header.frameTop) * kScreenDpi / 2540;
    if (!(width >= 0.5 && height >= 0.5 && width < 1e9 && height < 1e9)) {
        throw PictureError(kInvalidMetafile);
    }
    const auto w = std::llround(width);
    const auto h = std::llround(height);
    checkPictureSize(w, h, kInvalidMetafile);
    if (w > kLargestSurfaceSide || h > kLargestSurfaceSide) {
        throw PictureError(tooLargeMessage(w, h, pictureByteLimit()));
    }
    return {static_cast<int>(w), static_cast<int>(h)};
}

// The SVG text emf-to-svg may write for a file of `bytes` bytes. Every record becomes a few
// elements, and a bitmap's pixels are written as an encoded picture, so a drawing is a small
// multiple of its file; the rest is a floor for small files with pictures in them. A file
// that makes more is refused before its text takes the memory the drawing needs.
std::size_t drawingTextLimit(std::size_t bytes) {
    constexpr std::uint64_t kFloor = std::uint64_t{64} << 20;
    const std::uint64_t bound = std::uint64_t{bytes} * 256 + kFloor;
    return static_cast<std::size_t>(std::min(bound, std::max(pictureByteLimit(), kFloor)));
}

// A number in an SVG attribute: '.' as the decimal mark whatever LC_NUMERIC says, which the
// window's Qt sets from the environment (printf would write "0,5000" for a German one).
std::string svgNumber(double value) {
    char text[64];
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 4);
    return std::string(text, end.ptr);
}

// libemf2svg sizes its own document from the drawing's bounds and keeps their proportions,
// so a frame wider than the drawing came out as narrow as the drawing. It is therefore asked
// for the drawing alone, at screen resolution, and the document around it is this module's:
// the frame's size, with the device's pixels placed where the frame puts them.
std::string emfToSvg(Bytes bytes) {
    const PictureSize frame = emfFrameInPixels(bytes);
    const EmfHeader header(bytes);
    const double drawingWidth = std::abs(header.boundsRight - header.boundsLeft) * header.scale();
    const std::size_t textLimit = drawingTextLimit(bytes.size());
    const std::string drawing = clipPathsKeptWhereSelected(drawingFromProgram(
        emfProgram(), bytes, drawingWidth, textLimit, conversionBounds(bytes.size(), textLimit)));
    // The drawing moves its bounds' corner to the origin; the frame's corner goes there.
    const double devicePixelsPerUnit = header.devicePixelsPerMillimetre / 100;
    const double left =
        (header.boundsLeft - header.frameLeft * devicePixelsPerUnit) * header.scale();
    const double top = (header.boundsTop - header.frameTop * devicePixelsPerUnit) * header.scale();
    const std::string opening = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
                                "<svg version=\"1.1\" xmlns=\"http://www.w3.org/2000/svg\" "
                                "xmlns:xlink=\"http://www.w3.org/1999/xlink\" width=\"" +
                                std::to_string(frame.width) + "\" height=\"" +
                                std::to_string(frame.height) + "\">\n<g transform=\"translate(" +
                                svgNumber(left) + ", " + svgNumber(top) + ")\">\n";
    return opening + drawing + "</g>\n</svg>\n";
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct SurfaceDestroy {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDestroy {
    void operator()(cairo_t* cairo) const { cairo_destroy(cairo); }
};

class SvgDrawing {
public:
    explicit SvgDrawing(const std::string& svg) {
        GError* error = nullptr;
        handle_.reset(rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()),
                                                svg.size(), &error));
        if (error != nullptr) {
            g_error_free(error);
        }
        if (!handle_) {
            throw PictureError(kInvalidMetafile);
        }
    }

    PictureSize size() const {
        gdouble width = 0;
        gdouble height = 0;
        if (!rsvg_handle_get_intrinsic_size_in_pixels(handle(), &width, &height) ||
            !std::isfinite(width) || !std::isfinite(height) || width > 1e9 || height > 1e9) {
            throw PictureError(kInvalidMetafile);
        }
        const auto w = static_cast<std::int64_t>(std::ceil(width));
        const auto h = static_cast<std::int64_t>(std::ceil(height));
        checkPictureSize(w, h, kInvalidMetafile);
        if (w > kLargestSurfaceSide || h > kLargestSurfaceSide) {
            throw PictureError(tooLargeMessage(w, h, pictureByteLimit()));
        }
        return {static_cast<int>(w), static_cast<int>(h)};
    }

    Picture draw() const {
        const PictureSize area = size();
        Picture picture = allocatePicture(area.width, area.height);
        std::unique_ptr<cairo_surface_t, SurfaceDestroy> surface(
            cairo_image_surface_create(CAIRO_FORMAT_RGB24, area.width, area.height));
        std::unique_ptr<cairo_t, ContextDestroy> cairo(cairo_create(surface.get()));
        cairo_set_source_rgb(cairo.get(), 1, 1, 1);
        cairo_paint(cairo.get());
        const RsvgRectangle viewport{0, 0, static_cast<double>(area.width),
                                     static_cast<double>(area.height)};
        GError* error = nullptr;
        const bool drawn = rsvg_handle_render_document(handle(), cairo.get(), &viewport, &error);
        if (error != nullptr) {
            g_error_free(error);
        }
        cairo_surface_flush(surface.get());
        if (!drawn || cairo_status(cairo.get()) != CAIRO_STATUS_SUCCESS) {
            throw PictureError(kInvalidMetafile);
        }
        copyOpaque(surface.get(), picture);
        return picture;
    }

private:
    RsvgHandle* handle() const { return handle_.get(); }

    // Cairo keeps each pixel as one native 32-bit word 0xXXRRGGBB.
    static void copyOpaque(cairo_surface_t* surface, Picture& picture) {
        const unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        std::uint8_t* out = picture.rgba.data();
        for (int y = 0; y < picture.height; ++y) {
            const auto* row =
                reinterpret_cast<const std::uint32_t*>(data + std::ptrdiff_t{y} * stride);
            for (int x = 0; x < picture.width; ++x, out += 4) {
                out[0] = static_cast<std::uint8_t>(row[x] >> 16);
                out[1] = static_cast<std::uint8_t>(row[x] >> 8);
                out[2] = static_cast<std::uint8_t>(row[x]);
                out[3] = 255;
            }
        }
    }

    std::unique_ptr<RsvgHandle, GObjectUnref> handle_;
};

// A metafile whose drawing leaves the paper blank either draws nothing or draws only what
// its library cannot; a blank result would be enlarged as if it were the picture.
Picture refuseBlank(Picture picture) {
    const bool blank = std::all_of(picture.rgba.begin(), picture.rgba.end(),
                                   [](std::uint8_t v) { return v == 255; });
    if (blank) {
        throw PictureError(kInvalidMetafile);
    }
    return picture;
}

} // namespace

Picture decodeWmf(Bytes bytes) {
    WmfPlayer player;
    const PictureSize size = player.open(bytes);
    const std::vector<std::uint8_t> png = player.playToPng(size);
    Picture picture;
    try {
        picture = decodePng(png);
    } catch (const PictureError&) {
        throw PictureError(kInvalidMetafile);
    }
    return refuseBlank(std::move(picture));
}

PictureSize wmfSize(Bytes bytes) {
    WmfPlayer player;
    return player.open(bytes);
}

Picture decodeEmf(Bytes bytes) {
    return refuseBlank(SvgDrawing(emfToSvg(bytes)).draw());
}

PictureSize emfSize(Bytes bytes) {
    return SvgDrawing(emfToSvg(bytes)).size();
}

} // namespace skalora::imageio::detail
