#include "wmf_bitmaps.h"

#include <algorithm>

namespace skalora::imageio::detail {
namespace {

constexpr std::uint16_t kBitBlt = 0x0922;
constexpr std::uint16_t kStretchBlt = 0x0B23;
constexpr std::uint16_t kDibBitBlt = 0x0940;
constexpr std::uint16_t kDibStretchBlt = 0x0B41;
constexpr std::size_t kRecordHeaderSize = 6;
constexpr std::size_t kMetaHeaderSize = 18;
constexpr std::size_t kBitmap16HeaderSize = 10;
constexpr std::size_t kInfoHeaderSize = 40;

void set32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The parameters before the bitmap, in 16-bit words: the raster operation (two words) and
// the source and destination positions and sizes. Without a bitmap the records are of a fixed
// size with one word more, and are left alone.
std::size_t parameterWords(std::uint16_t function) {
    return function == kBitBlt ? 8 : 10;
}

struct DeviceBitmap {
    std::size_t bits = 0; // where the rows start, the top row first
    std::uint32_t width = 0, height = 0, rowBytes = 0, bitsPerPixel = 0;
};

// The bitmap of a record that may be restated: one plane of 1, 24 or 32 bits, all its rows
// inside the record.
std::optional<DeviceBitmap> restatableBitmap(Bytes record, std::uint16_t function) {
    const std::size_t at = kRecordHeaderSize + 2 * parameterWords(function);
    if (record.size() < at + kBitmap16HeaderSize) {
        return std::nullopt;
    }
    DeviceBitmap bitmap;
    const auto width = static_cast<std::int16_t>(little16(record, at + 2));
    const auto height = static_cast<std::int16_t>(little16(record, at + 4));
    bitmap.rowBytes = little16(record, at + 6);
    const std::uint8_t planes = record[at + 8];
    bitmap.bitsPerPixel = record[at + 9];
    bitmap.bits = at + kBitmap16HeaderSize;
    if (width <= 0 || height <= 0 || planes != 1 ||
        (bitmap.bitsPerPixel != 1 && bitmap.bitsPerPixel != 24 && bitmap.bitsPerPixel != 32)) {
        return std::nullopt;
    }
    bitmap.width = static_cast<std::uint32_t>(width);
    bitmap.height = static_cast<std::uint32_t>(height);
    const std::uint64_t usedRowBytes = (std::uint64_t{bitmap.width} * bitmap.bitsPerPixel + 7) / 8;
    if (bitmap.rowBytes < usedRowBytes ||
        std::uint64_t{bitmap.rowBytes} * bitmap.height > record.size() - bitmap.bits) {
        return std::nullopt;
    }
    return bitmap;
}

// One row of the DIB: the device's 32-bit pixels lose their fourth byte, which is padding
// there and which libwmf would take for alpha.
void appendRow(std::vector<std::uint8_t>& out, const std::uint8_t* row, const DeviceBitmap& bitmap,
               std::uint32_t dibRowBytes) {
    const std::size_t start = out.size();
    if (bitmap.bitsPerPixel == 32) {
        for (std::uint32_t x = 0; x < bitmap.width; ++x) {
            out.insert(out.end(), row + 4 * x, row + 4 * x + 3);
        }
    } else {
        out.insert(out.end(), row, row + std::min(bitmap.rowBytes, dibRowBytes));
    }
    out.resize(start + dibRowBytes, 0);
}

// The record in its later form: the same parameters, then a DIB of the bitmap with its rows
// bottom-up and padded to four bytes. One bit is black for 0 and white for 1, as a monochrome
// bitmap lands on a page in the default colours.
void appendRestated(std::vector<std::uint8_t>& out, Bytes record, std::uint16_t function,
                    const DeviceBitmap& bitmap) {
    const std::uint32_t dibBits = bitmap.bitsPerPixel == 32 ? 24 : bitmap.bitsPerPixel;
    const std::uint32_t dibRowBytes = (bitmap.width * dibBits + 31) / 32 * 4;
    const std::uint32_t paletteBytes = bitmap.bitsPerPixel == 1 ? 8 : 0;
    const std::size_t parameters = 2 * parameterWords(function);
    const std::uint64_t size = kRecordHeaderSize + parameters + kInfoHeaderSize + paletteBytes +
                               std::uint64_t{dibRowBytes} * bitmap.height;
    put32(out, static_cast<std::uint32_t>(size / 2));
    put16(out, function == kBitBlt ? kDibBitBlt : kDibStretchBlt);
    out.insert(out.end(), record.begin() + kRecordHeaderSize,
               record.begin() + static_cast<std::ptrdiff_t>(kRecordHeaderSize + parameters));
    for (const std::uint32_t field :
         {std::uint32_t{kInfoHeaderSize}, bitmap.width, bitmap.height}) {
        put32(out, field);
    }
    put16(out, 1);
    put16(out, dibBits);
    // libwmf counts no palette entries of a 1-bit DIB unless they are given.
    const std::uint32_t paletteEntries = paletteBytes / 4;
    for (const std::uint32_t field :
         {0u, dibRowBytes * bitmap.height, 0u, 0u, paletteEntries, 0u}) {
        put32(out, field);
    }
    if (paletteBytes != 0) {
        out.insert(out.end(), {0, 0, 0, 0, 255, 255, 255, 0});
    }
    for (std::uint32_t y = bitmap.height; y-- > 0;) {
        appendRow(out, record.data() + bitmap.bits + std::size_t{y} * bitmap.rowBytes, bitmap,
                  dibRowBytes);
    }
}

} // namespace

std::optional<std::vector<std::uint8_t>> wmfWithDeviceBitmapsRestated(Bytes bytes,
                                                                      std::size_t headerStart) {
    const std::size_t recordsStart = headerStart + kMetaHeaderSize;
    if (bytes.size() < recordsStart) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> out(bytes.begin(),
                                  bytes.begin() + static_cast<std::ptrdiff_t>(recordsStart));
    bool restated = false;
    std::uint64_t largestRecordWords = 0;
    std::size_t at = recordsStart;
    while (at + kRecordHeaderSize <= bytes.size()) {
        const std::uint64_t size = std::uint64_t{little32(bytes, at)} * 2;
        if (size < kRecordHeaderSize || size > bytes.size() - at) {
            break;
        }
        const Bytes record = bytes.subspan(at, size);
        const std::uint16_t function = little16(record, 4);
        const std::size_t before = out.size();
        const auto bitmap = function == kBitBlt || function == kStretchBlt
                                ? restatableBitmap(record, function)
                                : std::nullopt;
        if (bitmap) {
            appendRestated(out, record, function, *bitmap);
            restated = true;
        } else {
            out.insert(out.end(), record.begin(), record.end());
        }
        largestRecordWords = std::max<std::uint64_t>(largestRecordWords, (out.size() - before) / 2);
        at += size;
    }
    if (!restated || out.size() / 2 > 0xffffffffu) {
        return std::nullopt;
    }
    out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
    set32(out, headerStart + 6, static_cast<std::uint32_t>((out.size() - headerStart) / 2));
    set32(out, headerStart + 12,
          static_cast<std::uint32_t>(
              std::max<std::uint64_t>(largestRecordWords, little32(bytes, headerStart + 12))));
    return out;
}

} // namespace skalora::imageio::detail
