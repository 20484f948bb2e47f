#include "resample.h"

#include "../script_error.h"
#include "simd_kernels.h"

#include <algorithm>
#include <cmath>

namespace skalora::engine {

namespace {

inline std::uint8_t clampToByte(std::int32_t sum) {
    return static_cast<std::uint8_t>(std::clamp((sum + 8192) >> 14, 0, 255));
}

template <int Channels>
void horizontalRows(const std::uint8_t* source, std::ptrdiff_t sourceStride, std::uint8_t* target,
                    std::ptrdiff_t targetStride, const ResamplingProgram& program, int rowBegin,
                    int rowEnd) {
    const int f = program.filterSize;
    for (int y = rowBegin; y < rowEnd; ++y) {
        const std::uint8_t* in = source + sourceStride * y;
        std::uint8_t* out = target + targetStride * y;
        for (int i = 0; i < program.targetSize; ++i) {
            const std::uint8_t* taps = in + program.start[i] * Channels;
            const std::int32_t* w = program.weights(i);
            std::int32_t sums[Channels] = {};
            for (int k = 0; k < f; ++k)
                for (int c = 0; c < Channels; ++c)
                    sums[c] += w[k] * taps[k * Channels + c];
            for (int c = 0; c < Channels; ++c)
                out[i * Channels + c] = clampToByte(sums[c]);
        }
    }
}

} // namespace

void resampleRowsHorizontalReference(const std::uint8_t* source, std::ptrdiff_t sourceStride,
                                     std::uint8_t* target, std::ptrdiff_t targetStride,
                                     int channels, const ResamplingProgram& program, int rowBegin,
                                     int rowEnd) {
    switch (channels) {
    case 1:
        return horizontalRows<1>(source, sourceStride, target, targetStride, program, rowBegin,
                                 rowEnd);
    case 3:
        return horizontalRows<3>(source, sourceStride, target, targetStride, program, rowBegin,
                                 rowEnd);
    case 4:
        return horizontalRows<4>(source, sourceStride, target, targetStride, program, rowBegin,
                                 rowEnd);
    default:
        throw ScriptError("Resize: unsupported sample layout");
    }
}

void resampleRowsHorizontal(const std::uint8_t* source, std::ptrdiff_t sourceStride,
                            std::uint8_t* target, std::ptrdiff_t targetStride, int channels,
                            const ResamplingProgram& program, int rowBegin, int rowEnd) {
    if (channels < 1 || channels > 4)
        throw ScriptError("Resize: unsupported sample layout");
    HorizontalJob job{};
    job.source = source;
    job.sourceStride = sourceStride;
    job.sourceRowBytes = program.sourceSize * channels;
    job.target = target;
    job.targetStride = targetStride;
    job.channels = channels;
    job.targetSize = program.targetSize;
    job.filterSize = program.filterSize;
    job.start = program.start.data();
    job.columnWeights = program.columnWeights.data();
    job.rowBegin = rowBegin;
    job.rowEnd = rowEnd;
    simdKernels().resampleHorizontal(job);
}

void resampleRowsVertical(const std::uint8_t* source, std::ptrdiff_t sourceStride,
                          std::uint8_t* target, std::ptrdiff_t targetStride, int rowBytes,
                          const ResamplingProgram& program, int rowBegin, int rowEnd) {
    VerticalJob job{};
    job.source = source;
    job.sourceStride = sourceStride;
    job.target = target;
    job.targetStride = targetStride;
    job.rowBytes = rowBytes;
    job.filterSize = program.filterSize;
    job.start = program.start.data();
    job.coefficients = program.coefficients.data();
    job.rowBegin = rowBegin;
    job.rowEnd = rowEnd;
    simdKernels().resampleVertical(job);
}

void resampleRowsVerticalReference(const std::uint8_t* source, std::ptrdiff_t sourceStride,
                                   std::uint8_t* target, std::ptrdiff_t targetStride, int rowBytes,
                                   const ResamplingProgram& program, int rowBegin, int rowEnd) {
    for (int o = rowBegin; o < rowEnd; ++o)
        for (int x = 0; x < rowBytes; ++x) {
            std::int32_t sum = 0;
            for (int k = 0; k < program.filterSize; ++k)
                sum += program.weights(o)[k] * source[sourceStride * (program.start[o] + k) + x];
            target[targetStride * o + x] = clampToByte(sum);
        }
}

} // namespace skalora::engine
