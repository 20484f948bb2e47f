// BMP through gdk-pixbuf's reader, which scales colour fields of any width to 8 bits, reads
// 11-11-10 and alpha fields, and leaves what damaged run-length data never reaches transparent
// black instead of undefined. Headers it misreads are restated first (bmp_header.h), and the
// file's data is measured against the size its header gives, since the reader fills missing
// rows with black instead of failing and allocates the whole picture before the first row.
#include "bmp_header.h"
#include "codecs.h"
#include "messages.h"

#include <bit>
#include <cstring>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <memory>

namespace skalora::imageio::detail {
namespace {

struct ObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorRelease {
    void operator()(GError* error) const { g_error_free(error); }
};
using LoaderHandle = std::unique_ptr<GdkPixbufLoader, ObjectRelease>;
using ErrorHandle = std::unique_ptr<GError, ErrorRelease>;

[[noreturn]] void invalid() {
    throw PictureError(kInvalidBitmap);
}

// The bits of a colour field lie side by side; the reader would take any other mask apart in
// its own way, and no writer makes one.
bool masksContiguous(const BmpLayout& layout) {
    for (const std::uint32_t mask : layout.masks) {
        if (mask != 0 && !std::has_single_bit((mask >> std::countr_zero(mask)) + 1ull)) {
            return false;
        }
    }
    return true;
}

// The layout of a bitmap the reader may be given: a size within the limit, a palette where
// the depth needs one, and all the pixels an uncompressed bitmap promises.
BmpLayout checkedLayout(Bytes bytes) {
    const BmpLayout layout = readBmpLayout(bytes);
    checkPictureSize(layout.width, std::llabs(layout.height), kInvalidBitmap);
    if (layout.bitsPerPixel <= 8 && layout.paletteEntries == 0) {
        invalid();
    }
    if (!masksContiguous(layout) || !bmpDataFillsPicture(layout, bytes)) {
        invalid();
    }
    return layout;
}

// The loader is always closed, even after a failed write: it complains on stderr otherwise.
LoaderHandle loadAll(Bytes bytes) {
    GError* raw = nullptr;
    LoaderHandle loader(gdk_pixbuf_loader_new_with_type("bmp", &raw));
    ErrorHandle error(raw);
    if (!loader) {
        invalid();
    }
    const bool written = gdk_pixbuf_loader_write(loader.get(), bytes.data(), bytes.size(), &raw);
    error.reset(raw);
    raw = nullptr;
    const bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &raw : nullptr);
    error.reset(raw);
    if (!written || !closed) {
        invalid();
    }
    return loader;
}

Picture toPicture(const GdkPixbuf* pixbuf, const BmpLayout& layout) {
    const int width = gdk_pixbuf_get_width(pixbuf);
    const int height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    if (width != layout.width || height != std::llabs(layout.height) ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || (channels != 3 && channels != 4)) {
        invalid();
    }
    const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
    const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
    Picture picture = allocatePicture(width, height);
    std::uint8_t* out = picture.rgba.data();
    for (int y = 0; y < height; ++y) {
        const guint8* in = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < width; ++x, in += channels, out += 4) {
            std::memcpy(out, in, 3);
            out[3] = channels == 4 ? in[3] : 255;
        }
    }
    return picture;
}

} // namespace

Picture decodeBmp(Bytes bytes) {
    const BmpLayout layout = checkedLayout(bytes);
    const auto restated = bmpRestatedForReader(layout, bytes);
    const LoaderHandle loader = loadAll(restated ? Bytes(*restated) : bytes);
    const GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
    if (pixbuf == nullptr) {
        invalid();
    }
    return toPicture(pixbuf, layout);
}

PictureSize bmpSize(Bytes bytes) {
    const BmpLayout layout = checkedLayout(bytes);
    return {static_cast<int>(layout.width), static_cast<int>(std::llabs(layout.height))};
}

} // namespace skalora::imageio::detail
