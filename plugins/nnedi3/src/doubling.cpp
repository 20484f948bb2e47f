#include "doubling.h"

#include "predictor.h"
#include "prescreener.h"
#include "stage_times.h"
#include "transpose.h"
#include "windows.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

struct Scratch {
    std::vector<uint8_t> tile;
    std::vector<uint8_t> needs_prediction;
    LineStats line_stats;
    // Windows waiting for the predictor, gathered across the rows of a band so that the
    // kernels get full chunks; each result goes to its target in `rows`.
    std::vector<uint8_t*> targets;
    std::vector<int16_t> windows;
    std::vector<WindowStats> stats;
    std::vector<uint8_t> predicted;
    int pending = 0;
    std::vector<uint8_t> rows;   // the new lines of one band
    std::vector<uint8_t> turned; // the rotated pass's new lines turned back into picture rows
    std::vector<const uint8_t*> row_pointers;
    int step = 0; // the doubling step being worked on, for the stage times
};

// Out of line: in the plug-in every thread-local access is a call into the dynamic linker, and
// inlined here the compiler repeats that call inside the pixel loops.
[[gnu::noinline]] Scratch& thread_scratch() {
    thread_local Scratch scratch;
    return scratch;
}

// Decides cubic or predictor for each new pixel of one gap and writes the cubic ones.
void prescreen_row(const FilterSetup& setup, const uint8_t* const lines6[6], int count,
                   uint8_t* out, std::vector<uint8_t>& needs_prediction, int step) {
    const StageTimer timer(step, Stage::Prescreener);
    needs_prediction.assign(count, 1);
    if (setup.params.pscrn == 0) {
        return;
    }
    const uint8_t* const* lines4 = lines6 + 1;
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
    const bool clamp_254 = setup.params.cubic_clamp_254;
    for (int x = 0; x < count; ++x) {
        out[x] = cubic_value(lines4[0][x], lines4[1][x], lines4[2][x], lines4[3][x], clamp_254);
    }
}

void flush_predictions(const FilterSetup& setup, PredictFn predict, Scratch& s) {
    if (s.pending == 0) {
        return;
    }
    const StageTimer timer(s.step, Stage::Predictor);
    predict(setup, s.windows.data(), s.stats.data(), s.pending, s.predicted.data());
    for (int i = 0; i < s.pending; ++i) {
        *s.targets[i] = s.predicted[i];
    }
    s.pending = 0;
}

// All new pixels of one gap; lines6 are L(g-3) .. L(g+2), readable kPad beyond [0, count).
// Predictor pixels may still be pending on return (flush_predictions writes them). Returns how
// many of them the predictor decided.
int process_gap_row(const FilterSetup& setup, PredictFn predict, const uint8_t* const lines6[6],
                    int count, uint8_t* out, Scratch& s) {
    prescreen_row(setup, lines6, count, out, s.needs_prediction, s.step);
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
            out[x] = round_prediction(sum, setup.params.qual);
            continue;
        }
        if (whole_line) {
            copy_window(net, lines6, x, window);
        }
        s.stats[s.pending] = stats;
        s.targets[s.pending] = out + x;
        if (++s.pending == kChunk) {
            flush_predictions(setup, predict, s);
        }
    }
    return predicted;
}

struct PassContext {
    ConstPlaneView src;
    PlaneView dst;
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

    uint8_t read(int x, int y) const { return src.at(x, y - src_origin); }
    uint8_t& write(int x, int y) const { return dst.at(x, y - dst_origin); }
    const uint8_t* source_row(int y) const { return src.data + (y - src_origin) * src.stride; }
    uint8_t* target_row(int y) const { return dst.data + (y - dst_origin) * dst.stride; }

    void count(int64_t new_pixels, int64_t predicted) const {
        if (counters) {
            counters->new_pixels += new_pixels;
            counters->predicted += predicted;
        }
    }
};

void vertical_band(const PassContext& pc, int t0, int t1) {
    const StageTimer timer(pc.step, Stage::UprightPass);
    Scratch& s = thread_scratch();
    s.step = pc.step;
    const ConstPlaneView& src = pc.src;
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
        uint8_t* line = &s.tile[static_cast<size_t>(l) * line_length] + kPad;
        // Only the margins fold; fold_index divides, which is too slow for every sample.
        for (int a = -kPad; a < 0; ++a) {
            line[a] = pc.read(fold_index(a, w), y);
        }
        copy_samples(pc.source_row(y), src.step, line, 1, w);
        for (int a = w; a < w + kPad; ++a) {
            line[a] = pc.read(fold_index(a, w), y);
        }
    }
    s.rows.resize(static_cast<size_t>(g1 - g0) * w);
    int64_t predicted = 0;
    for (int g = g0; g < g1; ++g) {
        const uint8_t* lines6[6];
        for (int i = 0; i < 6; ++i) {
            lines6[i] = &s.tile[static_cast<size_t>(g - 3 + i - first_line) * line_length + kPad];
        }
        predicted += process_gap_row(pc.setup, pc.predict, lines6, w,
                                     &s.rows[static_cast<size_t>(g - g0) * w], s);
    }
    flush_predictions(pc.setup, pc.predict, s);
    for (int g = g0; g < g1; ++g) {
        const uint8_t* row = &s.rows[static_cast<size_t>(g - g0) * w];
        copy_samples(row, 1, pc.target_row(2 * g - pc.field), pc.dst.step, w);
    }
    pc.count(static_cast<int64_t>(g1 - g0) * w, predicted);
    add_stage_pixels(pc.step, static_cast<int64_t>(g1 - g0) * w, predicted);
    for (int t = t0; t < t1; ++t) {
        copy_samples(pc.source_row(t), src.step, pc.target_row(2 * t + 1 - pc.field), pc.dst.step,
                     w);
    }
}

// The rotated pass's lines: line c is picture column c, from the bottom row upward, with kPad
// folded samples on either side.
void fill_rotated_tile(const PassContext& pc, int u0, int count, Scratch& s) {
    const ConstPlaneView& src = pc.src;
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
    transpose_bytes(s.row_pointers.data(), line_length, w, s.tile.data(), line_length);
}

// Writes the picture rows of the band: each new line's samples (in `s.rows`, one line per
// picture column) beside the old row's samples.
void write_rotated_rows(const PassContext& pc, int u0, int count, Scratch& s) {
    const int w = pc.src.width;
    const int h = pc.src_height;
    const int field = pc.field;
    if (pc.src.step != 1 || pc.dst.step != 1) {
        for (int k = 0; k < w; ++k) {
            const uint8_t* row = &s.rows[static_cast<size_t>(k) * count];
            for (int a = 0; a < count; ++a) {
                pc.write(2 * k + field, h - 1 - (u0 + a)) = row[a];
            }
        }
        for (int u = u0; u < u0 + count; ++u) {
            const int y = h - 1 - u;
            for (int k = 0; k < w; ++k) {
                pc.write(2 * k + 1 - field, y) = pc.read(k, y);
            }
        }
        return;
    }
    s.row_pointers.resize(static_cast<size_t>(w));
    for (int k = 0; k < w; ++k) {
        s.row_pointers[k] = &s.rows[static_cast<size_t>(k) * count];
    }
    s.turned.resize(static_cast<size_t>(count) * w);
    transpose_bytes(s.row_pointers.data(), w, count, s.turned.data(), w);
    for (int a = 0; a < count; ++a) {
        const int y = h - 1 - (u0 + a);
        const uint8_t* fresh = &s.turned[static_cast<size_t>(a) * w];
        const uint8_t* old = pc.source_row(y);
        interleave_bytes(field == 0 ? fresh : old, field == 0 ? old : fresh, w, pc.target_row(y));
    }
}

// The rotated pass: lines are input columns, and the along-line coordinate u runs upward from
// the bottom row, so that prescreener groups and window offsets match a clockwise rotation.
void horizontal_band(const PassContext& pc, int u0, int u1) {
    const StageTimer timer(pc.step, Stage::RotatedPass);
    Scratch& s = thread_scratch();
    s.step = pc.step;
    const ConstPlaneView& src = pc.src;
    const int w = src.width;
    const int count = u1 - u0;
    const int line_length = count + 2 * kPad;
    s.tile.resize(static_cast<size_t>(w) * line_length);
    fill_rotated_tile(pc, u0, count, s);
    s.rows.resize(static_cast<size_t>(w) * count);
    int64_t predicted = 0;
    const int g_first = pc.field;
    for (int g = g_first; g < g_first + w; ++g) {
        const uint8_t* lines6[6];
        for (int i = 0; i < 6; ++i) {
            lines6[i] = &s.tile[static_cast<size_t>(fold_index(g - 3 + i, w)) * line_length + kPad];
        }
        predicted += process_gap_row(pc.setup, pc.predict, lines6, count,
                                     &s.rows[static_cast<size_t>(g - g_first) * count], s);
    }
    flush_predictions(pc.setup, pc.predict, s);
    pc.count(static_cast<int64_t>(w) * count, predicted);
    add_stage_pixels(pc.step, static_cast<int64_t>(w) * count, predicted);
    write_rotated_rows(pc, u0, count, s);
}

} // namespace

void double_plane(ConstPlaneView src, PlaneView dst, Direction direction, int field,
                  const FilterSetup& setup, const Parallelism& parallelism, PassCounters* counters,
                  int step) {
    const PassContext pc{src,      dst,        field, setup, select_predictor(setup),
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
void double_step(ConstPlaneView src, PlaneView dst, int field, const FilterSetup& setup,
                 const Parallelism& parallelism, PassCounters* counters, int step) {
    const int w = src.width;
    const int h = src.height;
    const PredictFn predict = select_predictor(setup);
    const int bands = (h + kStepBand - 1) / kStepBand;
    auto body = [&](int32_t begin, int32_t end) {
        thread_local std::vector<uint8_t> wide;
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
            const PlaneView band{wide.data(), 2 * w, 1, 2 * w, rows};
            const PassContext widen{src, band, field, setup, predict, counters, h, 0, h - u1, step};
            horizontal_band(widen, u0, u1);
            const PassContext heighten{band,     dst, field,  setup, predict,
                                       counters, h,   h - u1, 0,     step};
            vertical_band(heighten, t0, t1);
        }
    };
    parallelism.for_ranges(bands, body);
}

} // namespace skalora::nnedi3
