// Icons: bitmap pictures through Qt's icon reader, which sizes its pictures from the headers
// inside the file without this module's limit, PNG pictures through this module's PNG reader.
// The directory is checked first: every picture must lie inside the file, and none may claim
// a size beyond the limit.
#include "codecs.h"
#include "messages.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>

namespace skalora::imageio::detail {
namespace {

constexpr std::size_t kDirectoryHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// A picture inside an icon is either a PNG file or a bitmap without its file header, whose
// height counts the colour rows and the mask rows together.
struct Entry {
    int index = 0;
    Bytes bytes;
    bool png = false;
    std::int64_t width = 0;
    std::int64_t height = 0;
    unsigned bitsPerPixel = 0;
    std::int64_t area() const { return width * height; }
};

unsigned pngBitsPerPixel(std::uint8_t bitDepth, std::uint8_t colourType) {
    constexpr unsigned channels[] = {1, 0, 3, 1, 2, 0, 4};
    return colourType < std::size(channels) ? bitDepth * channels[colourType] : 0;
}

Entry checkEmbeddedSize(Bytes picture) {
    if (picture.size() >= 26 &&
        std::equal(std::begin(kPngSignature), std::end(kPngSignature), picture.begin())) {
        const std::int64_t width = big32(picture, 16);
        const std::int64_t height = big32(picture, 20);
        checkPictureSize(width, height, kInvalidIcon);
        return {0, picture, true, width, height, pngBitsPerPixel(picture[24], picture[25])};
    }
    if (picture.size() >= 16) {
        const std::int64_t width = std::llabs(static_cast<std::int32_t>(little32(picture, 4)));
        const std::int64_t height = std::llabs(static_cast<std::int32_t>(little32(picture, 8))) / 2;
        checkPictureSize(width, height, kInvalidIcon);
        return {0, picture, false, width, height, little16(picture, 14)};
    }
    throw PictureError(kInvalidIcon);
}

// Checks every entry and returns the one to enlarge: the largest picture, and of several
// equally large the deepest (a 32-bit picture rather than its 16-colour sibling), the first
// of equals. Its size is the one its own header states, which is what Qt's reader gives;
// the directory's sizes are bytes that cannot say 256 or more.
Entry checkDirectory(Bytes bytes) {
    if (bytes.size() < kDirectoryHeaderSize || little16(bytes, 0) != 0 ||
        (little16(bytes, 2) != 1 && little16(bytes, 2) != 2)) {
        throw PictureError(kInvalidIcon);
    }
    const std::size_t count = little16(bytes, 4);
    if (count == 0 || bytes.size() < kDirectoryHeaderSize + count * kEntrySize) {
        throw PictureError(kInvalidIcon);
    }
    Entry best;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = kDirectoryHeaderSize + i * kEntrySize;
        const std::uint64_t size = little32(bytes, entry + 8);
        const std::uint64_t offset = little32(bytes, entry + 12);
        if (offset + size > bytes.size()) {
            throw PictureError(kInvalidIcon);
        }
        Entry candidate = checkEmbeddedSize(bytes.subspan(offset, size));
        candidate.index = static_cast<int>(i);
        if (i == 0 || candidate.area() > best.area() ||
            (candidate.area() == best.area() && candidate.bitsPerPixel > best.bitsPerPixel)) {
            best = candidate;
        }
    }
    return best;
}

} // namespace

Picture decodeIco(Bytes bytes) {
    const Entry entry = checkDirectory(bytes);
    if (!entry.png) {
        return decodeWithQt(bytes, "ico", kInvalidIcon, entry.index);
    }
    // A PNG picture goes to this module's own PNG reader: through Qt's, libpng's warnings and
    // errors about a damaged one were printed before the icon's message.
    try {
        return decodePng(entry.bytes);
    } catch (const PictureError&) {
        throw PictureError(kInvalidIcon);
    }
}

PictureSize icoSize(Bytes bytes) {
    const Entry entry = checkDirectory(bytes);
    return {static_cast<int>(entry.width), static_cast<int>(entry.height)};
}

} // namespace skalora::imageio::detail
