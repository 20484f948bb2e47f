// What a BMP file's headers say, and the same bitmap restated in a header form that
// gdk-pixbuf's reader reads right. That reader garbles or refuses a few legal forms: OS/2's
// 12- and 16-byte headers with palettes shorter than their depth allows, the 40-byte header
// with four colour masks, and 16-bit pixels with an alpha field.
#pragma once

#include "codecs.h"

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace skalora::imageio::detail {

struct BmpLayout {
    std::uint32_t headerSize = 0;
    std::int64_t width = 0;
    std::int64_t height = 0; // negative for rows stored top-down
    std::uint32_t bitsPerPixel = 0;
    std::uint32_t compression = 0;
    std::array<std::uint32_t, 4> masks{}; // red, green, blue, alpha; zero where not given
    std::size_t paletteOffset = 0;
    std::size_t paletteEntryBytes = 4;
    std::uint32_t paletteEntries = 0; // entries that lie before the pixels, at most 2^depth
    std::uint32_t paletteEntriesDeclared = 0;
    std::size_t pixelOffset = 0;       // where the pixels are
    std::size_t pixelOffsetStated = 0; // where the file header says they are
};

inline constexpr std::uint32_t kBmpUncompressed = 0;
inline constexpr std::uint32_t kBmpBitFields = 3;
inline constexpr std::uint32_t kBmpAlphaBitFields = 6;

// Throws PictureError("Bitmap ist ungültig") for a header that lies outside the file or
// describes no bitmap.
BmpLayout readBmpLayout(Bytes bytes);

// False when the file's data cannot fill the picture its header gives: an uncompressed bitmap
// holds fewer bytes than its pixels need (the last row's padding may be missing), or run-length
// data is too short to paint more than a small part of the picture even if every run were as long
// as runs can be.
bool bmpDataFillsPicture(const BmpLayout& layout, Bytes bytes);

// The file restated with a 40-byte or 108-byte Windows header where the reader would misread
// the original; nothing when the original reads right as it is. The pixels of an uncompressed
// bitmap must all be there; a last row that lacks its padding is padded.
std::optional<std::vector<std::uint8_t>> bmpRestatedForReader(const BmpLayout& layout, Bytes bytes);

} // namespace skalora::imageio::detail
