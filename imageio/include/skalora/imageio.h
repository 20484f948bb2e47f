// Reading pictures of every supported format into 8-bit RGBA, and writing PNG.
// Shared by the window and by the script engine's ImageSource/ImageWriter, so both read the
// same formats and report the same messages.
#pragma once

#include "skalora/file_checks.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace skalora::imageio {

// A failure to read or write a picture. what() is the German message shown to the user,
// such as "Bitmap ist ungültig" or "Unbekannte Bilddateierweiterung (.xyz)". details() holds
// the decoder library's own words where it gave any (libjpeg's or libpng's message, in
// English), for a report's details; empty otherwise.
class PictureError : public std::runtime_error {
public:
    explicit PictureError(const std::string& message, std::string details = {})
        : std::runtime_error(message), details_(std::move(details)) {}
    explicit PictureError(const char* message) : std::runtime_error(message) {}
    const std::string& details() const noexcept { return details_; }

private:
    std::string details_;
};

// A decoded picture: rows top-down, 4 bytes per pixel in the order R, G, B, A, no padding.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
};

// Decodes the file with the reader chosen by its extension in lower case, never by its
// content: png, jpg/jpeg, bmp, gif, tif/tiff, ico, webp, wmf, emf. Pictures without alpha
// come back with A = 255; grey gives R = G = B; 16-bit samples keep their high byte; PNG gamma
// is not applied. JPEG, TIFF and WebP pictures come upright as their orientation tag (Exif or
// TIFF tag 274) says, turned or mirrored, so a quarter turn swaps width and height for every
// caller alike. Of files holding several pictures, GIF and animated WebP give the first
// frame, TIFF its first page, ICO the deepest of its largest pictures. Metafiles are drawn at
// 96 pixels per inch on white. Throws PictureError.
Picture readPicture(const std::filesystem::path& file);

// Reads only the picture's size (cheaper than readPicture where a decoder allows it).
// Throws PictureError like readPicture.
struct PictureSize {
    int width = 0;
    int height = 0;
};
PictureSize readPictureSize(const std::filesystem::path& file);

// Whether the file's extension names one of readPicture's readers (in any case), so that a
// file of another type can be refused before it is read.
bool hasReaderFor(const std::filesystem::path& file);

// Decodes a picture held in memory with the reader for `extension` (without the dot, any
// case), exactly as readPicture would read a file with that extension.
Picture decodePicture(std::span<const std::uint8_t> bytes, std::string_view extension);
PictureSize decodePictureSize(std::span<const std::uint8_t> bytes, std::string_view extension);

// The largest picture any reader accepts, in bytes of decoded RGBA. A larger declared size is
// refused before anything is allocated. Unless set, or after setting 0, it follows the
// machine: pictureByteLimitFor(availableMemoryBytes()) at each read.
void setPictureByteLimit(std::uint64_t bytes);
std::uint64_t pictureByteLimit();
// The limit for a machine with `availableBytes` free: half of it, and never less than 1 GiB
// (16384 x 16384 pixels), which every machine allowed before. Each format's own limits (side
// lengths, its library's figures) still apply on top.
std::uint64_t pictureByteLimitFor(std::uint64_t availableBytes);
// MemAvailable of /proc/meminfo in bytes: what can be allocated without swapping. 0 when it
// cannot be read.
std::uint64_t availableMemoryBytes();

enum class ChannelOrder { Rgba, Bgra };

// Whether a picture whose every pixel is opaque is written without its alpha channel.
enum class OpaqueAlpha {
    Keep, // always RGBA
    Drop, // RGB when every alpha value is 255: the same pixels in three quarters of the bytes
};

// Writes an 8-bit RGBA PNG (colour type 6), or RGB (colour type 2) for an opaque picture with
// OpaqueAlpha::Drop; not interlaced. `pixels` points at the top row; `stride` is the byte
// distance between rows (negative for rows stored bottom-up); every pixel has four bytes.
// The file is written under a temporary name in the same folder and renamed when complete, so
// no reader ever sees half a picture. `threads` compress at once (0: one per CPU the process may
// use). Throws PictureError naming the file and the system's reason.
void writePng(const std::filesystem::path& file, int width, int height, const std::uint8_t* pixels,
              std::ptrdiff_t stride, ChannelOrder order = ChannelOrder::Rgba, int threads = 0,
              OpaqueAlpha opaqueAlpha = OpaqueAlpha::Keep);

// Copies the file `source` to `target` as writePng writes: under a temporary name in the
// target's folder, put on the disk, then renamed, so that the target is either the old file
// or the whole copy. Throws PictureError naming the file and the system's reason.
void copyFile(const std::filesystem::path& source, const std::filesystem::path& target);

} // namespace skalora::imageio
