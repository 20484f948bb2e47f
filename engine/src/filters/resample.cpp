#include "resample.h"

#include "../script_error.h"
#include "simd_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

namespace skalora::engine {

namespace {

double sincValue(double x) {
    const double t = std::fabs(x);
    if (t <= 1e-6)
        return 1.0;
    return std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
}

double bicubicValue(double x, double b, double c) {
    x = std::fabs(x);
    if (x < 1.0)
        return ((12.0 - 9.0 * b - 6.0 * c) * x * x * x + (-18.0 + 12.0 * b + 6.0 * c) * x * x +
                (6.0 - 2.0 * b)) /
               6.0;
    if (x < 2.0)
        return ((-b - 6.0 * c) * x * x * x + (6.0 * b + 30.0 * c) * x * x +
                (-12.0 * b - 48.0 * c) * x + (8.0 * b + 24.0 * c)) /
               6.0;
    return 0.0;
}

// The cubic spline kernels: piecewise cubics through the unit samples, fitted over 2, 3 or 4
// neighbours on each side.
double spline16Value(double x) {
    x = std::fabs(x);
    if (x < 1.0)
        return ((x - 9.0 / 5.0) * x - 1.0 / 5.0) * x + 1.0;
    if (x < 2.0) {
        x -= 1.0;
        return ((-1.0 / 3.0 * x + 4.0 / 5.0) * x - 7.0 / 15.0) * x;
    }
    return 0.0;
}

double spline36Value(double x) {
    x = std::fabs(x);
    if (x < 1.0)
        return ((13.0 / 11.0 * x - 453.0 / 209.0) * x - 3.0 / 209.0) * x + 1.0;
    if (x < 2.0) {
        x -= 1.0;
        return ((-6.0 / 11.0 * x + 270.0 / 209.0) * x - 156.0 / 209.0) * x;
    }
    if (x < 3.0) {
        x -= 2.0;
        return ((1.0 / 11.0 * x - 45.0 / 209.0) * x + 26.0 / 209.0) * x;
    }
    return 0.0;
}

double spline64Value(double x) {
    x = std::fabs(x);
    if (x < 1.0)
        return ((49.0 / 41.0 * x - 6387.0 / 2911.0) * x - 3.0 / 2911.0) * x + 1.0;
    if (x < 2.0) {
        x -= 1.0;
        return ((-24.0 / 41.0 * x + 4032.0 / 2911.0) * x - 2328.0 / 2911.0) * x;
    }
    if (x < 3.0) {
        x -= 2.0;
        return ((6.0 / 41.0 * x - 1008.0 / 2911.0) * x + 582.0 / 2911.0) * x;
    }
    if (x < 4.0) {
        x -= 3.0;
        return ((-1.0 / 41.0 * x + 168.0 / 2911.0) * x - 97.0 / 2911.0) * x;
    }
    return 0.0;
}

void fillColumnWeights(ResamplingProgram& program) {
    const int t = program.targetSize;
    const int f = program.filterSize;
    program.columnWeights.resize(static_cast<std::size_t>(t) * f);
    for (int i = 0; i < t; ++i)
        for (int k = 0; k < f; ++k)
            program.columnWeights[std::size_t(k) * t + i] = program.weights(i)[k];
}

bool repeatsAfter(const ResamplingProgram& program, int i, int phases) {
    return program.start[i] == program.start[i - phases] + 1 &&
           std::equal(program.weights(i), program.weights(i) + program.filterSize,
                      program.weights(i - phases));
}

// The longest run of outputs over which the program repeats with one or two phases (the
// factors the scripts enlarge by: the shift at the same size and the chroma upsampling),
// when it is long enough to be worth a pass of its own.
void findRepeat(ResamplingProgram& program) {
    constexpr int kShortest = 32;
    for (int phases = 1; phases <= 2; ++phases) {
        int runBegin = 0;
        for (int i = phases; i <= program.targetSize; ++i) {
            if (i < program.targetSize && repeatsAfter(program, i, phases))
                continue;
            // Outputs [runBegin, i) repeat; each phase gets the same number of them.
            const int count = (i - runBegin) / phases;
            if (count >= kShortest && count * phases > program.repeatEnd - program.repeatBegin) {
                program.phases = phases;
                program.repeatBegin = runBegin;
                program.repeatEnd = runBegin + count * phases;
            }
            runBegin = i;
        }
    }
}

Kernel make(Kernel::Shape shape, double support) {
    Kernel kernel;
    kernel.shape = shape;
    kernel.support = support;
    return kernel;
}

} // namespace

double Kernel::operator()(double x) const {
    const double t = std::fabs(x);
    switch (shape) {
    case Shape::Point:
        return t <= 0.5 ? 1.0 : 0.0;
    case Shape::Bilinear:
        return t < 1.0 ? 1.0 - t : 0.0;
    case Shape::Bicubic:
        return bicubicValue(t, b, c);
    case Shape::Lanczos:
        return t < taps ? sincValue(t) * sincValue(t / taps) : 0.0;
    case Shape::Blackman:
        return t < taps ? sincValue(t) * (0.42 + 0.5 * std::cos(std::numbers::pi * t / taps) +
                                          0.08 * std::cos(2.0 * std::numbers::pi * t / taps))
                        : 0.0;
    case Shape::Sinc:
        return t < taps ? sincValue(t) : 0.0;
    case Shape::Spline16:
        return spline16Value(t);
    case Shape::Spline36:
        return spline36Value(t);
    case Shape::Spline64:
        return spline64Value(t);
    case Shape::Gauss:
        return t < support ? std::exp2(-0.1 * p * t * t) : 0.0;
    }
    return 0.0;
}

Kernel Kernel::point() {
    return make(Shape::Point, 0.5);
}
Kernel Kernel::bilinear() {
    return make(Shape::Bilinear, 1.0);
}
Kernel Kernel::bicubic(double b, double c) {
    Kernel kernel = make(Shape::Bicubic, 2.0);
    kernel.b = b;
    kernel.c = c;
    return kernel;
}
Kernel Kernel::lanczos(int taps) {
    Kernel kernel = make(Shape::Lanczos, std::clamp(taps, 1, 100));
    kernel.taps = std::clamp(taps, 1, 100);
    return kernel;
}
Kernel Kernel::blackman(int taps) {
    Kernel kernel = lanczos(taps);
    kernel.shape = Shape::Blackman;
    return kernel;
}
Kernel Kernel::sinc(int taps) {
    Kernel kernel = lanczos(taps);
    kernel.shape = Shape::Sinc;
    return kernel;
}
Kernel Kernel::spline16() {
    return make(Shape::Spline16, 2.0);
}
Kernel Kernel::spline36() {
    return make(Shape::Spline36, 3.0);
}
Kernel Kernel::spline64() {
    return make(Shape::Spline64, 4.0);
}
Kernel Kernel::gauss(double p) {
    Kernel kernel = make(Shape::Gauss, 4.0);
    kernel.p = std::clamp(p, 0.1, 100.0);
    return kernel;
}

ResamplingProgram buildProgram(const Kernel& kernel, int sourceSize, double offset, double extent,
                               int targetSize) {
    const double n = sourceSize;
    // Point sampling never widens into a box filter when shrinking.
    const double scale =
        kernel.shape == Kernel::Shape::Point ? 1.0 : std::min(targetSize / extent, 1.0);
    const double radius = kernel.support / scale;
    if (n <= radius)
        throw ScriptError("Resize: Source image too small for this resize method. Width=" +
                          std::to_string(sourceSize) +
                          ", Support=" + std::to_string(static_cast<int>(std::ceil(radius))));
    const int taps = static_cast<int>(std::ceil(radius * 2.0));
    // Sources smaller than the filter read their last pixel for the taps past the end.
    const int filterSize = std::min(taps, sourceSize);

    ResamplingProgram program;
    program.sourceSize = sourceSize;
    program.targetSize = targetSize;
    program.filterSize = filterSize;
    program.start.resize(targetSize);
    program.coefficients.assign(static_cast<std::size_t>(targetSize) * filterSize, 0);

    std::vector<double> raw(taps);
    const double step = extent / targetSize;
    double position = offset + (extent - targetSize) / (2.0 * targetSize);
    for (int i = 0; i < targetSize; ++i, position += step) {
        const int end = static_cast<int>(std::clamp(std::trunc(position + radius), -1.0, n - 1.0));
        const int start = std::max(0, end - taps + 1);
        const double centre = std::clamp(position, 0.0, n - 1.0);
        double total = 0.0;
        for (int k = 0; k < taps; ++k) {
            raw[k] = kernel((start + k - centre) * scale);
            total += raw[k];
        }
        if (total == 0.0)
            total = 1.0;
        // Cumulative rounding makes the integer weights sum to exactly 16384.
        std::int32_t* weights = program.coefficients.data() + std::size_t(i) * filterSize;
        double cumulative = 0.0;
        std::int32_t previous = 0;
        for (int k = 0; k < taps; ++k) {
            cumulative += raw[k];
            const auto rounded =
                static_cast<std::int32_t>(std::trunc(16384.0 * (cumulative / total) + 0.5));
            weights[std::min(k, filterSize - 1)] += rounded - previous;
            previous = rounded;
        }
        program.start[i] = start;
    }
    fillColumnWeights(program);
    findRepeat(program);
    return program;
}

ResamplingProgram buildBottomUpProgram(const Kernel& kernel, int sourceSize, double offset,
                                       double extent, int targetSize) {
    const ResamplingProgram bottomUp =
        buildProgram(kernel, sourceSize, sourceSize - offset - extent, extent, targetSize);
    ResamplingProgram program = bottomUp;
    const int f = bottomUp.filterSize;
    for (int o = 0; o < targetSize; ++o) {
        const int i = targetSize - 1 - o;
        program.start[o] = sourceSize - bottomUp.start[i] - f;
        const std::int32_t* from = bottomUp.weights(i);
        std::int32_t* to = program.coefficients.data() + std::size_t(o) * f;
        for (int k = 0; k < f; ++k)
            to[k] = from[f - 1 - k];
    }
    fillColumnWeights(program);
    program.phases = program.repeatBegin = program.repeatEnd = 0;
    findRepeat(program);
    return program;
}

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
    const int perPhase = (program.repeatEnd - program.repeatBegin) / phases;
    const int zero = 0;
    VerticalJob job{};
    job.sourceStride = channels;
    job.rowBytes = perPhase * channels;
    job.filterSize = program.filterSize;
    job.start = &zero;
    job.rowBegin = 0;
    job.rowEnd = 1;
    job.targetStride = 0;
    if (phases == 1) {
        job.source = in + std::size_t(program.start[program.repeatBegin]) * channels;
        job.coefficients = program.weights(program.repeatBegin);
        job.target = out + std::size_t(program.repeatBegin) * channels;
        simdKernels().resampleVertical(job);
        return;
    }
    scratch.resize(std::size_t(job.rowBytes));
    for (int p = 0; p < phases; ++p) {
        const int first = program.repeatBegin + p;
        job.source = in + std::size_t(program.start[first]) * channels;
        job.coefficients = program.weights(first);
        job.target = scratch.data();
        simdKernels().resampleVertical(job);
        std::uint8_t* to = out + std::size_t(first) * channels;
        for (int m = 0; m < perPhase; ++m)
            std::memcpy(to + std::size_t(m) * phases * channels,
                        scratch.data() + std::size_t(m) * channels, std::size_t(channels));
    }
}

} // namespace

void resampleRowsHorizontal(const std::uint8_t* source, std::ptrdiff_t sourceStride,
                            std::uint8_t* target, std::ptrdiff_t targetStride, int channels,
                            const ResamplingProgram& program, int rowBegin, int rowEnd) {
    if (channels < 1 || channels > 4)
        throw ScriptError("Resize: unsupported sample layout");
    if (program.phases > 0) {
        thread_local std::vector<std::uint8_t> scratch;
        for (int y = rowBegin; y < rowEnd; ++y) {
            const std::uint8_t* in = source + sourceStride * y;
            std::uint8_t* out = target + targetStride * y;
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
