/*
 * Allocates, describes and frees frames, and refuses impossible sizes before memory is requested.
 * newFrame first runs checkFrameSize, then takes one aligned block for all planes and fills in an
 * SklFrame that points into it. The block's address is kept in host_private, from which
 * releaseFrame frees it, either directly or through FramePtr's deleter. Size estimates and the
 * allocation share the same stride and plane rules, which must stay in step.
 */
#include "frame.h"

#include "script_error.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <unistd.h>

namespace skalora::engine {

namespace {

constexpr std::size_t kRowAlignment = 64;

// Rounds up to a multiple of 64: 1 gives 64, 64 stays 64, and 65 gives 128.
std::size_t alignUp(std::size_t value) {
    return (value + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

int planeCount(int pixelType) {
    return pixelType == SKL_PIXEL_YV24 ? 3 : 1;
}

// Rounds up, so that a single byte already reads as 1 MB.
std::string megabytes(std::uint64_t bytes) {
    return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
}

} // namespace

void FrameDeleter::operator()(SklFrame* frame) const {
    releaseFrame(frame);
}

// For YV24 this is the size in one plane, and for YUY2 the average over a pixel pair of four
// bytes. The 0 for an unknown type is what checkFrameSize tests for.
int bytesPerPixel(int pixelType) {
    switch (pixelType) {
    case SKL_PIXEL_RGB24:
        return 3;
    case SKL_PIXEL_RGB32:
        return 4;
    case SKL_PIXEL_YUY2:
        return 2;
    case SKL_PIXEL_YV24:
    case SKL_PIXEL_Y8:
        return 1;
    default:
        return 0;
    }
}

const char* pixelTypeName(int pixelType) {
    switch (pixelType) {
    case SKL_PIXEL_RGB24:
        return "RGB24";
    case SKL_PIXEL_RGB32:
        return "RGB32";
    case SKL_PIXEL_YUY2:
        return "YUY2";
    case SKL_PIXEL_YV24:
        return "YV24";
    case SKL_PIXEL_Y8:
        return "Y8";
    default:
        return "unknown";
    }
}

bool isPackedRgb(int pixelType) {
    return pixelType == SKL_PIXEL_RGB24 || pixelType == SKL_PIXEL_RGB32;
}

std::uint64_t physicalMemoryBytes() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // If the system cannot tell, 2^36 bytes (64 GiB) is assumed, so frame checks still have a
    // bound.
    if (pages <= 0 || pageSize <= 0)
        return std::uint64_t{1} << 36;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

namespace {
// 0 means that no limit is set. It is atomic because the limit may be changed while other threads
// create frames.
std::atomic<std::uint64_t> frameMemoryLimit{0};
}

void setFrameMemoryLimit(std::uint64_t bytes) {
    frameMemoryLimit = bytes;
}

void checkFrameSize(const char* who, std::int64_t width, std::int64_t height, int pixelType) {
    const std::string prefix = std::string(who) + ": ";
    if (bytesPerPixel(pixelType) == 0)
        throw ScriptError(prefix + "unknown pixel type " + std::to_string(pixelType));
    if (width <= 0 || height <= 0)
        throw ScriptError(prefix + "a frame of " + std::to_string(width) + "x" +
                          std::to_string(height) + " pixels is impossible");
    if (pixelType == SKL_PIXEL_YUY2 && width % 2 != 0)
        throw ScriptError(prefix + "YUY2 frames need an even width");
    // 2^30 keeps every row and plane offset far inside 32- and 64-bit arithmetic.
    constexpr std::int64_t kMaxSide = std::int64_t{1} << 30;
    // Clamping both sides first keeps the product from overflowing: the worst case, RGB32, is 2^30
    // * 4 * 2^30 = 2^62 bytes. Sides that were clamped are still refused by the test on the
    // original values below.
    const std::uint64_t bytes = static_cast<std::uint64_t>(alignUp(static_cast<std::size_t>(
                                    std::min(width, kMaxSide) * bytesPerPixel(pixelType)))) *
                                static_cast<std::uint64_t>(std::min(height, kMaxSide)) *
                                static_cast<std::uint64_t>(planeCount(pixelType));
    const std::uint64_t limit = frameMemoryLimit.load();
    // The set limit can lower the bound but not raise it above the physical memory.
    const std::uint64_t memory =
        limit != 0 ? std::min(limit, physicalMemoryBytes()) : physicalMemoryBytes();
    if (width > kMaxSide || height > kMaxSide || bytes > memory)
        throw ScriptError(prefix + "a frame of " + std::to_string(width) + "x" +
                          std::to_string(height) + " pixels (" + pixelTypeName(pixelType) +
                          ") would need more memory than this computer has (" + megabytes(memory) +
                          ")");
}

// Counts the padding too: a YUY2 row 100 pixels wide has 200 bytes of picture but takes 256.
std::uint64_t frameBytes(int width, int height, int pixelType) {
    return static_cast<std::uint64_t>(
               alignUp(static_cast<std::size_t>(width) * bytesPerPixel(pixelType))) *
           static_cast<std::uint64_t>(height) * static_cast<std::uint64_t>(planeCount(pixelType));
}

FramePtr newFrame(int width, int height, int pixelType) {
    checkFrameSize("Frame", width, height, pixelType);
    const int planes = planeCount(pixelType);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * bytesPerPixel(pixelType);
    const std::size_t stride = alignUp(rowBytes);
    const std::size_t planeBytes = stride * static_cast<std::size_t>(height);
    void* memory = nullptr;
    // posix_memalign reports failure through its result, not by an exception, so it is turned into
    // a ScriptError here.
    if (posix_memalign(&memory, kRowAlignment, planeBytes * planes) != 0)
        throw ScriptError("Frame: not enough memory for a frame of " + std::to_string(width) + "x" +
                          std::to_string(height) + " pixels (" + megabytes(planeBytes * planes) +
                          ")");
    auto* frame = new SklFrame{};
    frame->width = width;
    frame->height = height;
    frame->pixel_type = pixelType;
    frame->plane_count = planes;
    // The planes follow one another in the block. The stride is a multiple of 64, so every plane
    // and every row starts aligned; row_bytes leaves out the padding.
    for (int p = 0; p < planes; ++p) {
        frame->data[p] = static_cast<std::uint8_t*>(memory) + planeBytes * p;
        frame->stride[p] = static_cast<std::ptrdiff_t>(stride);
        frame->row_bytes[p] = static_cast<std::int32_t>(rowBytes);
        frame->plane_height[p] = height;
    }
    frame->host_private = memory;
    return FramePtr(frame);
}

// Undoes newFrame's two allocations, the pixel block and the struct. The block goes first because
// its address is stored in the struct. Null is accepted.
void releaseFrame(SklFrame* frame) {
    if (frame == nullptr)
        return;
    std::free(frame->host_private);
    delete frame;
}

} // namespace skalora::engine
