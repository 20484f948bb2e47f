// Small pictures made at test time with the codec libraries themselves, and a scratch folder.
#pragma once

#include "jpeg_fixture.h"

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace skalora::imageio::test {

using ByteVector = std::vector<std::uint8_t>;

// A folder of its own per test, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path write(const std::string& name, const ByteVector& bytes) const;
    std::vector<std::string> names() const;

private:
    std::filesystem::path path_;
};

ByteVector readBytes(const std::filesystem::path& file);
ByteVector truncated(ByteVector bytes, std::size_t keep);

// A 3 x 2 RGBA picture whose pixels all differ, so orientation and channel order show.
struct Rgba {
    std::uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgba& p);
extern const Rgba kSample[2][3];
ByteVector sampleRgba();

struct PngOptions {
    int colourType = 6; // PNG_COLOR_TYPE_RGB_ALPHA
    int bitDepth = 8;
    bool interlaced = false;
    double fileGamma = 0; // 0: no gAMA chunk
    std::vector<Rgba> palette;
    bool paletteAlpha = false; // a tRNS chunk from the palette's alpha values
    int rowFilters = 0;        // PNG_FILTER_* flags for png_set_filter; 0: libpng's choice
};
// `samples`: one value per channel per pixel, in the file's channel layout; 16-bit samples
// are given as full 16-bit values.
ByteVector makePng(int width, int height, const std::vector<std::uint16_t>& samples,
                   const PngOptions& options = {});

using skalora::test::JpegOptions;
using skalora::test::makeJpeg;

// Uncompressed 24-bit bitmap from RGB samples, stored bottom-up (or top-down when asked).
ByteVector makeBmp24(int width, int height, const ByteVector& rgb, bool topDown = false);

struct GifOptions {
    int transparentIndex = -1;
    bool interlaced = false;
    int screenWidth = 0; // 0: the frame's size
    int screenHeight = 0;
    int left = 0;
    int top = 0;
    bool secondFrame = false; // appends a differently coloured second frame
};
// One frame of palette indices with a palette of up to 256 entries.
ByteVector makeGif(int width, int height, const ByteVector& indices,
                   const std::vector<Rgba>& palette, const GifOptions& options = {});

struct TiffOptions {
    int samplesPerPixel = 4;
    int bitsPerSample = 8;
    int extraSample = 2; // EXTRASAMPLE_UNASSALPHA; 1 associated; -1 none
    int orientation = 1; // ORIENTATION_TOPLEFT
    bool palette = false;
    int compression = 1; // COMPRESSION_NONE
    bool tiled = false;
    int photometric = -1;          // -1: palette, RGB or grey as the options above say
    std::vector<float> whitePoint; // chromaticity x, y; empty: no tag
};
// `samples` in the file's layout, rows in the order stored; 16-bit samples as full values.
ByteVector makeTiff(int width, int height, const std::vector<std::uint16_t>& samples,
                    const TiffOptions& options = {});

ByteVector makeWebPLossless(int width, int height, const ByteVector& rgba);
// Two frames of the given size, the first `first`, the second `second` everywhere.
ByteVector makeAnimatedWebP(int width, int height, Rgba first, Rgba second);

// An icon file holding each given PNG file as one of its pictures.
ByteVector makeIcoOfPngs(const std::vector<std::pair<int, ByteVector>>& sizesAndPngs);
// An icon written by Qt's own icon writer (a bitmap entry with its AND mask).
ByteVector makeIcoWithQt(int width, int height, const ByteVector& rgba);

// Metafiles of 40 x 20 pixels at 96 dpi with a red rectangle filling the top-left quarter.
// The WMF may place its frame and window at an origin other than 0, 0.
// The frame is `width` x `height` units at `unitsPerInch`.
ByteVector makeWmfQuarter(int originX = 0, int originY = 0, int width = 40, int height = 20,
                          int unitsPerInch = 96);
ByteVector makeEmfQuarter();

struct WmfRecord {
    unsigned function;
    std::vector<int> words; // 16-bit parameters as stored
};
// A placeable metafile of `width` x `height` pixels (at 96 units per inch, the window the same)
// holding `records`.
ByteVector makeWmf(const std::vector<WmfRecord>& records, int width, int height);
// A placeable metafile whose frame is `left`, `top` to `right`, `bottom` in units of
// `unitsPerInch`, holding `records` as given (mapping records included) and an end record.
ByteVector makePlaceableWmf(const std::vector<WmfRecord>& records, int left, int top, int right,
                            int bottom, int unitsPerInch);
// An enhanced metafile of the same header (frame 40 x 20 pixels at 96 dpi, device at 96 dpi)
// holding the given records and an end record.
struct EmfRecord {
    std::uint32_t type;
    std::vector<std::uint32_t> values;
};
ByteVector makeEmf(const std::vector<EmfRecord>& records);

} // namespace skalora::imageio::test
