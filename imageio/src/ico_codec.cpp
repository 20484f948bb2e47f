// Icons through Qt's icon reader, which sizes its pictures from the headers inside the file
// without this module's limit. The directory is therefore checked first: every picture must
// lie inside the file, and none may claim a size beyond the limit.
#include "codecs.h"
#include "messages.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace skalora::imageio::detail {
namespace {

constexpr std::size_t kDirectoryHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// A picture inside an icon is either a PNG file or a bitmap without its file header, whose
// height counts the colour rows and the mask rows together.
void checkEmbeddedSize(Bytes picture) {
    if (picture.size() >= 24 &&
        std::equal(std::begin(kPngSignature), std::end(kPngSignature), picture.begin())) {
        checkPictureSize(big32(picture, 16), big32(picture, 20), kInvalidIcon);
    } else if (picture.size() >= 12) {
        const auto width = static_cast<std::int32_t>(little32(picture, 4));
        const auto height = static_cast<std::int32_t>(little32(picture, 8));
        checkPictureSize(std::llabs(width), std::llabs(height) / 2, kInvalidIcon);
    } else {
        throw PictureError(kInvalidIcon);
    }
}

void checkDirectory(Bytes bytes) {
    if (bytes.size() < kDirectoryHeaderSize || little16(bytes, 0) != 0 ||
        (little16(bytes, 2) != 1 && little16(bytes, 2) != 2)) {
        throw PictureError(kInvalidIcon);
    }
    const std::size_t count = little16(bytes, 4);
    if (count == 0 || bytes.size() < kDirectoryHeaderSize + count * kEntrySize) {
        throw PictureError(kInvalidIcon);
    }
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = kDirectoryHeaderSize + i * kEntrySize;
        const std::uint64_t size = little32(bytes, entry + 8);
        const std::uint64_t offset = little32(bytes, entry + 12);
        if (offset + size > bytes.size()) {
            throw PictureError(kInvalidIcon);
        }
        checkEmbeddedSize(bytes.subspan(offset, size));
    }
}

} // namespace

Picture decodeIco(Bytes bytes) {
    checkDirectory(bytes);
    return decodeWithQt(bytes, "ico", kInvalidIcon);
}

PictureSize icoSize(Bytes bytes) {
    checkDirectory(bytes);
    return sizeWithQt(bytes, "ico", kInvalidIcon);
}

} // namespace skalora::imageio::detail
