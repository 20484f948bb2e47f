#include "orientation.h"

#include <algorithm>
#include <cstring>

namespace skalora::imageio::detail {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kShortType = 3;

class ExifReader {
public:
    explicit ExifReader(Bytes bytes) : bytes_(bytes) {}
    bool bigEndian = false;
    bool has(std::size_t at, std::size_t count) const {
        return at <= bytes_.size() && count <= bytes_.size() - at;
    }
    std::uint16_t u16(std::size_t at) const {
        return bigEndian ? static_cast<std::uint16_t>(bytes_[at] << 8 | bytes_[at + 1])
                         : little16(bytes_, at);
    }
    std::uint32_t u32(std::size_t at) const {
        return bigEndian ? big32(bytes_, at) : little32(bytes_, at);
    }

private:
    Bytes bytes_;
};

bool quarterTurn(Orientation orientation) {
    return orientation >= 5 && orientation <= 8;
}

// Where the upright picture's pixel x, y lies in the stored one, as an origin and the steps
// (in pixels of the stored picture) for one pixel right and one row down.
struct Walk {
    std::ptrdiff_t origin, right, down;
};

Walk walkFor(Orientation orientation, std::ptrdiff_t width, std::ptrdiff_t height) {
    const std::ptrdiff_t last = width - 1;
    const std::ptrdiff_t bottom = (height - 1) * width;
    switch (orientation) {
    case 2: // mirrored left to right
        return {last, -1, width};
    case 3: // turned half round
        return {bottom + last, -1, -width};
    case 4: // mirrored top to bottom
        return {bottom, 1, -width};
    case 5: // mirrored along the diagonal from the top left
        return {0, width, 1};
    case 6: // needs a quarter turn clockwise
        return {bottom, -width, 1};
    case 7: // mirrored along the diagonal from the top right
        return {bottom + last, -width, -1};
    case 8: // needs a quarter turn anticlockwise
        return {last, width, -1};
    default:
        return {0, 1, width};
    }
}

} // namespace

Orientation exifOrientation(Bytes exif) {
    constexpr std::uint8_t kPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (exif.size() >= 6 && std::equal(std::begin(kPrefix), std::end(kPrefix), exif.begin())) {
        exif = exif.subspan(6);
    }
    ExifReader reader(exif);
    if (!reader.has(0, 8) || exif[0] != exif[1] || (exif[0] != 'I' && exif[0] != 'M')) {
        return kAsStored;
    }
    reader.bigEndian = exif[0] == 'M';
    if (reader.u16(2) != 42) {
        return kAsStored;
    }
    const std::size_t directory = reader.u32(4);
    if (!reader.has(directory, 2)) {
        return kAsStored;
    }
    const std::size_t count = reader.u16(directory);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t entry = directory + 2 + i * 12;
        if (!reader.has(entry, 12)) {
            break;
        }
        if (reader.u16(entry) == kOrientationTag && reader.u16(entry + 2) == kShortType) {
            const Orientation value = reader.u16(entry + 8);
            return value >= 1 && value <= 8 ? value : kAsStored;
        }
    }
    return kAsStored;
}

PictureSize orientedSize(PictureSize stored, Orientation orientation) {
    return quarterTurn(orientation) ? PictureSize{stored.height, stored.width} : stored;
}

Picture orient(Picture stored, Orientation orientation) {
    if (orientation < 2 || orientation > 8) {
        return stored;
    }
    const PictureSize size = orientedSize({stored.width, stored.height}, orientation);
    Picture upright;
    upright.width = size.width;
    upright.height = size.height;
    upright.rgba.resize(stored.rgba.size());
    // Tile by tile, so that the quarter turns read the stored rows from the cache.
    constexpr int kTile = 64;
    const Walk walk = walkFor(orientation, stored.width, stored.height);
    const std::uint8_t* in = stored.rgba.data();
    std::uint8_t* out = upright.rgba.data();
    for (int top = 0; top < upright.height; top += kTile) {
        for (int left = 0; left < upright.width; left += kTile) {
            const int right = std::min(left + kTile, upright.width);
            for (int y = top; y < std::min(top + kTile, upright.height); ++y) {
                std::ptrdiff_t from = walk.origin + y * walk.down + left * walk.right;
                std::uint8_t* to = out + (static_cast<std::size_t>(y) * upright.width + left) * 4;
                for (int x = left; x < right; ++x, to += 4, from += walk.right) {
                    std::memcpy(to, in + from * 4, 4);
                }
            }
        }
    }
    return upright;
}

} // namespace skalora::imageio::detail
