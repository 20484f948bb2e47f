// The resampling kernels and the per-axis program of integer coefficients (sum 16384) that
// every resizer applies; the nnedi3 plug-in builds the same programs for its centring resize.
#pragma once

#include <cstdint>
#include <vector>

namespace skalora::engine {

struct Kernel {
    enum class Shape {
        Point,
        Bilinear,
        Bicubic,
        Lanczos,
        Blackman,
        Sinc,
        Spline16,
        Spline36,
        Spline64,
        Gauss
    };
    Shape shape = Shape::Lanczos;
    double support = 3.0;
    double b = 1.0 / 3.0, c = 1.0 / 3.0; // bicubic
    int taps = 3;                        // lanczos, blackman, sinc
    double p = 30.0;                     // gauss

    double operator()(double x) const;
    static Kernel point();
    static Kernel bilinear();
    static Kernel bicubic(double b, double c);
    static Kernel lanczos(int taps);
    static Kernel blackman(int taps);
    static Kernel sinc(int taps);
    static Kernel spline16();
    static Kernel spline36();
    static Kernel spline64();
    static Kernel gauss(double p);
};

// For output i, the inputs start[i] … start[i] + filterSize − 1 with the given weights.
struct ResamplingProgram {
    int sourceSize = 0;
    int targetSize = 0;
    int filterSize = 0;
    std::vector<int> start;
    std::vector<std::int32_t> coefficients; // targetSize * filterSize
    // The same weights by tap: columnWeights[k * targetSize + i] = weights(i)[k].
    std::vector<std::int32_t> columnWeights;
    const std::int32_t* weights(int i) const {
        return coefficients.data() + std::size_t(i) * filterSize;
    }
    // Where the program repeats, as it does inside the picture when enlarging by a whole
    // factor or shifting at the same size: over outputs [repeatBegin, repeatEnd), output
    // i + phases starts one input after output i with the same weights. The horizontal pass
    // runs such outputs as rows of contiguous loads instead of gathers. 0 phases: no repeat.
    int phases = 0;
    int repeatBegin = 0;
    int repeatEnd = 0;
};

// The most that the positive (or the negative) weights of one output may add up to: four times
// their total. The weighted sums then fit 32 bits over samples of up to 15 bits, as the nnedi3
// plug-in applies them, and with room to spare over bytes; every kernel with the parameters
// scripts use stays below 3 times.
constexpr std::int32_t kLargestWeightSide = 4 * 16384 - 1;

// The program of one axis: source size N, source offset and extent, target size T. Throws
// ScriptError when the source is too small for the kernel, and when the kernel's weights would
// pass kLargestWeightSide (far-out kernel parameters, or an edge that cuts the kernel where it
// sums to almost nothing).
ResamplingProgram buildProgram(const Kernel& kernel, int sourceSize, double offset, double extent,
                               int targetSize);

// The vertical program of packed RGB, built in bottom-up row order (as that storage order
// rounds) and returned for top-down rows.
ResamplingProgram buildBottomUpProgram(const Kernel& kernel, int sourceSize, double offset,
                                       double extent, int targetSize);

} // namespace skalora::engine
