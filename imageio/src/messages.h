// The texts a user sees when a picture cannot be read or written.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace skalora::imageio::detail {

inline constexpr const char* kInvalidBitmap = "Bitmap ist ungültig";
inline constexpr const char* kInvalidTiff = "Ungültiges Bild";
inline constexpr const char* kInvalidIcon = "Ungültiges Symbol";
inline constexpr const char* kInvalidMetafile = "Metadatei ist ungültig";
// EMF files are converted by the program data/emf-to-svg; worded like the toolchain's own
// messages for a missing part.
inline constexpr const char* kEmfProgramMissing = "emf-to-svg nicht gefunden!";
std::string emfTooSlowMessage(std::chrono::milliseconds limit);
std::string emfTooMuchMemoryMessage(std::uint64_t limitBytes);
inline constexpr const char* kInvalidPng = "PNG-Bild ist ungültig oder beschädigt";
inline constexpr const char* kInvalidGif = "GIF-Bild ist ungültig oder beschädigt";
inline constexpr const char* kInvalidWebP = "WebP-Bild ist ungültig oder beschädigt";
inline constexpr const char* kUnsupportedFormat = "Dieses Bildformat wird nicht unterstützt";

std::string unknownExtensionMessage(std::string_view extension);
std::string jpegErrorMessage(int code);
std::string tooLargeMessage(std::int64_t width, std::int64_t height, std::uint64_t limitBytes);

// The system's reason for `error` (an errno value), in German for the reasons users meet.
std::string systemReason(int error);
std::string cannotOpenMessage(const std::filesystem::path& file, int error);
std::string cannotWriteMessage(const std::filesystem::path& file, int error);
// The refusal of a file to read that is not a regular file; `mode` is its st_mode.
std::string notRegularInputMessage(const std::filesystem::path& file, unsigned mode);
std::string tooLongFileMessage(const std::filesystem::path& file, std::uint64_t limitBytes);

} // namespace skalora::imageio::detail
