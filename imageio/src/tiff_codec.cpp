// TIFF through libtiff's RGBA interface, which covers every photometric interpretation,
// strips and tiles. The first directory (page) is read.
#include "codecs.h"
#include "messages.h"
#include "orientation.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <tiffio.h>
#include <utility>

namespace skalora::imageio::detail {
namespace {

struct MemoryInput {
    Bytes bytes;
    toff_t offset = 0;
};

tmsize_t readFromMemory(thandle_t handle, void* out, tmsize_t count) {
    auto* input = static_cast<MemoryInput*>(handle);
    if (count <= 0 || input->offset >= input->bytes.size()) {
        return 0;
    }
    const auto n =
        std::min<toff_t>(static_cast<toff_t>(count), input->bytes.size() - input->offset);
    std::memcpy(out, input->bytes.data() + input->offset, n);
    input->offset += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t refuseWrite(thandle_t, void*, tmsize_t) {
    return 0;
}

toff_t seekInMemory(thandle_t handle, toff_t offset, int whence) {
    auto* input = static_cast<MemoryInput*>(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR) {
        base = input->offset;
    } else if (whence == SEEK_END) {
        base = input->bytes.size();
    }
    input->offset = base + offset;
    return input->offset;
}

int closeNothing(thandle_t) {
    return 0;
}
toff_t sizeOfMemory(thandle_t handle) {
    return static_cast<MemoryInput*>(handle)->bytes.size();
}

// The bytes are in memory already; lending them saves libtiff a copy of every strip.
int mapMemory(thandle_t handle, void** base, toff_t* size) {
    auto* input = static_cast<MemoryInput*>(handle);
    *base = const_cast<std::uint8_t*>(input->bytes.data());
    *size = input->bytes.size();
    return 1;
}
void unmapNothing(thandle_t, void*, toff_t) {}

int silence(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};
struct OptionsFreer {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

std::unique_ptr<TIFF, TiffCloser> openTiff(MemoryInput& input) {
    const std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), silence, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), silence, nullptr);
    // No single buffer of libtiff's (a strip, a tile, a tag's values) needs more than the
    // picture itself, with room for the directory of a small one.
    TIFFOpenOptionsSetMaxSingleMemAlloc(
        options.get(), static_cast<tmsize_t>(pictureByteLimit() + (std::uint64_t{16} << 20)));
    std::unique_ptr<TIFF, TiffCloser> tiff(
        TIFFClientOpenExt("picture", "r", &input, readFromMemory, refuseWrite, seekInMemory,
                          closeNothing, sizeOfMemory, mapMemory, unmapNothing, options.get()));
    if (!tiff) {
        throw PictureError(kInvalidTiff);
    }
    return tiff;
}

PictureSize declaredSize(TIFF* tiff) {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height)) {
        throw PictureError(kInvalidTiff);
    }
    checkPictureSize(width, height, kInvalidTiff);
    return {static_cast<int>(width), static_cast<int>(height)};
}

// libtiff's RGBA reader can only flip rows and columns, so it mirrors the quarter-turned
// orientations 5 to 8. It is therefore asked for the rows as stored, and they are turned
// upright with the other formats' orientation.
Orientation orientationOf(TIFF* tiff) {
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    return orientation >= 1 && orientation <= 8 ? orientation : kAsStored;
}

enum class Alpha { None, Straight, Premultiplied };

// libtiff multiplies unassociated (straight) alpha into the colour. Declaring it associated
// beforehand makes libtiff pass the stored values through, which is what a straight-alpha
// picture needs, without the loss of multiplying and dividing again.
Alpha prepareAlpha(TIFF* tiff) {
    std::uint16_t count = 0;
    std::uint16_t* kinds = nullptr;
    std::uint16_t samples = 0;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    if (!TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &count, &kinds) || count == 0) {
        return Alpha::None;
    }
    if (kinds[0] == EXTRASAMPLE_UNASSALPHA) {
        std::vector<std::uint16_t> changed(kinds, kinds + count);
        changed[0] = EXTRASAMPLE_ASSOCALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, count, changed.data());
        return Alpha::Straight;
    }
    // libtiff counts an unspecified extra sample of colour pictures as associated alpha.
    if (kinds[0] == EXTRASAMPLE_ASSOCALPHA || samples > 3) {
        return Alpha::Premultiplied;
    }
    return Alpha::None;
}

void unpremultiply(Picture& picture) {
    for (std::size_t i = 0; i < picture.rgba.size(); i += 4) {
        const unsigned a = picture.rgba[i + 3];
        if (a == 0 || a == 255) {
            continue;
        }
        for (std::size_t c = 0; c < 3; ++c) {
            const unsigned value = (picture.rgba[i + c] * 255u + a / 2) / a;
            picture.rgba[i + c] = static_cast<std::uint8_t>(std::min(value, 255u));
        }
    }
}

// libtiff packs each pixel as R | G << 8 | B << 16 | A << 24, which is R, G, B, A in memory
// only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

} // namespace

Picture decodeTiff(Bytes bytes) {
    MemoryInput input{bytes, 0};
    const auto tiff = openTiff(input);
    const PictureSize size = declaredSize(tiff.get());
    const Alpha alpha = prepareAlpha(tiff.get());
    Picture picture = allocatePicture(size.width, size.height);
    char reason[1024] = {};
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageOK(tiff.get(), reason) ||
        !TIFFRGBAImageBegin(&image, tiff.get(), 0, reason)) {
        throw PictureError(kInvalidTiff);
    }
    // 16-bit samples keep their high byte, as in every other reader, instead of libtiff's
    // rounding.
    if (image.Bitdepth16To8 != nullptr) {
        for (unsigned v = 0; v < 65536; ++v) {
            image.Bitdepth16To8[v] = static_cast<std::uint8_t>(v >> 8);
        }
    }
    const Orientation orientation = orientationOf(tiff.get());
    image.req_orientation = static_cast<std::uint16_t>(orientation);
    auto* raster = reinterpret_cast<std::uint32_t*>(picture.rgba.data());
    const int ok = TIFFRGBAImageGet(&image, raster, static_cast<std::uint32_t>(size.width),
                                    static_cast<std::uint32_t>(size.height));
    TIFFRGBAImageEnd(&image);
    if (!ok) {
        throw PictureError(kInvalidTiff);
    }
    if (alpha == Alpha::Premultiplied) {
        unpremultiply(picture);
    }
    return orient(std::move(picture), orientation);
}

PictureSize tiffSize(Bytes bytes) {
    MemoryInput input{bytes, 0};
    const auto tiff = openTiff(input);
    return orientedSize(declaredSize(tiff.get()), orientationOf(tiff.get()));
}

} // namespace skalora::imageio::detail
