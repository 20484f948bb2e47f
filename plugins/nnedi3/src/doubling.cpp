#include "doubling.h"

#include "predictor.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace skalora::nnedi3 {

namespace {

// Samples readable on either side of a line in the band tiles; the widest window reaches 24
// and the new prescreener's last group 12 past the end.
constexpr int kPad = 32;
constexpr int kVerticalBand = 8;    // gaps per work item
constexpr int kHorizontalBand = 32; // rows per work item; a multiple of the prescreener group
constexpr int kChunk = 96;          // predicted pixels handed to the kernel at once

float elliott(float v) {
    return v / (1.0f + std::abs(v));
}

struct Scratch {
    std::vector<uint8_t> tile;
    std::vector<uint8_t> needs_prediction;
    std::vector<int> positions;
    std::vector<int16_t> windows;
    std::vector<WindowStats> stats;
    std::vector<uint8_t> predicted;
    std::vector<uint8_t> row;
};

Scratch& thread_scratch() {
    thread_local Scratch scratch;
    return scratch;
}

// Decides cubic or predictor for each new pixel of one gap and writes the cubic ones.
void prescreen_row(const FilterSetup& setup, const uint8_t* const lines6[6], int count,
                   uint8_t* out, std::vector<uint8_t>& needs_prediction) {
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
    } else {
        for (int x0 = 0; x0 < count; x0 += 4) {
            bool cubic[4];
            new_prescreener_decide(*setup.new_prescreener, lines4, x0, cubic);
            for (int i = 0; i < 4 && x0 + i < count; ++i) {
                needs_prediction[x0 + i] = !cubic[i];
            }
        }
    }
    const bool clamp_254 = setup.params.cubic_clamp_254;
    for (int x = 0; x < count; ++x) {
        if (!needs_prediction[x]) {
            out[x] = cubic_value(lines4[0][x], lines4[1][x], lines4[2][x], lines4[3][x], clamp_254);
        }
    }
}

void gather_windows(const PredictorNetwork& net, const uint8_t* const lines6[6],
                    const int* positions, int count, int16_t* windows, WindowStats* stats) {
    const int first_line = net.window_height == 6 ? 0 : 1;
    const int left = net.window_width / 2 - 1;
    for (int i = 0; i < count; ++i) {
        int16_t* w = windows + static_cast<size_t>(i) * net.inputs;
        for (int r = 0; r < net.window_height; ++r) {
            const uint8_t* src = lines6[first_line + r] + positions[i] - left;
            for (int c = 0; c < net.window_width; ++c) {
                *w++ = src[c];
            }
        }
        stats[i] = window_stats(windows + static_cast<size_t>(i) * net.inputs, net.inputs);
    }
}

// All new pixels of one gap; lines6 are L(g-3) .. L(g+2), readable kPad beyond [0, count).
int process_gap_row(const FilterSetup& setup, PredictFn predict, const uint8_t* const lines6[6],
                    int count, uint8_t* out, Scratch& s) {
    prescreen_row(setup, lines6, count, out, s.needs_prediction);
    s.positions.clear();
    for (int x = 0; x < count; ++x) {
        if (s.needs_prediction[x]) {
            s.positions.push_back(x);
        }
    }
    const auto& net = setup.predictors.front();
    s.windows.resize(static_cast<size_t>(kChunk) * net.inputs);
    s.stats.resize(kChunk);
    s.predicted.resize(kChunk);
    const int total = static_cast<int>(s.positions.size());
    for (int begin = 0; begin < total; begin += kChunk) {
        const int n = std::min(kChunk, total - begin);
        gather_windows(net, lines6, s.positions.data() + begin, n, s.windows.data(),
                       s.stats.data());
        predict(setup, s.windows.data(), s.stats.data(), n, s.predicted.data());
        for (int i = 0; i < n; ++i) {
            out[s.positions[begin + i]] = s.predicted[i];
        }
    }
    return total;
}

struct PassContext {
    ConstPlaneView src;
    PlaneView dst;
    int field;
    const FilterSetup& setup;
    PredictFn predict;
    PassCounters* counters;

    void count(int64_t new_pixels, int64_t predicted) const {
        if (counters) {
            counters->new_pixels += new_pixels;
            counters->predicted += predicted;
        }
    }
};

void vertical_band(const PassContext& pc, int t0, int t1) {
    Scratch& s = thread_scratch();
    const ConstPlaneView& src = pc.src;
    const int w = src.width;
    const int n = src.height;
    const int g0 = t0 + pc.field;
    const int g1 = t1 + pc.field;
    const int first_line = g0 - 3;
    const int line_count = g1 - g0 + 5;
    const int line_length = w + 2 * kPad;
    s.tile.resize(static_cast<size_t>(line_count) * line_length);
    for (int l = 0; l < line_count; ++l) {
        const int y = fold_index(first_line + l, n);
        uint8_t* line = &s.tile[static_cast<size_t>(l) * line_length];
        for (int a = -kPad; a < w + kPad; ++a) {
            line[a + kPad] = src.at(fold_index(a, w), y);
        }
    }
    s.row.resize(w);
    int64_t predicted = 0;
    for (int g = g0; g < g1; ++g) {
        const uint8_t* lines6[6];
        for (int i = 0; i < 6; ++i) {
            lines6[i] = &s.tile[static_cast<size_t>(g - 3 + i - first_line) * line_length + kPad];
        }
        predicted += process_gap_row(pc.setup, pc.predict, lines6, w, s.row.data(), s);
        const int out_y = 2 * g - pc.field;
        for (int x = 0; x < w; ++x) {
            pc.dst.at(x, out_y) = s.row[x];
        }
    }
    pc.count(static_cast<int64_t>(g1 - g0) * w, predicted);
    for (int t = t0; t < t1; ++t) {
        const int out_y = 2 * t + 1 - pc.field;
        for (int x = 0; x < w; ++x) {
            pc.dst.at(x, out_y) = src.at(x, t);
        }
    }
}

// The rotated pass: lines are input columns, and the along-line coordinate u runs upward from
// the bottom row, so that prescreener groups and window offsets match a clockwise rotation.
void horizontal_band(const PassContext& pc, int u0, int u1) {
    Scratch& s = thread_scratch();
    const ConstPlaneView& src = pc.src;
    const int w = src.width;
    const int h = src.height;
    const int count = u1 - u0;
    const int line_length = count + 2 * kPad;
    s.tile.resize(static_cast<size_t>(w) * line_length);
    for (int a = -kPad; a < count + kPad; ++a) {
        const int y = h - 1 - fold_index(u0 + a, h);
        for (int c = 0; c < w; ++c) {
            s.tile[static_cast<size_t>(c) * line_length + a + kPad] = src.at(c, y);
        }
    }
    s.row.resize(count);
    int64_t predicted = 0;
    const int g_first = pc.field;
    for (int g = g_first; g < g_first + w; ++g) {
        const uint8_t* lines6[6];
        for (int i = 0; i < 6; ++i) {
            lines6[i] = &s.tile[static_cast<size_t>(fold_index(g - 3 + i, w)) * line_length + kPad];
        }
        predicted += process_gap_row(pc.setup, pc.predict, lines6, count, s.row.data(), s);
        const int out_x = 2 * g - pc.field;
        for (int a = 0; a < count; ++a) {
            pc.dst.at(out_x, h - 1 - (u0 + a)) = s.row[a];
        }
    }
    pc.count(static_cast<int64_t>(w) * count, predicted);
    for (int u = u0; u < u1; ++u) {
        const int y = h - 1 - u;
        for (int k = 0; k < w; ++k) {
            pc.dst.at(2 * k + 1 - pc.field, y) = src.at(k, y);
        }
    }
}

} // namespace

bool old_prescreener_wants_cubic(const OldPrescreener& ps, bool int_weights,
                                 const uint8_t* const lines[4], int x) {
    float a[8];
    for (int j = 0; j < 4; ++j) {
        float h;
        if (int_weights) {
            int32_t sum = 0;
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 12; ++c) {
                    sum += ps.int_weights[j][12 * r + c] * lines[r][x - 5 + c];
                }
            }
            h = static_cast<float>(sum) * ps.scales[j] + ps.biases[j];
        } else {
            float sum = 0.0f;
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 12; ++c) {
                    sum += ps.weights[j][12 * r + c] * static_cast<float>(lines[r][x - 5 + c]);
                }
            }
            h = sum + ps.biases[j];
        }
        a[j] = j == 0 ? h : elliott(h);
    }
    for (int i = 0; i < 4; ++i) {
        float g = 0.0f;
        for (int j = 0; j < 4; ++j) {
            g += ps.layer2[i][j] * a[j];
        }
        a[4 + i] = elliott(g + ps.layer2_biases[i]);
    }
    float o[4];
    for (int i = 0; i < 4; ++i) {
        float sum = 0.0f;
        for (int j = 0; j < 8; ++j) {
            sum += ps.layer3[i][j] * a[j];
        }
        o[i] = sum + ps.layer3_biases[i];
    }
    return std::max(o[2], o[3]) <= std::max(o[0], o[1]);
}

void new_prescreener_decide(const NewPrescreener& ps, const uint8_t* const lines[4], int x0,
                            bool cubic[4]) {
    float a[4];
    for (int j = 0; j < 4; ++j) {
        int32_t sum = 0;
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 16; ++c) {
                sum += ps.int_weights[j][16 * r + c] * lines[r][x0 - 6 + c];
            }
        }
        a[j] = elliott(static_cast<float>(sum) * ps.scales[j] + ps.biases[j]);
    }
    for (int i = 0; i < 4; ++i) {
        float o = 0.0f;
        for (int j = 0; j < 4; ++j) {
            o += ps.layer2[j][i] * a[j];
        }
        cubic[i] = o + ps.layer2_biases[i] > 0.0f;
    }
}

void double_plane(ConstPlaneView src, PlaneView dst, Direction direction, int field,
                  const FilterSetup& setup, const Parallelism& parallelism,
                  PassCounters* counters) {
    const PassContext pc{src, dst, field, setup, select_predictor(setup), counters};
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

} // namespace skalora::nnedi3
