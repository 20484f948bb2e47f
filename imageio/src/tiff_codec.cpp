// TIFF through libtiff's RGBA interface, which covers every photometric interpretation,
// strips and tiles. The first directory (page) is read.
#include "codecs.h"
#include "lab_colour.h"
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

// No single buffer of libtiff's (a strip, a tile, a tag's values) needs more than the
// picture itself, with room for the directory of a small one.
std::uint64_t maxSingleAllocation() {
    return pictureByteLimit() + (std::uint64_t{16} << 20);
}

std::unique_ptr<TIFF, TiffCloser> openTiff(MemoryInput& input) {
    const std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), silence, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), silence, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(),
                                        static_cast<tmsize_t>(maxSingleAllocation()));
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

// libtiff's RGBA reader takes 1, 2, 4, 8 and 16 bits only, and inks (CMYK) at 8 bits only.
// Strips of grey, RGB or CMYK samples of other depths (12-bit grey from scanners and medical
// cameras, 16-bit CMYK from print work) are unpacked here instead.
class SampleRows {
public:
    explicit SampleRows(TIFF* tiff) : tiff_(tiff) {
        std::uint16_t format = SAMPLEFORMAT_UINT;
        std::uint16_t planar = PLANARCONFIG_CONTIG;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits_);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples_);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip_);
        if (bits_ < 1 || bits_ > 16 || samples_ < 1 || format != SAMPLEFORMAT_UINT ||
            planar != PLANARCONFIG_CONTIG || TIFFIsTiled(tiff) || rowsPerStrip_ == 0) {
            throw PictureError(kInvalidTiff);
        }
        rowBytes_ = static_cast<std::size_t>(TIFFScanlineSize64(tiff));
        stripBytes_ = TIFFStripSize64(tiff);
        // A strip holds no more than the picture, whatever a damaged header's sample count
        // claims.
        if (rowBytes_ == 0 || stripBytes_ == 0 || stripBytes_ > maxSingleAllocation()) {
            throw PictureError(kInvalidTiff);
        }
    }

    unsigned samples() const { return samples_; }

    // Sample `index` of row `y` at 8 bits: deeper samples keep their high byte, as 16-bit
    // ones do everywhere in this module; shallower ones are scaled to 0..255.
    std::uint8_t sample(std::uint32_t y, std::size_t index) {
        const std::uint8_t* row = rowData(y);
        if (bits_ == 16) {
            std::uint16_t value = 0; // libtiff has put 16-bit samples in the machine's order
            std::memcpy(&value, row + index * 2, 2);
            return static_cast<std::uint8_t>(value >> 8);
        }
        const std::size_t bit = index * bits_;
        const std::uint32_t window = std::uint32_t{row[bit / 8]} << 16 |
                                     std::uint32_t{row[bit / 8 + 1]} << 8 | row[bit / 8 + 2];
        const std::uint32_t value = (window >> (24 - bits_ - bit % 8)) & ((1u << bits_) - 1);
        return bits_ >= 8 ? static_cast<std::uint8_t>(value >> (bits_ - 8))
                          : static_cast<std::uint8_t>(value * 255 / ((1u << bits_) - 1));
    }

private:
    const std::uint8_t* rowData(std::uint32_t y) {
        const std::uint32_t strip = y / rowsPerStrip_;
        if (strip != loadedStrip_) {
            // Two spare bytes let a sample be read as three bytes at the row's end.
            strip_.assign(static_cast<std::size_t>(stripBytes_) + 2, 0);
            const tmsize_t read = TIFFReadEncodedStrip(tiff_, strip, strip_.data(),
                                                       static_cast<tmsize_t>(strip_.size() - 2));
            if (read < 0) {
                throw PictureError(kInvalidTiff);
            }
            stripRows_ = static_cast<std::size_t>(read) / rowBytes_;
            loadedStrip_ = strip;
        }
        const std::size_t row = y % rowsPerStrip_;
        if (row >= stripRows_) {
            throw PictureError(kInvalidTiff);
        }
        return strip_.data() + row * rowBytes_;
    }

    TIFF* tiff_;
    std::uint16_t bits_ = 1;
    std::uint16_t samples_ = 1;
    std::uint32_t rowsPerStrip_ = 0;
    std::size_t rowBytes_ = 0;
    std::uint64_t stripBytes_ = 0;
    std::vector<std::uint8_t> strip_;
    std::uint32_t loadedStrip_ = ~0u;
    std::size_t stripRows_ = 0;
};

void readSamples(TIFF* tiff, Picture& picture, Alpha alpha) {
    std::uint16_t photometric = 0;
    std::uint16_t inks = INKSET_CMYK;
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric)) {
        throw PictureError(kInvalidTiff);
    }
    TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inks);
    SampleRows rows(tiff);
    unsigned colours = 0;
    if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE) {
        colours = 1;
    } else if (photometric == PHOTOMETRIC_RGB) {
        colours = 3;
    } else if (photometric == PHOTOMETRIC_SEPARATED && inks == INKSET_CMYK) {
        colours = 4;
    }
    if (colours == 0 || rows.samples() < colours) {
        throw PictureError(kInvalidTiff);
    }
    const bool withAlpha = alpha != Alpha::None && rows.samples() > colours;
    std::uint8_t* out = picture.rgba.data();
    for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(picture.height); ++y) {
        for (std::size_t x = 0; x < static_cast<std::size_t>(picture.width); ++x, out += 4) {
            const std::size_t first = x * rows.samples();
            if (colours == 1) {
                std::uint8_t grey = rows.sample(y, first);
                if (photometric == PHOTOMETRIC_MINISWHITE) {
                    grey = static_cast<std::uint8_t>(255 - grey);
                }
                out[0] = out[1] = out[2] = grey;
            } else if (colours == 3) {
                for (std::size_t c = 0; c < 3; ++c) {
                    out[c] = rows.sample(y, first + c);
                }
            } else {
                const unsigned white = 255 - rows.sample(y, first + 3);
                for (std::size_t c = 0; c < 3; ++c) {
                    out[c] = static_cast<std::uint8_t>(
                        ((255 - rows.sample(y, first + c)) * white + 127) / 255);
                }
            }
            out[3] = withAlpha ? rows.sample(y, first + colours) : 255;
        }
    }
}

// Lab strips are converted here rather than by libtiff's RGBA reader (see lab_colour.h).
// Tiled ones still go through that reader, since the sample unpacker reads strips only.
bool isLabStrips(TIFF* tiff) {
    std::uint16_t photometric = 0;
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    return (photometric == PHOTOMETRIC_CIELAB || photometric == PHOTOMETRIC_ICCLAB) &&
           !TIFFIsTiled(tiff);
}

// The reference white's chromaticity; libtiff gives D50 for files without one.
LabToSrgb labConversion(TIFF* tiff) {
    float* white = nullptr;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_WHITEPOINT, &white);
    if (white == nullptr || !(white[0] > 0 && white[1] > 0 && white[0] + white[1] < 1)) {
        throw PictureError(kInvalidTiff);
    }
    return LabToSrgb(white[0], white[1]);
}

// CIELab stores a* and b* as signed samples, ICCLab with an offset of 128 (at 8 bits; deeper
// samples keep their high byte here, as everywhere in this module). A picture of L* alone
// is grey.
void readLab(TIFF* tiff, Picture& picture, Alpha alpha) {
    std::uint16_t photometric = 0;
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    const LabToSrgb conversion = labConversion(tiff);
    SampleRows rows(tiff);
    const unsigned colours = rows.samples() >= 3 ? 3 : 1;
    const bool withAlpha = alpha != Alpha::None && rows.samples() > colours;
    const auto width = static_cast<std::size_t>(picture.width);
    std::vector<double> lab(width * 3);
    std::vector<std::uint8_t> rgb(width * 3);
    const auto chroma = [&](std::uint32_t y, std::size_t index) {
        const std::uint8_t value = rows.sample(y, index);
        return photometric == PHOTOMETRIC_CIELAB ? double(static_cast<std::int8_t>(value))
                                                 : double(value) - 128;
    };
    for (std::uint32_t y = 0; y < static_cast<std::uint32_t>(picture.height); ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            const std::size_t first = x * rows.samples();
            lab[3 * x] = rows.sample(y, first) * 100.0 / 255.0;
            lab[3 * x + 1] = colours == 3 ? chroma(y, first + 1) : 0.0;
            lab[3 * x + 2] = colours == 3 ? chroma(y, first + 2) : 0.0;
        }
        conversion.convert(lab.data(), rgb.data(), width);
        std::uint8_t* out = picture.rgba.data() + y * width * 4;
        for (std::size_t x = 0; x < width; ++x, out += 4) {
            std::memcpy(out, &rgb[3 * x], 3);
            out[3] = withAlpha ? rows.sample(y, x * rows.samples() + colours) : 255;
        }
    }
}

// libtiff's check passes inks of any depth, which its reader then refuses.
bool rgbaReaderTakes(TIFF* tiff) {
    char reason[1024] = {};
    std::uint16_t photometric = 0;
    std::uint16_t bits = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
    return TIFFRGBAImageOK(tiff, reason) && !(photometric == PHOTOMETRIC_SEPARATED && bits != 8);
}

// Through libtiff's RGBA reader, with the rows as stored.
void readRgba(TIFF* tiff, Picture& picture, Orientation orientation) {
    char reason[1024] = {};
    TIFFRGBAImage image{};
    if (!TIFFRGBAImageBegin(&image, tiff, 0, reason)) {
        throw PictureError(kInvalidTiff);
    }
    // 16-bit samples keep their high byte, as in every other reader, instead of libtiff's
    // rounding.
    if (image.Bitdepth16To8 != nullptr) {
        for (unsigned v = 0; v < 65536; ++v) {
            image.Bitdepth16To8[v] = static_cast<std::uint8_t>(v >> 8);
        }
    }
    image.req_orientation = static_cast<std::uint16_t>(orientation);
    auto* raster = reinterpret_cast<std::uint32_t*>(picture.rgba.data());
    const int ok = TIFFRGBAImageGet(&image, raster, static_cast<std::uint32_t>(picture.width),
                                    static_cast<std::uint32_t>(picture.height));
    TIFFRGBAImageEnd(&image);
    if (!ok) {
        throw PictureError(kInvalidTiff);
    }
}

} // namespace

Picture decodeTiff(Bytes bytes) {
    MemoryInput input{bytes, 0};
    const auto tiff = openTiff(input);
    const PictureSize size = declaredSize(tiff.get());
    const Alpha alpha = prepareAlpha(tiff.get());
    const Orientation orientation = orientationOf(tiff.get());
    Picture picture = allocatePicture(size.width, size.height);
    if (isLabStrips(tiff.get())) {
        readLab(tiff.get(), picture, alpha);
    } else if (rgbaReaderTakes(tiff.get())) {
        readRgba(tiff.get(), picture, orientation);
    } else {
        readSamples(tiff.get(), picture, alpha);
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
