// The predictor network: window statistics, the exact scalar evaluation, and the kernels.
#pragma once

#include "networks.h"

#include <cstdint>
#include <vector>

namespace skalora::nnedi3 {

struct WindowStats {
    float mean = 0.0f;
    float sigma = 0.0f;
    float inv_sigma = 0.0f;
};

WindowStats window_stats(const int16_t* samples, int count);
// The same from the exact sum and sum of squares of the samples.
WindowStats window_stats_from_sums(int32_t sum, int32_t squares, int count);

// The network value y of one window, in the exact binary32 order of evaluation.
float network_value(const PredictorNetwork& net, const int16_t* samples, const WindowStats& stats,
                    bool int_weights, ExpMode exp_mode);

uint8_t round_prediction(float network_sum, int qual);

float exp_e0(float z);
float exp_e1(float z);

// Writes the predicted pixel of each of `count` windows; windows hold N samples each, back to
// back, and may be read as 32-bit pairs.
using PredictFn = void (*)(const FilterSetup& setup, const int16_t* windows,
                           const WindowStats* stats, int count, uint8_t* out);

void predict_scalar(const FilterSetup& setup, const int16_t* windows, const WindowStats* stats,
                    int count, uint8_t* out);

enum class Isa { Scalar, Sse2, Avx2, Avx512, Amx };

const char* isa_name(Isa isa);
std::vector<Isa> supported_isas();
// Restricts the kernels to `isa` (tests and benchmarks); must be one of supported_isas().
void force_isa(Isa isa);
Isa active_isa();

// The fastest kernel for this configuration; the vector kernels cover the integer weights
// with the e0 exponential (the default), the rest runs on the scalar reference.
PredictFn select_predictor(const FilterSetup& setup);

} // namespace skalora::nnedi3
