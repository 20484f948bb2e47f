#include "orientation.h"

#include <algorithm>
#include <cstring>
#include <utility>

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

// Where the displayed pixel x, y of a picture `width` x `height` as stored comes from.
std::pair<int, int> source(Orientation orientation, int x, int y, int width, int height) {
    switch (orientation) {
    case 2: // mirrored left to right
        return {width - 1 - x, y};
    case 3: // turned half round
        return {width - 1 - x, height - 1 - y};
    case 4: // mirrored top to bottom
        return {x, height - 1 - y};
    case 5: // mirrored along the diagonal from the top left
        return {y, x};
    case 6: // needs a quarter turn clockwise
        return {y, height - 1 - x};
    case 7: // mirrored along the diagonal from the top right
        return {width - 1 - y, height - 1 - x};
    case 8: // needs a quarter turn anticlockwise
        return {width - 1 - y, x};
    default:
        return {x, y};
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
    const auto* in = reinterpret_cast<const std::uint8_t*>(stored.rgba.data());
    std::uint8_t* out = upright.rgba.data();
    for (int y = 0; y < upright.height; ++y) {
        for (int x = 0; x < upright.width; ++x, out += 4) {
            const auto [sx, sy] = source(orientation, x, y, stored.width, stored.height);
            std::memcpy(out, in + (static_cast<std::size_t>(sy) * stored.width + sx) * 4, 4);
        }
    }
    return upright;
}

} // namespace skalora::imageio::detail
