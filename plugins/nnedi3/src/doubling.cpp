#include "doubling.h"

#include "predictor.h"
#include "prescreener.h"
#include "stage_times.h"
#include "transpose.h"
#include "windows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

namespace skalora::nnedi3 {

namespace {

// Samples readable on either side of a line in the band tiles; the widest window reaches 24
// and the new prescreener's last group 12 past the end.
constexpr int kPad = 32;
constexpr int kVerticalBand = 8;    // gaps per work item
constexpr int kHorizontalBand = 32; // rows per work item; a multiple of the prescreener group
constexpr int kChunk = 120;         // predicted pixels handed to the kernel at once
constexpr int kStepBand = 64;       // output line pairs per work item of a whole step

template <class T> constexpr bool kWide = std::is_same_v<T, uint16_t>;

// How a pass with In samples in and Out samples out scales and rounds what it makes.
struct PassFormat {
    int in_bits = 0; // fraction bits of the source samples
    int shift = 0;   // fraction bits the output adds to them
    SampleRange range;
    int cubic_top = 255;

    template <class In, class Out> static PassFormat of(const FilterSetup& setup) {
        PassFormat f;
        f.in_bits = kWide<In> ? setup.wide_bits : 0;
        const int out_bits = kWide<Out> ? setup.wide_bits : 0;
        f.shift = out_bits - f.in_bits;
        f.range = {static_cast<float>(1 << f.shift), static_cast<float>(255 << out_bits)};
        f.cubic_top = (setup.params.cubic_clamp_254 ? 254 : 255) << out_bits;
        return f;
    }
};

template <class In, class Out> struct Scratch {
    std::vector<In> tile;
    // For wide input, the tile rounded to 8 bits: the prescreeners read bytes.
    std::vector<uint8_t> narrow_tile;
    std::vector<uint8_t> needs_prediction;
    LineStats line_stats;
    // Windows waiting for the predictor, gathered across the rows of a band so that the
    // kernels get full chunks; each result goes to its target in `rows`.
    std::vector<Out*> targets;
    std::vector<int16_t> windows;
    std::vector<WindowStats> stats;
    std::vector<uint16_t> predicted;
    int pending = 0;
    std::vector<Out> rows;    // the new lines of one band
    std::vector<Out> turned;  // the rotated pass's new lines turned back into picture rows
    std::vector<Out> old_row; // an old row widened to the output's samples
    std::vector<const In*> row_pointers;
    std::vector<const Out*> new_line_pointers;
    int step = 0; // the doubling step being worked on, for the stage times
};

// Out of line: in the plug-in every thread-local access is a call into the dynamic linker, and
// inlined here the compiler repeats that call inside the pixel loops.
template <class In, class Out> [[gnu::noinline]] Scratch<In, Out>& thread_scratch() {
    thread_local Scratch<In, Out> scratch;
    return scratch;
}

// The prescreeners' 8-bit lines: the tile itself, or for wide samples its rounded copy.
const uint8_t* narrow_lines(const std::vector<uint8_t>& tile, std::vector<uint8_t>&, int) {
    return tile.data();
}
const uint8_t* narrow_lines(const std::vector<uint16_t>& tile, std::vector<uint8_t>& narrow,
                            int bits) {
    narrow.resize(tile.size());
    const int half = bits > 0 ? 1 << (bits - 1) : 0;
    for (size_t i = 0; i < tile.size(); ++i) {
        narrow[i] = static_cast<uint8_t>((tile[i] + half) >> bits);
    }
    return narrow.data();
}

// Samples of one type into another: widening adds `shift` fraction bits.
void copy_converted(const uint8_t* src, int src_step, uint8_t* dst, int dst_step, int count, int) {
    copy_samples(src, src_step, dst, dst_step, count);
}
void copy_converted(const uint16_t* src, int src_step, uint16_t* dst, int dst_step, int count,
                    int) {
    copy_samples(src, src_step, dst, dst_step, count);
}
void copy_converted(const uint8_t* src, int src_step, uint16_t* dst, int dst_step, int count,
                    int shift) {
    copy_samples(src, src_step, dst, dst_step, count, shift);
}

// Decides cubic or predictor for each new pixel of one gap and writes the cubic ones.
template <class In, class Out>
void prescreen_row(const FilterSetup& setup, const PassFormat& format, const In* const lines6[6],
                   const uint8_t* const narrow6[6], int count, Out* out,
                   std::vector<uint8_t>& needs_prediction, int step) {
    const StageTimer timer(step, Stage::Prescreener);
    needs_prediction.assign(count, 1);
    if (setup.params.pscrn == 0) {
        return;
    }
    const uint8_t* const* lines4 = narrow6 + 1;
    if (setup.old_prescreener) {
        for (int x = 0; x < count; ++x) {
            needs_prediction[x] = !old_prescreener_wants_cubic(
                *setup.old_prescreener, setup.old_prescreener_int, lines4, x);
        }
    } else if (active_isa() >= Isa::Avx512Bw) {
        new_prescreener_row_avx512(*setup.new_prescreener, lines4, count, needs_prediction.data());
    } else if (active_isa() >= Isa::Avx2) {
        new_prescreener_row_avx2(*setup.new_prescreener, lines4, count, needs_prediction.data());
    } else {
        for (int x0 = 0; x0 < count; x0 += 4) {
            bool cubic[4];
            new_prescreener_decide_sse2(*setup.new_prescreener, lines4, x0, cubic);
            for (int i = 0; i < 4 && x0 + i < count; ++i) {
                needs_prediction[x0 + i] = !cubic[i];
            }
        }
    }
    // Every pixel gets its cubic value, so the loop has no branch and vectorises; the
    // predictor's pixels are overwritten later.
    const In* const* wide4 = lines6 + 1;
    const int scale = 1 << format.shift;
    const int top = format.cubic_top;
    for (int x = 0; x < count; ++x) {
        out[x] = static_cast<Out>(
            cubic_sample(wide4[0][x], wide4[1][x], wide4[2][x], wide4[3][x], scale, top));
    }
}

template <class In, class Out>
void flush_predictions(const FilterSetup& setup, const PassFormat& format, PredictFn predict,
                       Scratch<In, Out>& s) {
    if (s.pending == 0) {
        return;
    }
    const StageTimer timer(s.step, Stage::Predictor);
    predict(setup, s.windows.data(), s.stats.data(), s.pending, format.range, s.predicted.data());
    for (int i = 0; i < s.pending; ++i) {
        *s.targets[i] = static_cast<Out>(s.predicted[i]);
    }
    s.pending = 0;
}

// All new pixels of one gap; lines6 are L(g-3) .. L(g+2), readable kPad beyond [0, count).
// Predictor pixels may still be pending on return (flush_predictions writes them). Returns how
// many of them the predictor decided.
template <class In, class Out>
int process_gap_row(const FilterSetup& setup, const PassFormat& format, PredictFn predict,
                    const In* const lines6[6], const uint8_t* const narrow6[6], int count, Out* out,
                    Scratch<In, Out>& s) {
    prescreen_row(setup, format, lines6, narrow6, count, out, s.needs_prediction, s.step);
    const auto& net = setup.predictors.front();
    s.windows.resize(static_cast<size_t>(kChunk) * net.inputs);
    s.stats.resize(kChunk);
    s.predicted.resize(kChunk);
    s.targets.resize(kChunk);
    // The whole line's statistics cost a few operations per new pixel, a window's own some
    // fifty per predicted pixel: the line's pay off once about one pixel in four is predicted.
    const auto wanted = std::count(s.needs_prediction.begin(), s.needs_prediction.end(), 1);
    const bool whole_line = wanted * 4 > count;
    if (whole_line) {
        s.line_stats.compute(net, lines6, count);
    }
    int predicted = 0;
    const uint8_t* const needs = s.needs_prediction.data();
    for (int x = 0; x < count; ++x) {
        // Prescreened lines are mostly long runs of cubic pixels: memchr skips them many
        // samples at a time.
        const void* next = std::memchr(needs + x, 1, static_cast<size_t>(count - x));
        if (next == nullptr) {
            break;
        }
        x = static_cast<int>(static_cast<const uint8_t*>(next) - needs);
        ++predicted;
        int16_t* window = &s.windows[static_cast<size_t>(s.pending) * net.inputs];
        WindowStats stats;
        if (whole_line) {
            stats = s.line_stats.at(x);
        } else {
            copy_window(net, lines6, x, window);
            stats = window_stats(window, net.inputs);
        }
        if (stats.sigma == 0.0f) {
            // Every network returns the mean of a flat window; no need to run them.
            const float sum = setup.params.qual == 2 ? stats.mean + stats.mean : stats.mean;
            out[x] = static_cast<Out>(round_prediction(sum, setup.params.qual, format.range));
            continue;
        }
        if (whole_line) {
            copy_window(net, lines6, x, window);
        }
        s.stats[s.pending] = stats;
        s.targets[s.pending] = out + x;
        if (++s.pending == kChunk) {
            flush_predictions(setup, format, predict, s);
        }
    }
    return predicted;
}

template <class In, class Out> struct PassContext {
    ConstPlaneViewOf<In> src;
    PlaneViewOf<Out> dst;
    int field;
    const FilterSetup& setup;
    PredictFn predict;
    PassCounters* counters;
    // The views may hold only a band of rows of the logical planes: row y of the source plane
    // (src_height rows in all) is row y - src_origin of `src`, and likewise for dst.
    int src_height;
    int src_origin = 0;
    int dst_origin = 0;
    int step = 0;
    PassFormat format = PassFormat::of<In, Out>(setup);

    In read(int x, int y) const { return src.at(x, y - src_origin); }
    Out& write(int x, int y) const { return dst.at(x, y - dst_origin); }
    const In* source_row(int y) const { return src.data + (y - src_origin) * src.stride; }
    Out* target_row(int y) const { return dst.data + (y - dst_origin) * dst.stride; }
    Out widen(In v) const { return static_cast<Out>(v << format.shift); }

    void count(int64_t new_pixels, int64_t predicted) const {
        if (counters) {
            counters->new_pixels += new_pixels;
            counters->predicted += predicted;
        }
    }
};

template <class In, class Out> void vertical_band(const PassContext<In, Out>& pc, int t0, int t1) {
    const StageTimer timer(pc.step, Stage::UprightPass);
    Scratch<In, Out>& s = thread_scratch<In, Out>();
    s.step = pc.step;
    const ConstPlaneViewOf<In>& src = pc.src;
    const int w = src.width;
    const int n = pc.src_height;
    const int g0 = t0 + pc.field;
    const int g1 = t1 + pc.field;
    const int first_line = g0 - 3;
    const int line_count = g1 - g0 + 5;
    const int line_length = w + 2 * kPad;
    s.tile.resize(static_cast<size_t>(line_count) * line_length);
    for (int l = 0; l < line_count; ++l) {
        const int y = fold_index(first_line + l, n);
        In* line = &s.tile[static_cast<size_t>(l) * line_length] + kPad;
        // Only the margins fold; fold_index divides, which is too slow for every sample.
        for (int a = -kPad; a < 0; ++a) {
            line[a] = pc.read(fold_index(a, w), y);
        }
        copy_samples(pc.source_row(y), src.step, line, 1, w);
        for (int a = w; a < w + kPad; ++a) {
            line[a] = pc.read(fold_index(a, w), y);
        }
    }
    const uint8_t* narrow = narrow_lines(s.tile, s.narrow_tile, pc.format.in_bits);
    s.rows.resize(static_cast<size_t>(g1 - g0) * w);
    int64_t predicted = 0;
    for (int g = g0; g < g1; ++g) {
        const In* lines6[6];
        const uint8_t* narrow6[6];
        for (int i = 0; i < 6; ++i) {
            const size_t at = static_cast<size_t>(g - 3 + i - first_line) * line_length + kPad;
            lines6[i] = &s.tile[at];
            narrow6[i] = narrow + at;
        }
        predicted += process_gap_row(pc.setup, pc.format, pc.predict, lines6, narrow6, w,
                                     &s.rows[static_cast<size_t>(g - g0) * w], s);
    }
    flush_predictions(pc.setup, pc.format, pc.predict, s);
    for (int g = g0; g < g1; ++g) {
        const Out* row = &s.rows[static_cast<size_t>(g - g0) * w];
        copy_samples(row, 1, pc.target_row(2 * g - pc.field), pc.dst.step, w);
    }
    pc.count(static_cast<int64_t>(g1 - g0) * w, predicted);
    add_stage_pixels(pc.step, static_cast<int64_t>(g1 - g0) * w, predicted);
    for (int t = t0; t < t1; ++t) {
        copy_converted(pc.source_row(t), src.step, pc.target_row(2 * t + 1 - pc.field), pc.dst.step,
                       w, pc.format.shift);
    }
}

// The rotated pass's lines: line c is picture column c, from the bottom row upward, with kPad
// folded samples on either side.
template <class In, class Out>
void fill_rotated_tile(const PassContext<In, Out>& pc, int u0, int count, Scratch<In, Out>& s) {
    const ConstPlaneViewOf<In>& src = pc.src;
    const int w = src.width;
    const int h = pc.src_height;
    const int line_length = count + 2 * kPad;
    if (src.step != 1) {
        for (int a = -kPad; a < count + kPad; ++a) {
            const int y = h - 1 - fold_index(u0 + a, h);
            for (int c = 0; c < w; ++c) {
                s.tile[static_cast<size_t>(c) * line_length + a + kPad] = pc.read(c, y);
            }
        }
        return;
    }
    s.row_pointers.resize(static_cast<size_t>(line_length));
    for (int a = -kPad; a < count + kPad; ++a) {
        s.row_pointers[a + kPad] = pc.source_row(h - 1 - fold_index(u0 + a, h));
    }
    transpose_samples(s.row_pointers.data(), line_length, w, s.tile.data(), line_length);
}

// Writes the picture rows of the band: each new line's samples (in `s.rows`, one line per
// picture column) beside the old row's samples.
template <class In, class Out>
void write_rotated_rows(const PassContext<In, Out>& pc, int u0, int count, Scratch<In, Out>& s) {
    const int w = pc.src.width;
    const int h = pc.src_height;
    const int field = pc.field;
    if (pc.src.step != 1 || pc.dst.step != 1) {
        for (int k = 0; k < w; ++k) {
            const Out* row = &s.rows[static_cast<size_t>(k) * count];
            for (int a = 0; a < count; ++a) {
                pc.write(2 * k + field, h - 1 - (u0 + a)) = row[a];
            }
        }
        for (int u = u0; u < u0 + count; ++u) {
            const int y = h - 1 - u;
            for (int k = 0; k < w; ++k) {
                pc.write(2 * k + 1 - field, y) = pc.widen(pc.read(k, y));
            }
        }
        return;
    }
    s.new_line_pointers.resize(static_cast<size_t>(w));
    for (int k = 0; k < w; ++k) {
        s.new_line_pointers[k] = &s.rows[static_cast<size_t>(k) * count];
    }
    s.turned.resize(static_cast<size_t>(count) * w);
    transpose_samples(s.new_line_pointers.data(), w, count, s.turned.data(), w);
    for (int a = 0; a < count; ++a) {
        const int y = h - 1 - (u0 + a);
        const Out* fresh = &s.turned[static_cast<size_t>(a) * w];
        const Out* old;
        if constexpr (std::is_same_v<In, Out>) {
            old = pc.source_row(y);
        } else {
            s.old_row.resize(static_cast<size_t>(w));
            copy_converted(pc.source_row(y), 1, s.old_row.data(), 1, w, pc.format.shift);
            old = s.old_row.data();
        }
        interleave_samples(field == 0 ? fresh : old, field == 0 ? old : fresh, w, pc.target_row(y));
    }
}

// The rotated pass: lines are input columns, and the along-line coordinate u runs upward from
// the bottom row, so that prescreener groups and window offsets match a clockwise rotation.
template <class In, class Out>
void horizontal_band(const PassContext<In, Out>& pc, int u0, int u1) {
    const StageTimer timer(pc.step, Stage::RotatedPass);
    Scratch<In, Out>& s = thread_scratch<In, Out>();
    s.step = pc.step;
    const ConstPlaneViewOf<In>& src = pc.src;
    const int w = src.width;
    const int count = u1 - u0;
    const int line_length = count + 2 * kPad;
    s.tile.resize(static_cast<size_t>(w) * line_length);
    fill_rotated_tile(pc, u0, count, s);
    const uint8_t* narrow = narrow_lines(s.tile, s.narrow_tile, pc.format.in_bits);
    s.rows.resize(static_cast<size_t>(w) * count);
    int64_t predicted = 0;
    const int g_first = pc.field;
    for (int g = g_first; g < g_first + w; ++g) {
        const In* lines6[6];
        const uint8_t* narrow6[6];
        for (int i = 0; i < 6; ++i) {
            const size_t at = static_cast<size_t>(fold_index(g - 3 + i, w)) * line_length + kPad;
            lines6[i] = &s.tile[at];
            narrow6[i] = narrow + at;
        }
        predicted += process_gap_row(pc.setup, pc.format, pc.predict, lines6, narrow6, count,
                                     &s.rows[static_cast<size_t>(g - g_first) * count], s);
    }
    flush_predictions(pc.setup, pc.format, pc.predict, s);
    pc.count(static_cast<int64_t>(w) * count, predicted);
    add_stage_pixels(pc.step, static_cast<int64_t>(w) * count, predicted);
    write_rotated_rows(pc, u0, count, s);
}

template <class In> PredictFn predictor_for(const FilterSetup& setup) {
    return select_predictor(setup, kWide<In> && setup.wide_bits > 0);
}

template <class In, class Out>
void double_plane_of(ConstPlaneViewOf<In> src, PlaneViewOf<Out> dst, Direction direction, int field,
                     const FilterSetup& setup, const Parallelism& parallelism,
                     PassCounters* counters, int step) {
    const PassContext<In, Out> pc{src,      dst,        field, setup, predictor_for<In>(setup),
                                  counters, src.height, 0,     0,     step};
    if (direction == Direction::Vertical) {
        const int bands = (src.height + kVerticalBand - 1) / kVerticalBand;
        auto body = [&](int32_t begin, int32_t end) {
            for (int32_t b = begin; b < end; ++b) {
                vertical_band(pc, b * kVerticalBand, std::min(src.height, (b + 1) * kVerticalBand));
            }
        };
        parallelism.for_ranges(bands, body);
    } else {
        const int bands = (src.height + kHorizontalBand - 1) / kHorizontalBand;
        auto body = [&](int32_t begin, int32_t end) {
            for (int32_t b = begin; b < end; ++b) {
                horizontal_band(pc, b * kHorizontalBand,
                                std::min(src.height, (b + 1) * kHorizontalBand));
            }
        };
        parallelism.for_ranges(bands, body);
    }
}

// Each band of new lines needs the widened lines its windows reach; they are widened here, a
// few more than the band, so that no widened plane is ever held whole.
template <class In, class Out>
void double_step_of(ConstPlaneViewOf<In> src, PlaneViewOf<Out> dst, int field,
                    const FilterSetup& setup, const Parallelism& parallelism,
                    PassCounters* counters, int step) {
    const int w = src.width;
    const int h = src.height;
    const PredictFn predict = predictor_for<In>(setup);
    const PredictFn predict_band = predictor_for<Out>(setup);
    const int bands = (h + kStepBand - 1) / kStepBand;
    auto body = [&](int32_t begin, int32_t end) {
        thread_local std::vector<Out> wide;
        for (int32_t b = begin; b < end; ++b) {
            const int t0 = b * kStepBand;
            const int t1 = std::min(h, t0 + kStepBand);
            int lowest = h - 1;
            int highest = 0;
            for (int m = t0 + field - 3; m <= t1 + field + 1; ++m) {
                lowest = std::min(lowest, fold_index(m, h));
                highest = std::max(highest, fold_index(m, h));
            }
            // Rows lowest..highest in the upward coordinate u = h-1-y, with the band start on
            // the prescreener's four-row grid.
            const int u0 = (h - 1 - highest) & ~3;
            const int u1 = std::min(h, h - lowest);
            const int rows = u1 - u0;
            wide.resize(static_cast<size_t>(rows) * 2 * w);
            const PlaneViewOf<Out> band{wide.data(), 2 * w, 1, 2 * w, rows};
            const PassContext<In, Out> widen{src,      band, field, setup,  predict,
                                             counters, h,    0,     h - u1, step};
            horizontal_band(widen, u0, u1);
            const PassContext<Out, Out> heighten{band,     dst, field,  setup, predict_band,
                                                 counters, h,   h - u1, 0,     step};
            vertical_band(heighten, t0, t1);
        }
    };
    parallelism.for_ranges(bands, body);
}

} // namespace

void double_plane(ConstPlaneView src, PlaneView dst, Direction direction, int field,
                  const FilterSetup& setup, const Parallelism& parallelism, PassCounters* counters,
                  int step) {
    double_plane_of(src, dst, direction, field, setup, parallelism, counters, step);
}

void double_plane(ConstPlaneView src, WidePlaneView dst, Direction direction, int field,
                  const FilterSetup& setup, const Parallelism& parallelism, PassCounters* counters,
                  int step) {
    double_plane_of(src, dst, direction, field, setup, parallelism, counters, step);
}

void double_plane(WideConstPlaneView src, WidePlaneView dst, Direction direction, int field,
                  const FilterSetup& setup, const Parallelism& parallelism, PassCounters* counters,
                  int step) {
    double_plane_of(src, dst, direction, field, setup, parallelism, counters, step);
}

void double_step(ConstPlaneView src, PlaneView dst, int field, const FilterSetup& setup,
                 const Parallelism& parallelism, PassCounters* counters, int step) {
    double_step_of(src, dst, field, setup, parallelism, counters, step);
}

void double_step(ConstPlaneView src, WidePlaneView dst, int field, const FilterSetup& setup,
                 const Parallelism& parallelism, PassCounters* counters, int step) {
    double_step_of(src, dst, field, setup, parallelism, counters, step);
}

void double_step(WideConstPlaneView src, WidePlaneView dst, int field, const FilterSetup& setup,
                 const Parallelism& parallelism, PassCounters* counters, int step) {
    double_step_of(src, dst, field, setup, parallelism, counters, step);
}

} // namespace skalora::nnedi3
