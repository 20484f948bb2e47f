// Saving a result with what its source carried besides the pixels: the writers of
// save_formats.h with the colour profile, EXIF and XMP of PictureMetadata.h put into every
// format. One call for the window and for every other caller that saves a result.
#pragma once

#include "skalora/PictureMetadata.h"
#include "skalora/save_formats.h"

namespace skalora::imageio {

// Saves the tool's PNG as saveResult does, carrying `metadata` (already fitted to the result by
// prepareForResult; an empty one for none): as PNG its chunks go in while the file is copied,
// the other formats get it embedded into the finished file before it takes the target's name.
// Throws PictureError.
void saveResultWithMetadata(const std::filesystem::path& toolPng,
                            const std::filesystem::path& target, const SaveSettings& settings,
                            const PictureMetadata& metadata);

// The same for rows from memory.
void saveRowsWithMetadata(RowSource& rows, const std::filesystem::path& target,
                          const SaveSettings& settings, const PictureMetadata& metadata);

} // namespace skalora::imageio
