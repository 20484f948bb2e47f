// What a picture carries besides its pixels: its colour profile (or PNG's own colour chunks),
// EXIF, XMP and IPTC, read from a source picture and carried into every result saved from it.
//
// Use, for every result that is saved:
//   PictureMetadata meta = readPictureMetadata(source);   // once per source picture
//   prepareForResult(meta, resultWidth, resultHeight);    // upright, new size, no thumbnail
//   then either
//     copyPngWithMetadata(toolPng, target, meta);          // PNG: chunks put in while copying
//     (or the file-descriptor form, for a caller that renames the target itself)
//   or, for a file a writer has just written (JPEG, PNG, TIFF, WebP), before it is renamed:
//     embedPictureMetadata(writtenFile, meta);
// A writer that embeds the profile natively takes iccProfileFor(meta) and passes a copy of
// the metadata with the colour cleared (meta.colour = {}) to embedPictureMetadata.
// The pixel numbers of a result stay in the source's colour space; the profile says which.
// `SrgbRows` turns rows into sRGB for the callers that convert (skalora-cli --srgb through
// SrgbRowSource and saveRows, the window's display), after which markAsSrgb() makes the
// metadata say so.
#pragma once

#include "skalora/save_formats.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace skalora::imageio {

// PNG's colour facts other than an embedded profile, kept as the source's chunks stood.
struct PngColourChunks {
    // sRGB chunk: the rendering intent 0..3.
    std::optional<int> srgbIntent;
    // gAMA chunk: the file's gamma times 100000 (45455 for sRGB's 1/2.2).
    std::optional<std::uint32_t> gamma;
    // cHRM chunk: white x, y, red x, y, green x, y, blue x, y, each times 100000.
    std::optional<std::array<std::uint32_t, 8>> chromaticities;

    bool empty() const { return !srgbIntent && !gamma && !chromaticities; }
    bool operator==(const PngColourChunks&) const = default;
};

// Which colour space the pixel numbers are in. At most one of the two is used: a picture
// with a profile keeps the profile (PNG readers ignore sRGB/gAMA/cHRM beside an iCCP).
struct PictureColour {
    // The ICC profile's bytes exactly as the source held them (reassembled from JPEG's APP2
    // segments, inflated from PNG's iCCP). Empty when the source has none.
    std::vector<std::uint8_t> iccProfile;
    PngColourChunks pngChunks;

    bool empty() const { return iccProfile.empty() && pngChunks.empty(); }
    bool operator==(const PictureColour&) const = default;
};

struct PictureMetadata {
    PictureColour colour;
    // EXIF as a TIFF structure (byte-order mark first), as PNG's eXIf chunk holds it and as
    // JPEG's APP1 holds it after "Exif\0\0". Only camera data: a TIFF source's own picture
    // structure (strips, sample layout, its profile and XMP tags) is left out. Empty: none.
    std::vector<std::uint8_t> exif;
    // The XMP packet as text. Empty: none.
    std::string xmp;
    // IPTC-IIM records as JPEG's Photoshop block holds them. Empty: none.
    std::vector<std::uint8_t> iptc;

    bool empty() const { return colour.empty() && exif.empty() && xmp.empty() && iptc.empty(); }
};

// Reads the metadata of a picture of any format Skalora reads (chosen by the extension, like
// readPicture; formats that carry none give an empty result). Damaged metadata is left out
// rather than failing the read: the pixels are what the user came for. Throws PictureError
// only when the file itself cannot be opened.
PictureMetadata readPictureMetadata(const std::filesystem::path& source);
// The same for a picture held in memory (standard input), with the reader for `extension`.
PictureMetadata readPictureMetadata(std::span<const std::uint8_t> bytes,
                                    std::string_view extension);

// Makes the metadata fit a result of width x height: orientation 1 (every reader already
// turned the pixels upright), the pixel dimensions in EXIF and XMP set to the new size, the
// embedded thumbnail (it shows the old picture) and a source's stale preview data dropped.
void prepareForResult(PictureMetadata& metadata, int width, int height);

// Sets the colour to sRGB (for pixels converted with SrgbRows): the sRGB chunk (with the
// gAMA and cHRM that go with it) for PNG, an sRGB ICC profile for the other formats.
void markAsSrgb(PictureMetadata& metadata);

// The colour as an ICC profile, for formats that carry only profiles (JPEG, TIFF, WebP) and
// for display: the source's own profile unchanged, or one made by Little CMS from PNG's
// sRGB/gAMA/cHRM chunks. Empty when the colour is empty (the picture is taken as sRGB).
std::vector<std::uint8_t> iccProfileFor(const PictureColour& colour);

// Copies the tool's PNG `source` to `target` as copyFile does (temporary name, renamed when
// complete; `target` may be `source` itself), inserting the metadata as chunks before the
// picture data: iCCP (the profile as iccProfileFor gives it) or sRGB/gAMA/cHRM, eXIf, and the
// XMP as iTXt "XML:com.adobe.xmp". The picture data are copied byte for byte, never decoded.
// Colour and metadata chunks already in the source are left out, so an empty PictureMetadata
// strips them. IPTC is not written into PNG: it has no standard chunk there, and the programs
// that write IPTC mirror it in the XMP. Throws PictureError naming the file.
void copyPngWithMetadata(const std::filesystem::path& source, const std::filesystem::path& target,
                         const PictureMetadata& metadata);
// The same into an open file at its current position, for callers that make and rename the
// target themselves. Returns 0 or the errno value of a failed read or write; throws
// PictureError when `sourceFd` holds no PNG.
int copyPngWithMetadata(int sourceFd, int targetFd, const PictureMetadata& metadata);

// Writes the metadata into a finished JPEG, PNG, TIFF or WebP file in place (the format from
// the file's extension), replacing what the file held: call it on the temporary file before
// it is renamed. An empty PictureMetadata removes nothing the writer put in. Throws
// PictureError naming the file.
void embedPictureMetadata(const std::filesystem::path& file, const PictureMetadata& metadata);
// The same for a file whose name says nothing of its format (a temporary name), as
// saveRows' EmbedStep gets it.
void embedPictureMetadata(const std::filesystem::path& file, SaveFormat format,
                          const PictureMetadata& metadata);

// Converts rows of 8-bit RGBA or RGB from a colour to sRGB with Little CMS (perceptual
// intent, alpha untouched). Built once per picture; converts any number of rows, from several
// threads at once.
class SrgbRows {
public:
    // A colour without a usable RGB profile (none, damaged, or one for CMYK numbers that the
    // reader already turned into RGB) is taken as sRGB, as every viewer takes it.
    explicit SrgbRows(const PictureColour& colour);
    ~SrgbRows();
    SrgbRows(const SrgbRows&) = delete;
    SrgbRows& operator=(const SrgbRows&) = delete;

    // True when the colour is sRGB already (or empty): converting would change nothing.
    bool isIdentity() const { return transform_ == nullptr; }
    // `channels` is 4 (R, G, B, A) or 3 (R, G, B); `pixels` is converted in place.
    void convert(std::uint8_t* pixels, std::size_t pixelCount, int channels) const;

private:
    struct Transforms;
    std::unique_ptr<Transforms> transform_;
};

// Another picture's rows, converted to sRGB as they are read (skalora-cli --srgb).
class SrgbRowSource : public RowSource {
public:
    SrgbRowSource(RowSource& rows, const SrgbRows& toSrgb) : rows_(rows), toSrgb_(toSrgb) {}
    int width() const override { return rows_.width(); }
    int height() const override { return rows_.height(); }
    bool hasAlpha() const override { return rows_.hasAlpha(); }
    void readRow(std::uint8_t* rgba) override {
        rows_.readRow(rgba);
        toSrgb_.convert(rgba, std::size_t(rows_.width()), 4);
    }

private:
    RowSource& rows_;
    const SrgbRows& toSrgb_;
};

} // namespace skalora::imageio
