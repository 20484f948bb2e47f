// TIFF through libtiff: Deflate with the horizontal predictor, written strip by strip from the
// rows. The classic format's 32-bit offsets end at 4 GiB, so a picture whose samples could
// come near that is written as BigTIFF; smaller ones stay classic, which every reader takes.
#include "save_writers.h"

#include <memory>
#include <tiffio.h>
#include <vector>

namespace skalora::imageio::detail {
namespace {

int silence(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

struct OptionsFreer {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

constexpr std::uint64_t classicTiffSampleBytes = std::uint64_t{3} << 30;
// About a megabyte of samples a strip: large enough for Deflate to find its matches, small
// enough to stay a row band.
constexpr std::uint64_t stripBytes = std::uint64_t{1} << 20;

bool describe(TIFF* tiff, int width, int height, int channels) {
    const std::uint64_t rowBytes = std::uint64_t(width) * std::uint64_t(channels);
    const auto rowsPerStrip = std::uint32_t(std::max<std::uint64_t>(1, stripBytes / rowBytes));
    bool ok = TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, std::uint32_t(width)) &&
              TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, std::uint32_t(height)) &&
              TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8) &&
              TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, channels) &&
              TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB) &&
              TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(tiff, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT) &&
              TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE) &&
              TIFFSetField(tiff, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL) &&
              TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    if (ok && channels == 4) {
        const std::uint16_t extra[] = {EXTRASAMPLE_UNASSALPHA};
        ok = TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    return ok;
}

void dropAlpha(std::uint8_t* pixels, int width) {
    for (int x = 0; x < width; ++x) {
        for (int c = 0; c < 3; ++c) {
            pixels[x * 3 + c] = pixels[x * 4 + c];
        }
    }
}

} // namespace

void writeTiffRows(RowSource& rows, PendingFile& file) {
    const int channels = rows.hasAlpha() ? 4 : 3;
    const bool big =
        std::uint64_t(rows.width()) * std::uint64_t(rows.height()) * std::uint64_t(channels) >
        classicTiffSampleBytes;
    const std::unique_ptr<TIFFOpenOptions, OptionsFreer> options(TIFFOpenOptionsAlloc());
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), silence, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), silence, nullptr);
    // Opened by name on the pending file itself: libtiff seeks back to write its directory.
    const std::unique_ptr<TIFF, TiffCloser> tiff(
        TIFFOpenExt(file.temporaryPath().c_str(), big ? "w8" : "w", options.get()));
    if (!tiff) {
        failEncoding(file, "TIFF");
    }
    bool ok = describe(tiff.get(), rows.width(), rows.height(), channels);
    std::vector<std::uint8_t> row(std::size_t(rows.width()) * 4);
    for (int y = 0; ok && y < rows.height(); ++y) {
        rows.readRow(row.data());
        if (channels == 3) {
            dropAlpha(row.data(), rows.width());
        }
        ok = TIFFWriteScanline(tiff.get(), row.data(), std::uint32_t(y), 0) == 1;
    }
    ok = ok && TIFFWriteDirectory(tiff.get()) == 1 && TIFFFlush(tiff.get()) == 1;
    if (!ok) {
        failEncoding(file, "TIFF");
    }
}

} // namespace skalora::imageio::detail
