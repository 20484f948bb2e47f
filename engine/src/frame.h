// Frames: pictures owned by exactly one holder, allocated with aligned rows and refused before
// allocation when their size is absurd for this computer.
#pragma once

#include "skalora/plugin_api.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace skalora::engine {

struct FrameDeleter {
    void operator()(SklFrame* frame) const;
};
using FramePtr = std::unique_ptr<SklFrame, FrameDeleter>;

// Bytes of picture data of one row of a plane, for a format and width.
int bytesPerPixel(int pixelType);
const char* pixelTypeName(int pixelType);
bool isPackedRgb(int pixelType);

// Throws ScriptError (with `who` as the message prefix) when a frame of this size and format
// could not exist: non-positive sizes, odd YUY2 widths, or more bytes than this computer's memory.
void checkFrameSize(const char* who, std::int64_t width, std::int64_t height, int pixelType);

// The bytes newFrame allocates for a frame of this size and format (which must be valid).
std::uint64_t frameBytes(int width, int height, int pixelType);

// Allocates a frame (contents undefined). Throws ScriptError on a bad size or when memory is
// short.
FramePtr newFrame(int width, int height, int pixelType);

// Releases a frame made by newFrame; the counterpart plug-ins reach through the host.
void releaseFrame(SklFrame* frame);

// The physical memory of this computer in bytes; frames beyond it are refused.
std::uint64_t physicalMemoryBytes();

// Lowers the largest frame allowed below the physical memory (0 lifts it again). For fuzzing,
// where a script must not be able to ask for gigabytes.
void setFrameMemoryLimit(std::uint64_t bytes);

inline std::uint8_t* row(SklFrame& frame, int plane, int y) {
    return frame.data[plane] + frame.stride[plane] * y;
}
inline const std::uint8_t* row(const SklFrame& frame, int plane, int y) {
    return frame.data[plane] + frame.stride[plane] * y;
}

} // namespace skalora::engine
