// BMP, read here rather than through Qt's reader: Qt shifts colour fields instead of scaling
// them (16-bit white came out 248), gives fields wider than 8 bits as black, garbles OS/2
// bitmaps with a short palette, refuses the 16-byte OS/2 header, and leaves the pixels that a
// damaged run-length bitmap never reaches uninitialised.
//
// What is read: the Windows headers of 40 to 124 bytes and both OS/2 headers (12 and 16 to
// 64 bytes); palettes of 1, 2, 4 and 8 bits, with fewer entries than the depth allows where
// the header or the room before the pixels says so; 16, 24 and 32 bits, plain or with bit
// fields of any width; RLE4 and RLE8. An uncompressed bitmap must hold every row its header
// promises. A run-length bitmap must end with its end mark or its last row; the pixels its
// jumps and early line ends pass over are transparent black, as browsers and gdk-pixbuf
// show them.
#include "codecs.h"
#include "messages.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <optional>

namespace skalora::imageio::detail {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kOs2CoreHeaderSize = 12;
constexpr std::uint32_t kWindowsHeaderSize = 40;
constexpr std::uint32_t kOs2FullHeaderSize = 64;

enum Compression : std::uint32_t {
    kUncompressed = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitFields = 3,
    kAlphaBitFields = 6,
};

struct Rgba8 {
    std::uint8_t r, g, b, a;
};

[[noreturn]] void invalid() {
    throw PictureError(kInvalidBitmap);
}

// One colour field of a 16- or 32-bit pixel, scaled to 0..255 by its own maximum, so that
// a field of all ones is 255 whatever its width.
struct Field {
    std::uint32_t mask = 0;
    int shift = 0;
    std::uint64_t maximum = 0;

    static Field of(std::uint32_t mask) {
        Field field;
        if (mask == 0) {
            return field;
        }
        field.mask = mask;
        field.shift = std::countr_zero(mask);
        field.maximum = mask >> field.shift;
        if ((field.maximum & (field.maximum + 1)) != 0) {
            invalid(); // the bits of a field must lie side by side
        }
        return field;
    }
    std::uint8_t scale(std::uint32_t pixel, std::uint8_t absent) const {
        if (mask == 0) {
            return absent;
        }
        const std::uint64_t value = (pixel & mask) >> shift;
        return static_cast<std::uint8_t>((value * 255 + maximum / 2) / maximum);
    }
};

struct Header {
    std::int64_t width = 0;
    std::int64_t height = 0; // rows, whatever their order
    bool topDown = false;
    unsigned bitsPerPixel = 0;
    std::uint32_t compression = kUncompressed;
    std::uint64_t pixelOffset = 0;
    std::vector<Rgba8> palette;
    std::array<Field, 4> fields{}; // red, green, blue, alpha
};

void readPalette(Bytes bytes, Header& header, std::uint64_t start, unsigned entrySize,
                 std::uint32_t entriesUsed) {
    if (header.bitsPerPixel > 8) {
        return;
    }
    const std::uint64_t full = std::uint64_t{1} << header.bitsPerPixel;
    std::uint64_t count = entriesUsed != 0 ? std::min<std::uint64_t>(entriesUsed, full) : full;
    // Older writers, OS/2 ones in particular, store fewer entries than the depth allows
    // and say so only by where the pixels begin.
    if (header.pixelOffset >= start) {
        count = std::min(count, (header.pixelOffset - start) / entrySize);
    }
    if (start + count * entrySize > bytes.size()) {
        invalid();
    }
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t at = start + i * entrySize;
        header.palette.push_back({bytes[at + 2], bytes[at + 1], bytes[at], 255});
    }
}

// The standard fields where the header names none.
void defaultFields(Header& header) {
    if (header.bitsPerPixel == 16) {
        header.fields = {Field::of(0x7c00), Field::of(0x03e0), Field::of(0x001f), Field{}};
    } else {
        header.fields = {Field::of(0xff0000), Field::of(0x00ff00), Field::of(0x0000ff), Field{}};
    }
}

Header readHeader(Bytes bytes) {
    if (bytes.size() < kFileHeaderSize + 4 || bytes[0] != 'B' || bytes[1] != 'M') {
        invalid();
    }
    Header header;
    header.pixelOffset = little32(bytes, 10);
    const std::uint32_t size = little32(bytes, kFileHeaderSize);
    const std::size_t info = kFileHeaderSize;
    if (size < kOs2CoreHeaderSize || bytes.size() < info + std::min<std::uint32_t>(size, 40)) {
        invalid();
    }
    std::uint32_t entriesUsed = 0;
    if (size == kOs2CoreHeaderSize) {
        header.width = little16(bytes, info + 4);
        header.height = little16(bytes, info + 6);
        header.bitsPerPixel = little16(bytes, info + 10);
    } else if (size >= 16) {
        header.width = static_cast<std::int32_t>(little32(bytes, info + 4));
        const auto height = static_cast<std::int32_t>(little32(bytes, info + 8));
        header.height = std::llabs(height);
        header.topDown = height < 0;
        header.bitsPerPixel = little16(bytes, info + 14);
        if (size >= 20) {
            header.compression = little32(bytes, info + 16);
        }
        if (size >= 36) {
            entriesUsed = little32(bytes, info + 32);
        }
    } else {
        invalid();
    }
    // OS/2's full header numbers its compressions differently: 3 is Huffman coding and 4
    // run-length coded 24 bits, neither of which other readers take.
    if (size == kOs2FullHeaderSize && header.compression >= kBitFields) {
        invalid();
    }
    const unsigned bits = header.bitsPerPixel;
    const bool paletted = bits == 1 || bits == 2 || bits == 4 || bits == 8;
    const bool direct = bits == 16 || bits == 24 || bits == 32;
    switch (header.compression) {
    case kUncompressed:
        if (!paletted && !direct) {
            invalid();
        }
        break;
    case kRle8:
    case kRle4:
        if (bits != (header.compression == kRle8 ? 8u : 4u)) {
            invalid();
        }
        break;
    case kBitFields:
    case kAlphaBitFields:
        if (bits != 16 && bits != 32) {
            invalid();
        }
        break;
    default:
        invalid();
    }
    checkPictureSize(header.width, header.height, kInvalidBitmap);

    std::uint64_t afterHeader = info + size;
    if (header.compression == kBitFields || header.compression == kAlphaBitFields) {
        // The masks follow a 40-byte header and are part of every longer one.
        const std::size_t masks = info + kWindowsHeaderSize;
        unsigned count = header.compression == kAlphaBitFields ? 4 : 3;
        if (size < kWindowsHeaderSize + 12) {
            afterHeader = masks + 4 * count;
        } else if (size >= kWindowsHeaderSize + 16) {
            count = 4;
        }
        if (masks + 4 * count > bytes.size()) {
            invalid();
        }
        for (unsigned i = 0; i < count; ++i) {
            header.fields[i] = Field::of(little32(bytes, masks + 4 * i));
        }
    } else if (direct) {
        defaultFields(header);
    }
    readPalette(bytes, header, afterHeader, size == kOs2CoreHeaderSize ? 3 : 4, entriesUsed);
    if (paletted && header.palette.empty()) {
        invalid();
    }
    if (header.pixelOffset < afterHeader || header.pixelOffset > bytes.size()) {
        invalid();
    }
    return header;
}

std::uint8_t* rowStart(Picture& picture, const Header& header, std::int64_t storedRow) {
    const std::int64_t y = header.topDown ? storedRow : header.height - 1 - storedRow;
    return picture.rgba.data() + static_cast<std::size_t>(y) * picture.width * 4;
}

void putIndex(std::uint8_t* out, const Header& header, unsigned index) {
    // An index beyond the palette is black, as in other readers.
    const Rgba8 colour =
        index < header.palette.size() ? header.palette[index] : Rgba8{0, 0, 0, 255};
    out[0] = colour.r;
    out[1] = colour.g;
    out[2] = colour.b;
    out[3] = colour.a;
}

void decodeUncompressed(Bytes bytes, const Header& header, Picture& picture) {
    const unsigned bits = header.bitsPerPixel;
    const std::uint64_t rowBytes = (static_cast<std::uint64_t>(header.width) * bits + 31) / 32 * 4;
    // Divided rather than multiplied: a damaged header's product can exceed 64 bits.
    if ((bytes.size() - header.pixelOffset) / rowBytes <
        static_cast<std::uint64_t>(header.height)) {
        invalid();
    }
    const bool alpha = header.fields[3].mask != 0;
    for (std::int64_t row = 0; row < header.height; ++row) {
        const std::uint8_t* in = bytes.data() + header.pixelOffset + row * rowBytes;
        std::uint8_t* out = rowStart(picture, header, row);
        for (std::int64_t x = 0; x < header.width; ++x, out += 4) {
            if (bits <= 8) {
                const std::uint64_t bit = static_cast<std::uint64_t>(x) * bits;
                const unsigned index = (in[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                putIndex(out, header, index);
                continue;
            }
            std::uint32_t pixel = 0;
            if (bits == 16) {
                pixel = static_cast<std::uint32_t>(in[x * 2] | in[x * 2 + 1] << 8);
            } else if (bits == 24) {
                pixel = std::uint32_t{in[x * 3]} | std::uint32_t{in[x * 3 + 1]} << 8 |
                        std::uint32_t{in[x * 3 + 2]} << 16;
            } else {
                pixel = std::uint32_t{in[x * 4]} | std::uint32_t{in[x * 4 + 1]} << 8 |
                        std::uint32_t{in[x * 4 + 2]} << 16 | std::uint32_t{in[x * 4 + 3]} << 24;
            }
            out[0] = header.fields[0].scale(pixel, 0);
            out[1] = header.fields[1].scale(pixel, 0);
            out[2] = header.fields[2].scale(pixel, 0);
            out[3] = alpha ? header.fields[3].scale(pixel, 255) : 255;
        }
    }
}

// Run-length coding: pairs of a count and a value, or an escape (a zero count) followed by
// end of line (0), end of bitmap (1), a jump right and down (2, dx, dy) or a literal run of
// n pixels padded to an even number of bytes (n >= 3).
void decodeRunLength(Bytes bytes, const Header& header, Picture& picture) {
    const bool fourBits = header.compression == kRle4;
    std::size_t at = header.pixelOffset;
    std::int64_t x = 0;
    std::int64_t row = 0;
    auto next = [&]() -> unsigned {
        if (at >= bytes.size()) {
            invalid(); // the data ends before the bitmap does
        }
        return bytes[at++];
    };
    auto put = [&](unsigned index) {
        if (x < header.width) {
            putIndex(rowStart(picture, header, row) + x * 4, header, index);
        }
        ++x;
    };
    while (row < header.height) {
        const unsigned count = next();
        const unsigned value = next();
        if (count > 0) {
            for (unsigned i = 0; i < count; ++i) {
                put(fourBits ? (i % 2 == 0 ? value >> 4 : value & 15) : value);
            }
        } else if (value == 0) {
            x = 0;
            ++row;
        } else if (value == 1) {
            return;
        } else if (value == 2) {
            x += next();
            row += next();
        } else {
            const unsigned literalBytes = fourBits ? (value + 1) / 2 : value;
            for (unsigned i = 0; i < value; ++i) {
                if (fourBits) {
                    const unsigned byte = i % 2 == 0 ? next() : bytes[at - 1];
                    put(i % 2 == 0 ? byte >> 4 : byte & 15);
                } else {
                    put(next());
                }
            }
            if (literalBytes % 2 != 0) {
                next();
            }
        }
    }
}

} // namespace

Picture decodeBmp(Bytes bytes) {
    const Header header = readHeader(bytes);
    Picture picture =
        allocatePicture(static_cast<int>(header.width), static_cast<int>(header.height));
    if (header.compression == kRle8 || header.compression == kRle4) {
        decodeRunLength(bytes, header, picture); // what it passes over stays 0, 0, 0, 0
    } else {
        decodeUncompressed(bytes, header, picture);
    }
    return picture;
}

PictureSize bmpSize(Bytes bytes) {
    const Header header = readHeader(bytes);
    if (header.compression != kRle8 && header.compression != kRle4) {
        const std::uint64_t rowBytes =
            (static_cast<std::uint64_t>(header.width) * header.bitsPerPixel + 31) / 32 * 4;
        if ((bytes.size() - header.pixelOffset) / rowBytes <
            static_cast<std::uint64_t>(header.height)) {
            invalid();
        }
    }
    return {static_cast<int>(header.width), static_cast<int>(header.height)};
}

} // namespace skalora::imageio::detail
