// Helpers shared by the engine tests: small clips built from pixel lists, an in-memory picture
// store that stands in for the picture files, and a way to run script text.
#pragma once

#include "clip.h"
#include "environment.h"
#include "frame.h"
#include "picture_io.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace skalora::engine::testing {

// A clip whose frame 0 is a copy of the given frame.
class FixedClip final : public SklClip {
public:
    explicit FixedClip(const SklFrame& frame, int frameCount = 1)
        : SklClip(videoInfo(frame.width, frame.height, frame.pixel_type, frameCount)),
          frame_(copy(frame)) {}

    static FramePtr copy(const SklFrame& frame) {
        FramePtr out = newFrame(frame.width, frame.height, frame.pixel_type);
        for (int p = 0; p < frame.plane_count; ++p)
            for (int y = 0; y < frame.plane_height[p]; ++y)
                std::copy_n(row(frame, p, y), frame.row_bytes[p], row(*out, p, y));
        return out;
    }

protected:
    FramePtr produce(int) override { return copy(*frame_); }

private:
    FramePtr frame_;
};

// A packed frame from bytes listed row by row (no padding).
inline FramePtr packedFrame(int width, int height, int pixelType,
                            const std::vector<std::uint8_t>& bytes) {
    FramePtr frame = newFrame(width, height, pixelType);
    const int rowBytes = frame->row_bytes[0];
    for (int y = 0; y < height; ++y)
        std::copy_n(bytes.data() + static_cast<std::size_t>(y) * rowBytes, rowBytes,
                    row(*frame, 0, y));
    return frame;
}

// The bytes of plane 0 (or `plane`) row by row without padding.
inline std::vector<std::uint8_t> planeBytes(const SklFrame& frame, int plane = 0) {
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < frame.plane_height[plane]; ++y)
        bytes.insert(bytes.end(), row(frame, plane, y),
                     row(frame, plane, y) + frame.row_bytes[plane]);
    return bytes;
}

// Pseudo-random bytes that repeat from run to run.
inline std::vector<std::uint8_t> noise(std::size_t count, std::uint32_t seed) {
    std::vector<std::uint8_t> bytes(count);
    std::uint32_t state = seed * 2654435761u + 1;
    for (auto& b : bytes) {
        state = state * 1664525u + 1013904223u;
        b = static_cast<std::uint8_t>(state >> 24);
    }
    return bytes;
}

// Replaces the picture files by an in-memory store for its lifetime.
class InMemoryPictures {
public:
    InMemoryPictures() {
        PictureIO io;
        io.read = [this](const std::filesystem::path& file) {
            const auto it = pictures.find(file.lexically_normal().string());
            if (it == pictures.end())
                throw imageio::PictureError("Could not open file");
            return it->second;
        };
        io.writeBgraPng = [this](const std::filesystem::path& file, int width, int height,
                                 const std::uint8_t* bgra, std::ptrdiff_t stride) {
            if (failWrites)
                throw imageio::PictureError("disk full");
            imageio::Picture picture;
            picture.width = width;
            picture.height = height;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    const std::uint8_t* p = bgra + stride * y + 4 * x;
                    picture.rgba.insert(picture.rgba.end(), {p[2], p[1], p[0], p[3]});
                }
            written[file.lexically_normal().string()] = picture;
        };
        previous_ = setPictureIO(std::move(io));
    }
    ~InMemoryPictures() { setPictureIO(std::move(previous_)); }
    InMemoryPictures(const InMemoryPictures&) = delete;
    InMemoryPictures& operator=(const InMemoryPictures&) = delete;

    std::map<std::string, imageio::Picture> pictures;
    std::map<std::string, imageio::Picture> written;
    bool failWrites = false;

private:
    PictureIO previous_;
};

inline imageio::Picture rgbaPicture(int width, int height, std::vector<std::uint8_t> rgba) {
    imageio::Picture picture;
    picture.width = width;
    picture.height = height;
    picture.rgba = std::move(rgba);
    return picture;
}

} // namespace skalora::engine::testing
