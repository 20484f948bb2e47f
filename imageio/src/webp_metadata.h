// WebP's ICCP, EXIF and XMP chunks through libwebpmux. Exiv2 0.27 writes the profile of a
// WebP under a wrong chunk name, which leaves a file no WebP reader accepts.
#pragma once

#include "skalora/PictureMetadata.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace skalora::imageio::detail {

// The ICCP chunk's profile; empty when there is none or the file is no WebP.
std::vector<std::uint8_t> readWebPProfile(std::span<const std::uint8_t> webp);

// Puts the metadata's profile, EXIF and XMP into the WebP file, each replacing the chunk of
// its kind where the metadata has it. Throws PictureError naming the file.
void embedInWebP(const std::filesystem::path& file, const PictureMetadata& metadata);

} // namespace skalora::imageio::detail
