// The engine's way to the picture I/O module. Tests replace it with an in-memory store, so the
// source and writer filters can be checked without files.
#pragma once

#include "skalora/imageio.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

namespace skalora::engine {

struct PictureIO {
    std::function<imageio::Picture(const std::filesystem::path&)> read;
    // Writes top-down rows of B, G, R, A bytes as PNG, all or nothing: an earlier file of the
    // name is gone even when the write fails.
    std::function<void(const std::filesystem::path&, int width, int height,
                       const std::uint8_t* bgra, std::ptrdiff_t stride)>
        writeBgraPng;
};

const PictureIO& pictureIO();
// Replaces the picture I/O (tests); returns the previous one.
PictureIO setPictureIO(PictureIO io);

} // namespace skalora::engine
