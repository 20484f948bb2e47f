// The result reader the window gives the job: turns the pipe tool's PNG into what a result
// tab shows, on the job's reading thread, so that adding the tab and its first paint cost the
// window next to nothing. A result that fits the memory budget is held whole with all its
// halvings; a larger one is read row by row into the halvings that fit, and its own pixels
// come later as tiles from the file, which stays open for as long as the tab needs it.
#pragma once

#include "skalora/PictureMetadata.h"

#include <QString>
#include <cstdint>
#include <memory>

namespace skalora::ui {

class PictureLevels;

struct PictureBudget {
    // The largest picture or reduced copy held whole, in bytes of RGBA.
    std::uint64_t heldBytes = std::uint64_t(192) << 20;
    // What the tiles of one large result may hold at once.
    std::uint64_t tileBytes = std::uint64_t(64) << 20;
};

// The budget every later read follows; set before a job starts (tests make it small).
void setResultPictureBudget(PictureBudget budget);
PictureBudget resultPictureBudget();

// Throws skalora::imageio::PictureError or std::bad_alloc when the result cannot be shown.
// `toSrgb` (when set) converts the pixels for display, the tiles read later too.
std::shared_ptr<PictureLevels>
readResultPicture(const QString& file, std::shared_ptr<const imageio::SrgbRows> toSrgb = {});

} // namespace skalora::ui
