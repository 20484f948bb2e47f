#include "centring_resize.h"

#include "weigh_rows.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <memory>
#include <type_traits>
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
    // NaN would pass the clamp and make the conversion undefined.
    const double taps = ep0 && !std::isnan(*ep0) ? std::trunc(*ep0 + 0.5) : fallback;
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

// The rows of the weighted sums for the taps of output `first` of a horizontal pass: tap k
// reads the row from its source sample, so that where the program repeats, sample m of each
// row is the tap of output first + m * phases.
void tap_rows(const engine::ResamplingProgram& program, int first, const uint16_t* in,
              std::vector<const uint16_t*>& rows) {
    for (int k = 0; k < program.filterSize; ++k) {
        rows[k] = in + program.start[first] + k;
    }
}

// One output row of a horizontal pass over the source row `in`. Where the program repeats,
// each phase is one run of weighted sums over shifted rows; the outputs around it go singly.
void horizontal_row(const engine::ResamplingProgram& program, const uint16_t* in, int shift,
                    int32_t top, uint16_t* row, std::vector<const uint16_t*>& rows,
                    std::vector<uint16_t>& scratch) {
    const auto single = [&](int i) {
        tap_rows(program, i, in, rows);
        weigh_rows_plain(
            {rows.data(), program.weights(i), program.filterSize, 1, shift, top, row + i});
    };
    const int phases = program.phases;
    const int repeat_begin = phases > 0 ? program.repeatBegin : program.targetSize;
    const int repeat_end = phases > 0 ? program.repeatEnd : program.targetSize;
    for (int i = 0; i < repeat_begin; ++i) {
        single(i);
    }
    if (phases > 0) {
        const int per_phase = (repeat_end - repeat_begin) / phases;
        scratch.resize(static_cast<size_t>(per_phase));
        for (int p = 0; p < phases; ++p) {
            const int first = repeat_begin + p;
            tap_rows(program, first, in, rows);
            uint16_t* sums = phases == 1 ? row + first : scratch.data();
            weigh_rows({rows.data(), program.weights(first), program.filterSize, per_phase, shift,
                        top, sums});
            if (phases > 1) {
                for (int m = 0; m < per_phase; ++m) {
                    row[first + m * phases] = scratch[m];
                }
            }
        }
    }
    for (int i = repeat_end; i < program.targetSize; ++i) {
        single(i);
    }
}

// One output row `o` of a vertical pass.
void vertical_row(const engine::ResamplingProgram& program, int o, WideConstPlaneView in, int width,
                  int shift, int32_t top, uint16_t* row, std::vector<const uint16_t*>& rows) {
    for (int k = 0; k < program.filterSize; ++k) {
        rows[k] = in.data + (program.start[o] + k) * in.stride;
    }
    weigh_rows({rows.data(), program.weights(o), program.filterSize, width, shift, top, row});
}

// A pass along rows (horizontal) or columns (vertical) from plane `in` with `in_bits` fraction
// bits into `out` with `out_bits`, rounded and kept in the 8-bit range.
template <class Out>
void run_pass(const engine::ResamplingProgram& program, bool vertical, WideConstPlaneView in,
              int in_bits, PlaneViewOf<Out> out, int out_bits, const Parallelism& parallelism) {
    const int shift = kCoefficientBits + in_bits - out_bits;
    const int32_t top = 255 << out_bits;
    auto body = [&](int32_t begin, int32_t end) {
        std::vector<uint16_t> row(static_cast<size_t>(out.width));
        std::vector<const uint16_t*> rows(static_cast<size_t>(program.filterSize));
        std::vector<uint16_t> scratch;
        for (int y = begin; y < end; ++y) {
            Out* target = out.data + y * out.stride;
            // A plain 16-bit plane takes the sums in place; anything else through the row.
            uint16_t* sums = row.data();
            if constexpr (std::is_same_v<Out, uint16_t>) {
                if (out.step == 1) {
                    sums = target;
                }
            }
            if (vertical) {
                vertical_row(program, y, in, out.width, shift, top, sums, rows);
            } else {
                horizontal_row(program, in.data + y * in.stride, shift, top, sums, rows, scratch);
            }
            if (sums != row.data()) {
                continue;
            }
            // Locals: a byte store could alias `out` itself, and the compiler would load its
            // fields again for every sample.
            const ptrdiff_t step = out.step;
            const int width = out.width;
            const uint16_t* sums_row = row.data();
            for (int x = 0; x < width; ++x) {
                target[x * step] = static_cast<Out>(sums_row[x]);
            }
        }
    };
    parallelism.for_ranges(out.height, body);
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
    // The first pass writes every sample: no value-initialiser.
    const std::unique_ptr<uint16_t[]> middle(
        new uint16_t[static_cast<size_t>(middle_width) * middle_height]);
    const WidePlaneView mid{middle.get(), middle_width, 1, middle_width, middle_height};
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
