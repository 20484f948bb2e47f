#include "bmp_header.h"

#include "messages.h"

#include <algorithm>
#include <cstdlib>

namespace skalora::imageio::detail {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;     // OS/2 1.x: 16-bit sizes, 3-byte palette
constexpr std::uint32_t kShortOs2HeaderSize = 16; // OS/2 2.x cut down to the fields it needs
constexpr std::uint32_t kInfoHeaderSize = 40;     // Windows 3
constexpr std::uint32_t kMasksInHeaderSize = 52;  // the colour masks belong to the header
constexpr std::uint32_t kAlphaInHeaderSize = 56;  // so does the alpha mask
constexpr std::uint32_t kV4HeaderSize = 108;
constexpr std::uint32_t kSrgbColourSpace = 0x73524742; // 'sRGB'
constexpr std::uint32_t kRunLength8 = 1;
constexpr std::uint32_t kRunLength4 = 2;
// A run of run-length data is two bytes and paints at most 255 pixels; everything else the
// data holds (literal pixels, jumps, line ends) paints fewer per byte.
constexpr std::uint64_t kMostPixelsPerRunByte = 128;
// Pictures this small cost nothing whatever their data holds.
constexpr std::uint64_t kPixelsAlwaysAllowed = 1u << 16;

[[noreturn]] void invalid() {
    throw PictureError(kInvalidBitmap);
}

void requireBytes(Bytes bytes, std::size_t end) {
    if (bytes.size() < end) {
        invalid();
    }
}

bool hasMasks(std::uint32_t compression) {
    return compression == kBmpBitFields || compression == kBmpAlphaBitFields;
}

// Colour masks either sit inside a header of 52 bytes and more, or follow a 40-byte one.
// Returns where the palette starts, after the masks.
std::size_t readMasks(Bytes bytes, BmpLayout& layout) {
    const std::size_t headerEnd = kFileHeaderSize + layout.headerSize;
    if (!hasMasks(layout.compression)) {
        return headerEnd;
    }
    const bool inHeader = layout.headerSize >= kMasksInHeaderSize;
    const std::size_t first = kFileHeaderSize + kInfoHeaderSize;
    const std::size_t count = inHeader ? (layout.headerSize >= kAlphaInHeaderSize ? 4 : 3)
                                       : (layout.compression == kBmpAlphaBitFields ? 4 : 3);
    requireBytes(bytes, first + 4 * count);
    for (std::size_t i = 0; i < count; ++i) {
        layout.masks[i] = little32(bytes, first + 4 * i);
    }
    return inHeader ? headerEnd : first + 4 * count;
}

void readCoreHeader(Bytes bytes, BmpLayout& layout) {
    requireBytes(bytes, kFileHeaderSize + kCoreHeaderSize);
    layout.width = little16(bytes, 18);
    layout.height = little16(bytes, 20);
    layout.bitsPerPixel = little16(bytes, 24);
    layout.paletteEntryBytes = 3;
    layout.paletteOffset = kFileHeaderSize + kCoreHeaderSize;
}

void readShortOs2Header(Bytes bytes, BmpLayout& layout) {
    requireBytes(bytes, kFileHeaderSize + kShortOs2HeaderSize);
    layout.width = static_cast<std::int32_t>(little32(bytes, 18));
    layout.height = static_cast<std::int32_t>(little32(bytes, 22));
    layout.bitsPerPixel = little16(bytes, 28);
    layout.paletteOffset = kFileHeaderSize + kShortOs2HeaderSize;
}

std::uint32_t readInfoHeader(Bytes bytes, BmpLayout& layout) {
    requireBytes(bytes, kFileHeaderSize + kInfoHeaderSize);
    layout.width = static_cast<std::int32_t>(little32(bytes, 18));
    layout.height = static_cast<std::int32_t>(little32(bytes, 22));
    layout.bitsPerPixel = little16(bytes, 28);
    layout.compression = little32(bytes, 30);
    layout.paletteOffset = readMasks(bytes, layout);
    return little32(bytes, 46);
}

// Only the entries that lie between the headers and the pixels count: a writer may store
// fewer than the depth allows (OS/2 writers do, without saying so), and a damaged header may
// claim more than the file holds.
void countPalette(Bytes bytes, BmpLayout& layout, std::uint32_t coloursUsed) {
    if (layout.bitsPerPixel > 8) {
        return;
    }
    const std::uint32_t depthEntries = 1u << layout.bitsPerPixel;
    layout.paletteEntriesDeclared = coloursUsed == 0 ? depthEntries : coloursUsed;
    // Some writers count the palette out of the pixel offset and point it at the end of the
    // headers; the pixels then follow the whole palette, as other readers take them.
    const std::size_t paletteEnd =
        layout.paletteOffset + std::size_t{std::min(depthEntries, layout.paletteEntriesDeclared)} *
                                   layout.paletteEntryBytes;
    if (layout.pixelOffset == kFileHeaderSize + layout.headerSize && paletteEnd <= bytes.size()) {
        layout.pixelOffset = paletteEnd;
    }
    const std::size_t end = std::min(layout.pixelOffset, bytes.size());
    const std::size_t room =
        end > layout.paletteOffset ? (end - layout.paletteOffset) / layout.paletteEntryBytes : 0;
    layout.paletteEntries = static_cast<std::uint32_t>(
        std::min<std::size_t>({room, depthEntries, layout.paletteEntriesDeclared}));
}

bool widensToThirtyTwoBits(const BmpLayout& layout) {
    return layout.bitsPerPixel == 16 && hasMasks(layout.compression) && layout.masks[3] != 0;
}

// Where the reader looks for the pixels: right after the headers, masks and the palette it was
// told of. It does not follow the file's offset past a gap (a palette's pixels come out black)
// or past a palette that a bitmap of more than 8 bits carries for display on fewer colours.
std::size_t pixelsWhereReaderLooks(const BmpLayout& layout) {
    return layout.paletteOffset + std::size_t{layout.paletteEntries} * layout.paletteEntryBytes;
}

bool needsRestating(const BmpLayout& layout) {
    return layout.headerSize == kCoreHeaderSize || layout.headerSize == kShortOs2HeaderSize ||
           layout.compression == kBmpAlphaBitFields || widensToThirtyTwoBits(layout) ||
           layout.paletteEntries != layout.paletteEntriesDeclared ||
           layout.pixelOffset != layout.pixelOffsetStated ||
           layout.pixelOffset > pixelsWhereReaderLooks(layout);
}

// A Windows header for the restated file: 108 bytes where masks must be given (the alpha
// mask has no place in the 40-byte form), 40 bytes otherwise.
void putHeader(std::vector<std::uint8_t>& out, const BmpLayout& layout, std::uint32_t bits) {
    const bool withMasks = hasMasks(layout.compression);
    put32(out, withMasks ? kV4HeaderSize : kInfoHeaderSize);
    put32(out, static_cast<std::uint32_t>(layout.width));
    put32(out, static_cast<std::uint32_t>(layout.height));
    put16(out, 1);
    put16(out, bits);
    put32(out, withMasks ? kBmpBitFields : layout.compression);
    put32(out, 0);
    put32(out, 0);
    put32(out, 0);
    put32(out, layout.paletteEntries);
    put32(out, 0);
    if (withMasks) {
        for (const std::uint32_t mask : layout.masks) {
            put32(out, mask);
        }
        put32(out, kSrgbColourSpace);
        out.resize(out.size() + kV4HeaderSize - 60, 0); // end points and gamma, unused for sRGB
    }
}

void putPalette(std::vector<std::uint8_t>& out, const BmpLayout& layout, Bytes bytes) {
    for (std::uint32_t i = 0; i < layout.paletteEntries; ++i) {
        const std::size_t at = layout.paletteOffset + i * layout.paletteEntryBytes;
        out.insert(out.end(), {bytes[at], bytes[at + 1], bytes[at + 2], 0});
    }
}

// 16-bit pixels as 32-bit ones of the same value: the masks keep their meaning, and the
// reader honours an alpha mask only at 32 bits.
void putWidenedPixels(std::vector<std::uint8_t>& out, const BmpLayout& layout, Bytes bytes) {
    const auto width = static_cast<std::size_t>(layout.width);
    const std::size_t rowBytes = (width * 16 + 31) / 32 * 4;
    const auto rows = static_cast<std::size_t>(std::llabs(layout.height));
    out.reserve(out.size() + rows * width * 4);
    for (std::size_t y = 0; y < rows; ++y) {
        const std::size_t row = layout.pixelOffset + y * rowBytes;
        for (std::size_t x = 0; x < width; ++x) {
            put32(out, little16(bytes, row + 2 * x));
        }
    }
}

bool rowsArePlain(const BmpLayout& layout) {
    return layout.compression == kBmpUncompressed || hasMasks(layout.compression);
}

std::uint64_t plainRowBytes(const BmpLayout& layout) {
    return (static_cast<std::uint64_t>(std::llabs(layout.width)) * layout.bitsPerPixel + 31) / 32 *
           4;
}

// The bytes of padding that the last row of a complete uncompressed bitmap lacks at the end
// of the file; the reader reads whole rows only and would leave that row out.
std::size_t missingPadding(const BmpLayout& layout, Bytes bytes) {
    const std::uint64_t rowBytes = plainRowBytes(layout);
    const auto rows = static_cast<std::uint64_t>(std::llabs(layout.height));
    const std::uint64_t dataBytes = bytes.size() - layout.pixelOffset;
    if (!rowsArePlain(layout) || rowBytes == 0 || dataBytes / rowBytes >= rows) {
        return 0;
    }
    return static_cast<std::size_t>(rowBytes * rows - dataBytes);
}

} // namespace

BmpLayout readBmpLayout(Bytes bytes) {
    requireBytes(bytes, kFileHeaderSize + 4);
    if (bytes[0] != 'B' || bytes[1] != 'M') {
        invalid();
    }
    BmpLayout layout;
    layout.pixelOffset = layout.pixelOffsetStated = little32(bytes, 10);
    layout.headerSize = little32(bytes, kFileHeaderSize);
    // The reader allocates the header's size before it reads a field of it.
    requireBytes(bytes, kFileHeaderSize + std::uint64_t{layout.headerSize});
    std::uint32_t coloursUsed = 0;
    if (layout.headerSize == kCoreHeaderSize) {
        readCoreHeader(bytes, layout);
    } else if (layout.headerSize == kShortOs2HeaderSize) {
        readShortOs2Header(bytes, layout);
    } else if (layout.headerSize >= kInfoHeaderSize) {
        coloursUsed = readInfoHeader(bytes, layout);
    } else {
        invalid();
    }
    countPalette(bytes, layout, coloursUsed);
    return layout;
}

bool bmpDataFillsPicture(const BmpLayout& layout, Bytes bytes) {
    if (layout.pixelOffset > bytes.size()) {
        return false;
    }
    const std::uint64_t dataBytes = bytes.size() - layout.pixelOffset;
    const auto rows = static_cast<std::uint64_t>(std::llabs(layout.height));
    const auto columns = static_cast<std::uint64_t>(std::llabs(layout.width));
    if (layout.compression == kRunLength8 || layout.compression == kRunLength4) {
        // The reader allocates the whole picture before it reads the first run.
        return rows * columns <= std::max(kPixelsAlwaysAllowed, dataBytes * kMostPixelsPerRunByte);
    }
    if (!rowsArePlain(layout) || rows == 0) {
        return true; // embedded data carries no size promise
    }
    // Every pixel must be there; the last row's padding need not (Pillow's mmap_error.bmp
    // lacks its last byte, which is padding).
    const std::uint64_t rowBytes = plainRowBytes(layout);
    const std::uint64_t lastRowBytes = (columns * layout.bitsPerPixel + 7) / 8;
    // Divided rather than multiplied: a damaged header's product can exceed 64 bits.
    return rowBytes == 0 ||
           (dataBytes >= lastRowBytes && (dataBytes - lastRowBytes) / rowBytes >= rows - 1);
}

std::optional<std::vector<std::uint8_t>> bmpRestatedForReader(const BmpLayout& layout,
                                                              Bytes bytes) {
    const std::size_t padding = missingPadding(layout, bytes);
    if (!needsRestating(layout) && padding == 0) {
        return std::nullopt;
    }
    const bool widen = widensToThirtyTwoBits(layout);
    std::vector<std::uint8_t> out{'B', 'M'};
    out.resize(kFileHeaderSize, 0);
    putHeader(out, layout, widen ? 32 : layout.bitsPerPixel);
    putPalette(out, layout, bytes);
    const auto pixelOffset = static_cast<std::uint32_t>(out.size());
    if (widen) {
        putWidenedPixels(out, layout, bytes);
    } else {
        out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(layout.pixelOffset),
                   bytes.end());
        out.resize(out.size() + padding, 0);
    }
    const auto fileSize = static_cast<std::uint32_t>(std::min<std::size_t>(out.size(), 0xffffffff));
    for (int i = 0; i < 4; ++i) {
        out[2 + i] = static_cast<std::uint8_t>(fileSize >> (8 * i));
        out[10 + i] = static_cast<std::uint8_t>(pixelOffset >> (8 * i));
    }
    return out;
}

} // namespace skalora::imageio::detail
