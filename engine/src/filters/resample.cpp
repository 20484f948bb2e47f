/*
 * Resizes rows of 8-bit samples with the weights and start positions of a ResamplingProgram. The
 * production functions pack their arguments into a job for the SIMD kernels, and the reference
 * functions do the same arithmetic in plain loops. Horizontal programs whose weights repeat take a
 * separate route: their middle part is handed to the vertical kernel and their ends are computed
 * one output at a time. Source and target pointers mean row 0 even when just rows [rowBegin,
 * rowEnd) are made, so a picture can be split into bands.
 */
#include "resample.h"

#include "../script_error.h"
#include "simd_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace skalora::engine {

namespace {

// Weights are fixed-point with 14 fraction bits, so 16384 is 1.0 and adding 8192 rounds to
// nearest. Samples of 100 under weights that sum to 16384 give (1638400 + 8192) >> 14 = 100.
// Negative weights can push the sum outside the byte range, hence the clamp: 256 * 16384 gives 256
// and is stored as 255.
inline std::uint8_t clampToByte(std::int32_t sum) {
    return static_cast<std::uint8_t>(std::clamp((sum + 8192) >> 14, 0, 255));
}

// The channel count is a template parameter so that the inner loops have a fixed length.
template <int Channels>
void horizontalRows(const std::uint8_t* source, std::ptrdiff_t sourceStride, std::uint8_t* target,
                    std::ptrdiff_t targetStride, const ResamplingProgram& program, int rowBegin,
                    int rowEnd) {
    const int f = program.filterSize;
    for (int y = rowBegin; y < rowEnd; ++y) {
        const std::uint8_t* in = source + sourceStride * y;
        std::uint8_t* out = target + targetStride * y;
        for (int i = 0; i < program.targetSize; ++i) {
            // Starts count pixels, not bytes. With start 5 and 3 channels the taps begin at byte
            // 15, and tap 2 of channel 1 is byte 15 + 2 * 3 + 1 = 22.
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

// Turns the run-time channel count into a template argument. Two channels are refused here but
// accepted by resampleRowsHorizontal, so the two can be compared for 1, 3 and 4.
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

namespace {

// Outputs [first, end) of one row, one at a time: the ends of a repeating program.
void horizontalOutputs(const std::uint8_t* in, std::uint8_t* out, int channels,
                       const ResamplingProgram& program, int first, int end) {
    for (int i = first; i < end; ++i) {
        const std::uint8_t* taps = in + std::size_t(program.start[i]) * channels;
        const std::int32_t* w = program.weights(i);
        for (int c = 0; c < channels; ++c) {
            std::int32_t sum = 0;
            for (int k = 0; k < program.filterSize; ++k)
                sum += w[k] * taps[k * channels + c];
            out[i * channels + c] = clampToByte(sum);
        }
    }
}

// A repeating program's phase p reads, for its m-th output, the inputs from one pixel further
// than for its (m - 1)-th with the same weights: over bytes, that is the vertical pass over one
// output row whose "rows" are the taps, one pixel apart.
void horizontalRepeat(const std::uint8_t* in, std::uint8_t* out, int channels,
                      const ResamplingProgram& program, std::vector<std::uint8_t>& scratch) {
    const int phases = program.phases;
    // The repeating range must be a whole multiple of the phase count, or its last outputs would
    // stay unwritten. A range of 2 to 10 with 2 phases gives 4 outputs each: 2, 4, 6, 8 and 3, 5,
    // 7, 9.
    const int perPhase = (program.repeatEnd - program.repeatBegin) / phases;
    const int zero = 0;
    VerticalJob job{};
    // One "row" further down is one pixel further right. With 3 channels, byte 7 of the output
    // (pixel 2, channel 1) reads at tap 2 the byte 2 * 3 + 7 = 13, which is pixel 4, channel 1.
    job.sourceStride = channels;
    job.rowBytes = perPhase * channels;
    job.filterSize = program.filterSize;
    // job.source already points at the first tap, so the single output row starts at 0. The job
    // keeps the address, so `zero` has to outlive the kernel calls.
    job.start = &zero;
    job.rowBegin = 0;
    job.rowEnd = 1;
    job.targetStride = 0;
    // With one phase the outputs are adjacent in the target, so the kernel writes them there
    // directly.
    if (phases == 1) {
        job.source = in + std::size_t(program.start[program.repeatBegin]) * channels;
        job.coefficients = program.weights(program.repeatBegin);
        job.target = out + std::size_t(program.repeatBegin) * channels;
        simdKernels().resampleVertical(job);
        return;
    }
    // Each phase into its own part of the scratch row, then the parts interleaved.
    const std::size_t part = std::size_t(job.rowBytes);
    scratch.resize(part * std::size_t(phases));
    for (int p = 0; p < phases; ++p) {
        // The first output of a phase supplies the start and weights for all its outputs.
        const int first = program.repeatBegin + p;
        job.source = in + std::size_t(program.start[first]) * channels;
        job.coefficients = program.weights(first);
        job.target = scratch.data() + part * std::size_t(p);
        simdKernels().resampleVertical(job);
    }
    std::uint8_t* to = out + std::size_t(program.repeatBegin) * channels;
    if (phases == 2 && channels == 1) {
        // Chroma upsampling: a loop of this fixed shape the compiler turns into vector
        // interleaving, where a copy per sample costs as much as the filter.
        const std::uint8_t* even = scratch.data();
        const std::uint8_t* odd = even + part;
        for (int m = 0; m < perPhase; ++m) {
            to[2 * m] = even[m];
            to[2 * m + 1] = odd[m];
        }
        return;
    }
    // Output m of phase p belongs at pixel m * phases + p of the repeating range. With 3 phases
    // and 4 channels, m = 2 and p = 1 go to pixel 7, byte 28, and come from byte 8 of part 1.
    for (int p = 0; p < phases; ++p)
        for (int m = 0; m < perPhase; ++m)
            std::memcpy(to + (std::size_t(m) * phases + p) * channels,
                        scratch.data() + part * std::size_t(p) + std::size_t(m) * channels,
                        std::size_t(channels));
}

} // namespace

void resampleRowsHorizontal(const std::uint8_t* source, std::ptrdiff_t sourceStride,
                            std::uint8_t* target, std::ptrdiff_t targetStride, int channels,
                            const ResamplingProgram& program, int rowBegin, int rowEnd) {
    if (channels < 1 || channels > 4)
        throw ScriptError("Resize: unsupported sample layout");
    if (program.phases > 0) {
        // One buffer per thread, so that bands resized in parallel do not share it; it keeps its
        // capacity from row to row.
        thread_local std::vector<std::uint8_t> scratch;
        for (int y = rowBegin; y < rowEnd; ++y) {
            const std::uint8_t* in = source + sourceStride * y;
            std::uint8_t* out = target + targetStride * y;
            // Outputs before repeatBegin and from repeatEnd on have weights of their own, so they
            // cannot join the repeating pass. The three calls cover [0, targetSize) without
            // overlap.
            horizontalOutputs(in, out, channels, program, 0, program.repeatBegin);
            horizontalRepeat(in, out, channels, program, scratch);
            horizontalOutputs(in, out, channels, program, program.repeatEnd, program.targetSize);
        }
        return;
    }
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
    // The kernel gets the weights as columnWeights, not in the per-output form that weights(i)
    // gives the plain loops. The job merely borrows the program's arrays, so the program must
    // outlive the call.
    job.columnWeights = program.columnWeights.data();
    job.rowBegin = rowBegin;
    job.rowEnd = rowEnd;
    simdKernels().resampleHorizontal(job);
}

// Works on bytes without a channel count, since each byte of a row is weighted alike whatever
// channel it belongs to. Here program.start counts source rows from the top of the picture, which
// is why `source` must not be moved to the band's first row.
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
