// The built-in filters' row kernels in Highway form, compiled once per instruction set and
// picked at run time. Each has a plain reference beside it (in soften.cpp, resample.cpp and
// convert.cpp) that the tests compare it with bit for bit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skalora::engine {

// One output row of SpatialSoften over expanded planes (luma and per-pixel pair chroma).
struct SoftenRowJob {
    // The 2 * radius + 1 window rows of each plane, top to bottom (edge rows repeated). Each
    // row must be readable up to `end + radius + 64` bytes.
    const std::uint8_t* const* windowY;
    const std::uint8_t* const* windowU;
    const std::uint8_t* const* windowV;
    // The centre row of each plane.
    const std::uint8_t* centreY;
    const std::uint8_t* centreU;
    const std::uint8_t* centreV;
    int radius;
    std::uint8_t lumaThreshold;
    std::uint8_t chromaThreshold;
    // Output pixels [begin, end) of the YUY2 row `target`; chroma is written by even pixels.
    int begin;
    int end;
    std::uint8_t* target;
};

// One output row of SpatialSoften over pair planes: one byte per YUY2 pixel pair in each of
// the luma of its even pixel, the luma of its odd pixel, its U and its V. For thresholds up to
// 63 and radii up to 1000.
struct SoftenPairJob {
    enum Plane { kEvenLuma, kOddLuma, kU, kV, kPlanes };
    // The 2 * radius + 1 window rows of each plane, top to bottom (edge rows repeated). Each
    // row must be readable up to `endPair + 64` bytes.
    const std::uint8_t* const* window[kPlanes];
    // The centre row of each plane.
    const std::uint8_t* centre[kPlanes];
    int radius;
    std::uint8_t lumaThreshold;
    std::uint8_t chromaThreshold;
    // Output pairs [beginPair, endPair) of the YUY2 row `target`.
    int beginPair;
    int endPair;
    std::uint8_t* target;
};

// A horizontal resampling pass over interleaved rows: output i of a row takes `filterSize`
// pixels from `start[i]` with the weights `columnWeights[k * targetSize + i]`.
struct HorizontalJob {
    const std::uint8_t* source;
    std::ptrdiff_t sourceStride;
    int sourceRowBytes; // bytes readable in each source row
    std::uint8_t* target;
    std::ptrdiff_t targetStride;
    int channels; // 1 to 4
    int targetSize;
    int filterSize;
    const int* start;
    const std::int32_t* columnWeights;
    int rowBegin;
    int rowEnd;
};

// A vertical resampling pass: output row o takes `filterSize` rows from `start[o]` with the
// weights `coefficients[o * filterSize + k]`.
struct VerticalJob {
    const std::uint8_t* source;
    std::ptrdiff_t sourceStride;
    std::uint8_t* target;
    std::ptrdiff_t targetStride;
    int rowBytes;
    int filterSize;
    const int* start;
    const std::int32_t* coefficients;
    int rowBegin;
    int rowEnd;
};

struct SimdKernels {
    void (*softenRow)(const SoftenRowJob& job);
    // Null on the single-lane target, which takes every SpatialSoften through `softenRow`.
    void (*softenPairRow)(const SoftenPairJob& job);
    void (*resampleHorizontal)(const HorizontalJob& job);
    void (*resampleVertical)(const VerticalJob& job);
    // Row conversions with the meaning of their references in convert.h.
    void (*yv24ToRgbRow)(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                         int width, std::uint8_t* rgb, int channels);
    void (*rgb24ToRgb32Row)(const std::uint8_t* rgb24, int width, std::uint8_t* rgb32);
    void (*rgbToYuy2Row)(const std::uint8_t* rgb, int channels, int width, std::uint8_t* yuy2);
};

// The kernels of the best instruction set this processor has (or the forced one).
const SimdKernels& simdKernels();

struct SimdTarget {
    std::int64_t id;
    std::string name;
};
// Every instruction set compiled in that this processor runs, the best first.
std::vector<SimdTarget> availableSimdTargets();
// Makes simdKernels() use `id` (from availableSimdTargets); for tests and benchmarks.
void forceSimdTarget(std::int64_t id);
std::string activeSimdTargetName();
// Keeps every Highway kernel of the process (the plug-ins' too: they share libhwy) at or below
// `level`, one of the nnedi3 plug-in's kernel names (scalar, sse2, avx2, avxvnni, avx512bw,
// avx512, amx), as the pipe tool does with SKALORA_ISA; null or empty changes nothing. Returns
// false, changing nothing, for a name of no level.
bool limitSimdTargets(const char* level);

} // namespace skalora::engine
