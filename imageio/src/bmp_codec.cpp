// BMP through Qt's reader, which fills rows missing from a cut-off file with black instead of
// failing. The file is therefore measured against what its header promises first.
#include "codecs.h"
#include "messages.h"

#include <cstdint>
#include <cstdlib>

namespace skalora::imageio::detail {
namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kUncompressed = 0;
constexpr std::uint32_t kBitFields = 3;
constexpr std::uint32_t kAlphaBitFields = 6;

// False when an uncompressed bitmap holds fewer bytes of pixels than its header promises.
// Compressed bitmaps carry no such promise and are left to the reader.
bool pixelDataComplete(Bytes bytes) {
    if (bytes.size() < kFileHeaderSize + 4 || bytes[0] != 'B' || bytes[1] != 'M') {
        return false;
    }
    const std::uint64_t pixelOffset = little32(bytes, 10);
    const std::uint32_t headerSize = little32(bytes, kFileHeaderSize);
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::uint32_t bitsPerPixel = 0;
    std::uint32_t compression = kUncompressed;
    if (headerSize == kCoreHeaderSize && bytes.size() >= kFileHeaderSize + kCoreHeaderSize) {
        width = little16(bytes, 18);
        height = little16(bytes, 20);
        bitsPerPixel = little16(bytes, 24);
    } else if (headerSize >= 40 && bytes.size() >= kFileHeaderSize + 40) {
        width = static_cast<std::int32_t>(little32(bytes, 18));
        height = std::llabs(static_cast<std::int32_t>(little32(bytes, 22)));
        bitsPerPixel = little16(bytes, 28);
        compression = little32(bytes, 30);
    } else {
        return false;
    }
    if (compression != kUncompressed && compression != kBitFields &&
        compression != kAlphaBitFields) {
        return true;
    }
    const std::uint64_t rowBytes =
        (static_cast<std::uint64_t>(std::llabs(width)) * bitsPerPixel + 31) / 32 * 4;
    if (pixelOffset > bytes.size()) {
        return false;
    }
    // Divided rather than multiplied: a damaged header's product can exceed 64 bits.
    return rowBytes == 0 ||
           (bytes.size() - pixelOffset) / rowBytes >= static_cast<std::uint64_t>(height);
}

} // namespace

Picture decodeBmp(Bytes bytes) {
    if (!pixelDataComplete(bytes)) {
        throw PictureError(kInvalidBitmap);
    }
    return decodeWithQt(bytes, "bmp", kInvalidBitmap, 0);
}

PictureSize bmpSize(Bytes bytes) {
    if (!pixelDataComplete(bytes)) {
        throw PictureError(kInvalidBitmap);
    }
    return sizeWithQt(bytes, "bmp", kInvalidBitmap);
}

} // namespace skalora::imageio::detail
