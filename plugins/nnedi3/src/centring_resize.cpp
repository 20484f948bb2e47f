#include "centring_resize.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <vector>

namespace skalora::nnedi3 {

namespace {

// The plane between the passes: six fraction bits, clamped to the 8-bit range as the engine
// clamps its 8-bit plane there.
constexpr int kMiddleBits = 6;
constexpr int kCoefficientBits = 14; // the programs' weights sum to 2^14

std::string lower(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

int taps_from(std::optional<double> ep0, int fallback) {
    const double taps = ep0 ? std::trunc(*ep0 + 0.5) : fallback;
    return static_cast<int>(std::clamp(taps, 1.0, 100.0));
}

// The kernels of the engine's resizers by name, with the arguments nnedi3_rpow2 passes them.
std::optional<engine::Kernel> kernel_named(const std::string& name, std::optional<double> ep0,
                                           std::optional<double> ep1) {
    using engine::Kernel;
    const std::string n = lower(name);
    if (n == "lanczosresize") {
        return Kernel::lanczos(taps_from(ep0, 3));
    }
    if (n == "lanczos4resize") {
        return Kernel::lanczos(4);
    }
    if (n == "blackmanresize") {
        return Kernel::blackman(taps_from(ep0, 4));
    }
    if (n == "sincresize") {
        return Kernel::sinc(taps_from(ep0, 4));
    }
    if (n == "spline16resize") {
        return Kernel::spline16();
    }
    if (n == "spline36resize") {
        return Kernel::spline36();
    }
    if (n == "spline64resize") {
        return Kernel::spline64();
    }
    if (n == "bilinearresize") {
        return Kernel::bilinear();
    }
    if (n == "pointresize") {
        return Kernel::point();
    }
    if (n == "bicubicresize") {
        return Kernel::bicubic(ep0.value_or(1.0 / 3.0), ep1.value_or(1.0 / 3.0));
    }
    return std::nullopt;
}

// One output row of a horizontal pass: source samples `in`, one per column.
template <class In>
void resample_row(const engine::ResamplingProgram& program, const In* in, int32_t* sums) {
    const int f = program.filterSize;
    for (int i = 0; i < program.targetSize; ++i) {
        const In* taps = in + program.start[i];
        const int32_t* w = program.weights(i);
        int32_t sum = 0;
        for (int k = 0; k < f; ++k) {
            sum += w[k] * taps[k];
        }
        sums[i] = sum;
    }
}

// One output row of a vertical pass, `width` samples wide, from the rows it weighs.
template <class In>
void resample_column_row(const engine::ResamplingProgram& program, int o, const In* plane,
                         ptrdiff_t stride, int width, int32_t* sums) {
    std::fill(sums, sums + width, 0);
    const int32_t* w = program.weights(o);
    for (int k = 0; k < program.filterSize; ++k) {
        const In* row = plane + (program.start[o] + k) * stride;
        const int32_t weight = w[k];
        for (int x = 0; x < width; ++x) {
            sums[x] += weight * row[x];
        }
    }
}

// Sums of `in_bits` samples into samples with `out_bits`, rounded and kept in 0 .. 255.
template <class Out>
void store_rounded(const int32_t* sums, int count, int in_bits, int out_bits, Out* out,
                   int out_step) {
    const int shift = kCoefficientBits + in_bits - out_bits;
    const int32_t half = int32_t{1} << (shift - 1);
    const int32_t top = 255 << out_bits;
    for (int i = 0; i < count; ++i) {
        out[static_cast<ptrdiff_t>(i) * out_step] =
            static_cast<Out>(std::clamp((sums[i] + half) >> shift, 0, top));
    }
}

// A pass along rows (horizontal) or columns (vertical) from plane `in` into `out`.
template <class In, class Out>
void run_pass(const engine::ResamplingProgram& program, bool vertical, ConstPlaneViewOf<In> in,
              int in_bits, PlaneViewOf<Out> out, int out_bits, const Parallelism& parallelism) {
    const int rows = out.height;
    auto body = [&](int32_t begin, int32_t end) {
        std::vector<int32_t> sums(static_cast<size_t>(out.width));
        for (int y = begin; y < end; ++y) {
            if (vertical) {
                resample_column_row(program, y, in.data, in.stride, out.width, sums.data());
            } else {
                resample_row(program, in.data + y * in.stride, sums.data());
            }
            store_rounded(sums.data(), out.width, in_bits, out_bits, out.data + y * out.stride,
                          out.step);
        }
    };
    parallelism.for_ranges(rows, body);
}

} // namespace

std::optional<CentringResize>
plan_centring_resize(const std::string& name, std::optional<double> ep0, std::optional<double> ep1,
                     int source_width, int source_height, double shift, int target_width,
                     int target_height, bool packed_rgb) {
    const auto kernel = kernel_named(name, ep0, ep1);
    if (!kernel || target_width <= 0 || target_height <= 0) {
        return std::nullopt;
    }
    CentringResize resize;
    try {
        resize.horizontal =
            engine::buildProgram(*kernel, source_width, shift, source_width, target_width);
        resize.vertical = packed_rgb ? engine::buildBottomUpProgram(*kernel, source_height, shift,
                                                                    source_height, target_height)
                                     : engine::buildProgram(*kernel, source_height, shift,
                                                            source_height, target_height);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    resize.vertical_first = static_cast<double>(source_height) * target_width <
                            static_cast<double>(source_width) * target_height;
    return resize;
}

void apply_centring_resize(const CentringResize& resize, WideConstPlaneView src, int bits,
                           PlaneView dst, const Parallelism& parallelism) {
    const int middle_width = resize.vertical_first ? src.width : dst.width;
    const int middle_height = resize.vertical_first ? dst.height : src.height;
    std::vector<uint16_t> middle(static_cast<size_t>(middle_width) * middle_height);
    const WidePlaneView mid{middle.data(), middle_width, 1, middle_width, middle_height};
    if (resize.vertical_first) {
        run_pass(resize.vertical, true, src, bits, mid, kMiddleBits, parallelism);
        run_pass(resize.horizontal, false, WideConstPlaneView(mid), kMiddleBits, dst, 0,
                 parallelism);
    } else {
        run_pass(resize.horizontal, false, src, bits, mid, kMiddleBits, parallelism);
        run_pass(resize.vertical, true, WideConstPlaneView(mid), kMiddleBits, dst, 0, parallelism);
    }
}

} // namespace skalora::nnedi3
