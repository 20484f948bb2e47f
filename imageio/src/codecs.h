// What the format readers share: the bytes they read from, the size check every reader makes
// before it allocates, and one entry point per format.
#pragma once

#include "skalora/imageio.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace skalora::imageio::detail {

using Bytes = std::span<const std::uint8_t>;

// Fixed-width fields of a file header; the caller has checked that they lie inside `bytes`.
inline std::uint16_t little16(Bytes bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}
inline std::uint32_t little32(Bytes bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}
// The same fields written, for headers and records a reader restates.
inline void put16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}
inline void put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    put16(out, value & 0xffff);
    put16(out, value >> 16);
}
inline std::uint32_t big32(Bytes bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 |
           std::uint32_t{bytes[at + 2]} << 8 | std::uint32_t{bytes[at + 3]};
}

// The longest side any reader accepts: a quarter of a gigabyte of pixels, as long as a side
// could be when the byte limit was a fixed 1 GiB. The byte limit now follows the memory,
// but a header claiming a single row of two billion pixels is still damage, never a picture
// to spend half the machine's memory on.
constexpr std::int64_t maxPictureSide = std::int64_t{1} << 28;

// Refuses sizes that are empty, negative or beyond the pixel-byte limit, so no reader
// allocates for a size that a damaged header merely claims. `invalidMessage` is the
// format's own message for a size that cannot be a picture at all.
void checkPictureSize(std::int64_t width, std::int64_t height, const std::string& invalidMessage);

// A zero-filled picture of the given size; the reader sets every pixel, alpha included.
Picture allocatePicture(int width, int height);

Picture decodePng(Bytes bytes);
PictureSize pngSize(Bytes bytes);

Picture decodeJpeg(Bytes bytes);
PictureSize jpegSize(Bytes bytes);

Picture decodeBmp(Bytes bytes);
PictureSize bmpSize(Bytes bytes);

Picture decodeGif(Bytes bytes);

Picture decodeIco(Bytes bytes);
PictureSize icoSize(Bytes bytes);

Picture decodeTiff(Bytes bytes);
PictureSize tiffSize(Bytes bytes);

Picture decodeWebP(Bytes bytes);
PictureSize webPSize(Bytes bytes);

Picture decodeWmf(Bytes bytes);
PictureSize wmfSize(Bytes bytes);
Picture decodeEmf(Bytes bytes);
PictureSize emfSize(Bytes bytes);

// Formats read through Qt's image readers; `format` is Qt's name for the format. Of a file
// holding several pictures, `index` is the one read, counted from 0.
Picture decodeWithQt(Bytes bytes, const char* format, const std::string& invalidMessage, int index);
// The size of a single-picture file read through Qt, from its header where Qt can tell it.
PictureSize sizeWithQt(Bytes bytes, const char* format, const std::string& invalidMessage);

} // namespace skalora::imageio::detail
