// The predictor network: window statistics, the exact scalar evaluation, and the kernels.
#pragma once

#include "networks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace skalora::nnedi3 {

struct WindowStats {
    float mean = 0.0f;
    float sigma = 0.0f;
    float inv_sigma = 0.0f;
};

WindowStats window_stats(const int16_t* samples, int count);
// The same from the exact sum and sum of squares of the samples. This and round_prediction run
// for every new pixel, hence inline; static, because files compiled for newer processors
// include this header, and the linker must never pick their copy for the baseline code.
static inline WindowStats window_stats_from_sums(int32_t sum, int32_t squares, int count) {
    constexpr float kFlatVariance = 1.1920928955078125e-7f; // 2^-23
    const float scale = 1.0f / static_cast<float>(count);
    WindowStats stats;
    stats.mean = static_cast<float>(sum) * scale;
    const float variance = static_cast<float>(squares) * scale - stats.mean * stats.mean;
    if (variance > kFlatVariance) {
        stats.sigma = std::sqrt(variance);
        stats.inv_sigma = 1.0f / stats.sigma;
    }
    return stats;
}

// A window as bytes for the 8-bit kernels: shifted to its smallest sample and stretched to
// 0..kByteSampleTop. The weights of every neuron sum to about zero (their mean is removed), so
// the shift leaves the logits as they are, and the stretch is undone by the returned unit (about
// the window's range / kByteSampleTop), by which the logits' inverse deviation is multiplied. Low-
// contrast windows gain resolution, and the wide samples of later passes (two fraction bits)
// need no answer of their own. Flat windows give zeros (their prediction is the mean anyway).
// Inline and static like window_stats_from_sums: the kernels and the reference must round
// identically.
[[gnu::always_inline]] static inline float normalise_window(const int16_t* x, int count,
                                                            uint8_t* out) {
    int low = x[0];
    int high = x[0];
    for (int k = 1; k < count; ++k) {
        low = std::min<int>(low, x[k]);
        high = std::max<int>(high, x[k]);
    }
    const int range = high - low;
    if (range == 0) {
        std::fill(out, out + count, uint8_t{0});
        return 0.0f;
    }
    // The stretch in 16 fraction bits: integer steps, which the compiler turns into vector code
    // (float conversions it left scalar), and which round alike everywhere. The largest sample
    // lands on kByteSampleTop exactly: range * stretch differs from kByteSampleTop << 16 by at
    // most range / 2, less than the half step added.
    const int stretch = ((kByteSampleTop << 16) + range / 2) / range;
    for (int k = 0; k < count; ++k) {
        out[k] = static_cast<uint8_t>(((x[k] - low) * stretch + (1 << 15)) >> 16);
    }
    return 65536.0f / static_cast<float>(stretch);
}

// normalise_window for `count` windows of `inputs` samples each (a multiple of 16), back to
// back, with AVX2 (only the 8-bit kernels call it, all of which have it): bit for bit the same
// bytes and units.
void normalise_windows_avx2(const int16_t* windows, int count, int inputs, uint8_t* bytes,
                            float* units);

// The network value y of one window, in the exact binary32 order of evaluation.
float network_value(const PredictorNetwork& net, const int16_t* samples, const WindowStats& stats,
                    bool int_weights, ExpMode exp_mode);

// How a network value becomes a sample: the value, in the units of the window's samples, is
// scaled by a power of two (`scale`; 4 where 8-bit windows give a plane with two fraction
// bits) and rounded within 0 .. top.
struct SampleRange {
    float scale = 1.0f;
    float top = 255.0f;
};

static inline uint16_t round_prediction(float network_sum, int qual, SampleRange range = {}) {
    const float scale = qual == 2 ? 0.5f : 1.0f;
    // Both factors are powers of two, so the scaling itself rounds nothing.
    const float value = std::trunc(network_sum * scale * range.scale + 0.5f);
    return static_cast<uint16_t>(std::clamp(value, 0.0f, range.top));
}

float exp_e0(float z);
float exp_e1(float z);

// Writes the predicted pixel of each of `count` windows; windows hold N samples each, back to
// back, and may be read as 32-bit pairs.
using PredictFn = void (*)(const FilterSetup& setup, const int16_t* windows,
                           const WindowStats* stats, int count, SampleRange range, uint16_t* out);

void predict_scalar(const FilterSetup& setup, const int16_t* windows, const WindowStats* stats,
                    int count, SampleRange range, uint16_t* out);
// The reference of the 8-bit kernels (the e0 exponential): every window normalised to bytes.
void predict_scalar_bytes(const FilterSetup& setup, const int16_t* windows,
                          const WindowStats* stats, int count, SampleRange range, uint16_t* out);

// In order of preference; a processor need not have every level below the one it runs. No
// processor has AVX-VNNI and AVX-512 without its VNNI, so the order of those two only matters
// for the checks of the form `>= Isa::Avx512Bw` (the AVX-512 prescreener).
enum class Isa { Scalar, Sse2, Avx2, AvxVnni, Avx512Bw, Avx512, Amx };

const char* isa_name(Isa isa);
std::vector<Isa> supported_isas();
// The best of `supported` (in the order above) that is no better than the level named by
// `limit` (an isa_name); all of them when `limit` is null, empty or names no level. The kernels
// start at the best within SKALORA_ISA, so a whole job can run as on a processor without AMX,
// without AVX-512 or without AVX2.
Isa best_isa_within(const std::vector<Isa>& supported, const char* limit);
// Restricts the kernels to `isa` (tests and benchmarks); must be one of supported_isas().
void force_isa(Isa isa);
Isa active_isa();

// The fastest kernel for this configuration; the vector kernels cover the integer weights
// with the e0 exponential (the default), the rest runs on the scalar reference. Wide windows
// (samples beyond 255) need the 16-bit products; the tile kernel takes bytes only.
PredictFn select_predictor(const FilterSetup& setup, bool wide_windows = false);

} // namespace skalora::nnedi3
