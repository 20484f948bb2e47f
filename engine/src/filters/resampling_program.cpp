/*
 * Turns a kernel and a source window on one axis into integer weights: for each output, the first
 * input to read and a fixed number of weights scaled to a total of 16384. buildProgram samples the
 * kernel around each output's centre, normalises and rounds, then copies the weights into by-tap
 * order and looks for a run of outputs that repeats. buildBottomUpProgram does this for the
 * mirrored window and flips the result, after which those two derived parts have to be made again.
 * A Kernel's support must cover the range where its shape is non-zero, since support alone decides
 * how many inputs are read.
 */
#include "resampling_program.h"

#include "../script_error.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>

namespace skalora::engine {

namespace {

double sincValue(double x) {
    const double t = std::fabs(x);
    // Zero would divide 0 by 0. The limit there is 1, and within this distance the quotient
    // differs from it by less than 2e-12.
    if (t <= 1e-6)
        return 1.0;
    return std::sin(std::numbers::pi * t) / (std::numbers::pi * t);
}

// At distances 0, 1 and 2 this gives 1 - b/3, b/6 and 0. With b = 0 an output that sits on an
// input copies it; with b = 1/3 it takes about 0.056 of each neighbour as well.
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
        // Outer pieces are written in the distance from their inner knot and have no constant
        // term, so they are zero at that knot. A distance of 1.5 becomes x = 0.5 and gives -0.075.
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

// A transposed copy of the coefficients, with one tap's weights for consecutive outputs side by
// side. It does not follow later changes: code that rewrites the coefficients has to call this
// again.
void fillColumnWeights(ResamplingProgram& program) {
    const int t = program.targetSize;
    const int f = program.filterSize;
    program.columnWeights.resize(static_cast<std::size_t>(t) * f);
    for (int i = 0; i < t; ++i)
        for (int k = 0; k < f; ++k)
            program.columnWeights[std::size_t(k) * t + i] = program.weights(i)[k];
}

Kernel make(Kernel::Shape shape, double support) {
    Kernel kernel;
    kernel.shape = shape;
    kernel.support = support;
    return kernel;
}

ScriptError weightsOutOfRange() {
    return ScriptError("Resize: the kernel's weights for this resize are out of range (its "
                       "parameters lie too far from the usual ones)");
}

// Partial sums of cumulative weights may stay in range while single weights, which are their
// differences, and the sums of a side do not.
void checkWeightSides(const std::int32_t* weights, int filterSize) {
    // For example, weights -1000, 18384, -1000 total 16384, but their sides are 18384 and 2000.
    // The 64-bit sums keep a long filter from overflowing before the comparison.
    std::int64_t positive = 0;
    std::int64_t negative = 0;
    for (int k = 0; k < filterSize; ++k)
        (weights[k] > 0 ? positive : negative) += std::abs(std::int64_t{weights[k]});
    if (positive > kLargestWeightSide || negative > kLargestWeightSide)
        throw weightsOutOfRange();
}

// Needs i >= phases. The weights are compared after rounding, so tiny differences in position
// between outputs do not break a run unless they change an integer weight.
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
            // The loop goes one past the last output so that a run reaching the end of the row is
            // closed and measured too.
            if (i < program.targetSize && repeatsAfter(program, i, phases))
                continue;
            // Outputs [runBegin, i) repeat; each phase gets the same number of them.
            const int count = (i - runBegin) / phases;
            // The limit is per phase, so two phases need at least 64 outputs. A two-phase run of
            // 67 outputs has count 33 and is cut to 66. A later run has to be strictly longer to
            // replace the one already stored.
            if (count >= kShortest && count * phases > program.repeatEnd - program.repeatBegin) {
                program.phases = phases;
                program.repeatBegin = runBegin;
                program.repeatEnd = runBegin + count * phases;
            }
            runBegin = i;
        }
    }
}

} // namespace

double Kernel::operator()(double x) const {
    const double t = std::fabs(x);
    switch (shape) {
    case Shape::Point:
        // The bound is inclusive because point sampling has one tap: at position 0.5 buildProgram
        // picks input 1, exactly 0.5 away, and a strict bound would leave that output without any
        // weight.
        return t <= 0.5 ? 1.0 : 0.0;
    case Shape::Bilinear:
        return t < 1.0 ? 1.0 - t : 0.0;
    case Shape::Bicubic:
        return bicubicValue(t, b, c);
    case Shape::Lanczos:
        return t < taps ? sincValue(t) * sincValue(t / taps) : 0.0;
    case Shape::Blackman:
        // The window falls to 0.42 - 0.5 + 0.08 = 0 at t = taps, so the cut-off there makes no
        // step.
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
        // With p = 30 this is 2 to the power -3t², or 0.125 at distance 1. A smaller p widens the
        // bell and blurs more.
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
// Support and taps have to stay equal: support sets how many inputs are read, taps where the shape
// is cut to zero.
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

// Needs extent and targetSize above zero, as both are divided by.
ResamplingProgram buildProgram(const Kernel& kernel, int sourceSize, double offset, double extent,
                               int targetSize) {
    const double n = sourceSize;
    // Point sampling never widens into a box filter when shrinking.
    const double scale =
        kernel.shape == Kernel::Shape::Point ? 1.0 : std::min(targetSize / extent, 1.0);
    // When shrinking, the kernel is stretched over the source by 1/scale. Going from 1920 to 640
    // gives scale 1/3, so Lanczos with 3 taps gets radius 9 and reads 18 inputs.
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
    // Pixel centres are aligned, not left edges: enlarging 8 to 16 starts at -0.25 and steps by
    // 0.5.
    double position = offset + (extent - targetSize) / (2.0 * targetSize);
    for (int i = 0; i < targetSize; ++i, position += step) {
        // Clamped while still a double, so a window far outside the source cannot overflow the
        // conversion to int. The last input read is at most n - 1.
        const int end = static_cast<int>(std::clamp(std::trunc(position + radius), -1.0, n - 1.0));
        const int start = std::max(0, end - taps + 1);
        // An output beyond the edge is weighted as if it sat on the edge pixel. Bilinear at -0.25
        // therefore gives input 0 the whole 16384.
        const double centre = std::clamp(position, 0.0, n - 1.0);
        double total = 0.0;
        for (int k = 0; k < taps; ++k) {
            raw[k] = kernel((start + k - centre) * scale);
            total += raw[k];
        }
        // Avoids a division by zero; the cumulative values below are then divided by 1.
        if (total == 0.0)
            total = 1.0;
        // Cumulative rounding makes the integer weights sum to exactly 16384.
        std::int32_t* weights = program.coefficients.data() + std::size_t(i) * filterSize;
        double cumulative = 0.0;
        std::int32_t previous = 0;
        for (int k = 0; k < taps; ++k) {
            cumulative += raw[k];
            // Bilinear at position 0.25 has raw weights 0.75 and 0.25, so the running values are
            // 12288 and 16384 and the weights 12288 and 4096. Both sums add in the same order,
            // which makes the last ratio exactly 1. The negated test below also catches NaN, and
            // has to come before the cast.
            const double scaled = std::trunc(16384.0 * (cumulative / total) + 0.5);
            if (!(std::fabs(scaled) <= kLargestWeightSide))
                throw weightsOutOfRange();
            const auto rounded = static_cast<std::int32_t>(scaled);
            // With 4 inputs and 6 taps, taps 3, 4 and 5 all add to the last weight, hence += on
            // zeroed storage.
            weights[std::min(k, filterSize - 1)] += rounded - previous;
            previous = rounded;
        }
        checkWeightSides(weights, filterSize);
        program.start[i] = start;
    }
    fillColumnWeights(program);
    findRepeat(program);
    return program;
}

ResamplingProgram buildBottomUpProgram(const Kernel& kernel, int sourceSize, double offset,
                                       double extent, int targetSize) {
    // The window is measured from the bottom: of 480 rows, top 20 and extent 400 become offset 60.
    const ResamplingProgram bottomUp =
        buildProgram(kernel, sourceSize, sourceSize - offset - extent, extent, targetSize);
    ResamplingProgram program = bottomUp;
    const int f = bottomUp.filterSize;
    for (int o = 0; o < targetSize; ++o) {
        const int i = targetSize - 1 - o;
        // The last input read from below is the first from above: with 8 rows and 2 taps, start 0
        // becomes 6. The weights are reversed to match.
        program.start[o] = sourceSize - bottomUp.start[i] - f;
        const std::int32_t* from = bottomUp.weights(i);
        std::int32_t* to = program.coefficients.data() + std::size_t(o) * f;
        for (int k = 0; k < f; ++k)
            to[k] = from[f - 1 - k];
    }
    fillColumnWeights(program);
    // The copied run describes the unflipped order, and findRepeat only replaces a run with a
    // longer one, so it has to be cleared first.
    program.phases = program.repeatBegin = program.repeatEnd = 0;
    findRepeat(program);
    return program;
}

} // namespace skalora::engine
