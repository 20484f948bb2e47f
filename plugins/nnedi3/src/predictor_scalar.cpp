/*
 * Computes predicted pixels one window at a time in scalar arithmetic, from 16-bit samples or from
 * samples first normalised to bytes. In each network the first half of the neurons gives softmax
 * weights through an exponential and the second half gives bounded values; their weighted average,
 * scaled by the window's deviation and added to its mean, is the network's value. The values of
 * all networks are summed before rounding. The prediction functions read the window statistics, so
 * the caller must have them ready.
 */
#include "predictor.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <vector>

namespace skalora::nnedi3 {

namespace {

constexpr float kMinSoftmaxSum = 1e-10f;
// Within this range exp_e0's conversion fits int32 and its bits form a positive normal float: 80
// gives about 2.033e9, below the limit of 2.147e9, and -80 about 9.67e7.
constexpr float kExpClamp = 80.0f;

float exp_by_mode(float z, ExpMode mode) {
    switch (mode) {
    case ExpMode::E0:
        return exp_e0(z);
    case ExpMode::E1:
        return exp_e1(z);
    case ExpMode::Exact:
        break;
    }
    return std::exp(std::clamp(z, -kExpClamp, kExpClamp));
}

float logit(const PredictorNetwork& net, int j, const int16_t* x, const WindowStats& stats,
            bool int_weights) {
    const size_t row = static_cast<size_t>(j) * net.inputs;
    if (int_weights) {
        const int16_t* q = &net.int_weights[row];
        // Two products of -32768 by -32768 already reach 2^31, hence the 64-bit sum.
        int64_t sum = 0;
        for (int k = 0; k < net.inputs; ++k) {
            sum += static_cast<int64_t>(q[k]) * x[k];
        }
        const float scaled = static_cast<float>(sum) * net.scales[j];
        return scaled * stats.inv_sigma + net.biases[j];
    }
    const float* w = &net.weights[row];
    float sum = 0.0f;
    for (int k = 0; k < net.inputs; ++k) {
        sum += w[k] * static_cast<float>(x[k]);
    }
    return sum * stats.inv_sigma + net.biases[j];
}

// The 8-bit form: normalised samples against the bytes, an exact 32-bit sum.
float byte_logit(const PredictorNetwork& net, const ByteWeights& form, int j, const uint8_t* x,
                 const WindowStats& stats) {
    const int8_t* q = &form.weights[static_cast<size_t>(j) * net.inputs];
    // A product is at most 255 * 128 = 32640 in magnitude, so 32 bits suffice for up to 65793
    // inputs.
    int32_t sum = 0;
    for (int k = 0; k < net.inputs; ++k) {
        sum += q[k] * x[k];
    }
    const float scaled = static_cast<float>(sum) * form.scales[j];
    return scaled * stats.inv_sigma + net.biases[j];
}

float byte_network_value(const PredictorNetwork& net, const uint8_t* samples,
                         const WindowStats& stats) {
    const ByteWeights& form = net.bytes;
    float weighted = 0.0f;
    float total = 0.0f;
    for (int j = 0; j < net.half; ++j) {
        const float e = exp_e0(byte_logit(net, form, j, samples, stats));
        const float z = byte_logit(net, form, net.half + j, samples, stats);
        weighted += e * (z / (1.0f + std::abs(z)));
        total += e;
    }
    // The negated comparison also sends a NaN total to the mean.
    if (!(total > kMinSoftmaxSum)) {
        return stats.mean;
    }
    return ((5.0f * weighted) / total) * stats.sigma + stats.mean;
}

} // namespace

float exp_e0(float z) {
    // The factor is about 2^23 / ln 2, so the whole part of z / ln 2 lands in the exponent field
    // and the fraction in the mantissa, a linear interpolation between powers of two. The offset
    // lies slightly below the bits of 1.0 (1065353216): z = 0 gives about 0.971.
    const float u = std::clamp(z, -kExpClamp, kExpClamp) * 12102203.0f + 1064866816.0f;
    return std::bit_cast<float>(static_cast<int32_t>(u));
}

float exp_e1(float z) {
    const float y = std::clamp(z, -kExpClamp, kExpClamp) * 1.4426950409f;
    // Adding 128.5 makes the value positive, so the truncating cast rounds y to nearest. For z =
    // 1, y is 1.4427, i is 1 and r is 0.4427; p is then about 1.3573, which the exponent bits
    // double to 2.7146.
    const int i = static_cast<int>(y + 128.5f) - 128;
    const float r = y - static_cast<float>(i);
    const float p = (1.00035f + 0.701277797f * r) + (0.237348593f * r) * r;
    return p * std::bit_cast<float>(static_cast<uint32_t>(i + 127) << 23);
}

WindowStats window_stats(const int16_t* samples, int count) {
    int32_t sum = 0;
    // The sum of squares must stay below 2^31: with samples up to 255 that allows 33025 of them.
    int32_t squares = 0;
    for (int k = 0; k < count; ++k) {
        sum += samples[k];
        squares += samples[k] * samples[k];
    }
    return window_stats_from_sums(sum, squares, count);
}

float network_value(const PredictorNetwork& net, const int16_t* samples, const WindowStats& stats,
                    bool int_weights, ExpMode exp_mode) {
    float weighted = 0.0f;
    float total = 0.0f;
    for (int j = 0; j < net.half; ++j) {
        const float e = exp_by_mode(logit(net, j, samples, stats, int_weights), exp_mode);
        const float z = logit(net, net.half + j, samples, stats, int_weights);
        const float t = z / (1.0f + std::abs(z));
        weighted += e * t;
        total += e;
    }
    if (!(total > kMinSoftmaxSum)) {
        return stats.mean;
    }
    // The average of t lies within -1 .. 1, so the result is at most five deviations from the
    // mean.
    const float ratio = (5.0f * weighted) / total;
    return ratio * stats.sigma + stats.mean;
}

void predict_scalar(const FilterSetup& setup, const int16_t* windows, const WindowStats* stats,
                    int count, SampleRange range, uint16_t* out) {
    const int n = setup.predictors.front().inputs;
    for (int p = 0; p < count; ++p) {
        const int16_t* x = windows + static_cast<size_t>(p) * n;
        float sum = 0.0f;
        for (const auto& net : setup.predictors) {
            sum += network_value(net, x, stats[p], setup.int_weights, setup.exp_mode);
        }
        out[p] = round_prediction(sum, setup.params.qual, range);
    }
}

} // namespace skalora::nnedi3

namespace skalora::nnedi3 {

namespace {

void predict_bytes(const FilterSetup& setup, const int16_t* windows, const WindowStats* stats,
                   int count, SampleRange range, uint16_t* out) {
    const int n = setup.predictors.front().inputs;
    std::vector<uint8_t> bytes(n);
    for (int p = 0; p < count; ++p) {
        const int16_t* x = windows + static_cast<size_t>(p) * n;
        // Only the logits see the unit; the mean and deviation stay the window's own.
        WindowStats scaled = stats[p];
        // Folding the returned factor into inv_sigma scales the byte sums but leaves the biases,
        // added afterwards, untouched.
        scaled.inv_sigma = stats[p].inv_sigma * normalise_window(x, n, bytes.data());
        float sum = 0.0f;
        for (const auto& net : setup.predictors) {
            sum += byte_network_value(net, bytes.data(), scaled);
        }
        out[p] = round_prediction(sum, setup.params.qual, range);
    }
}

} // namespace

void predict_scalar_bytes(const FilterSetup& setup, const int16_t* windows,
                          const WindowStats* stats, int count, SampleRange range, uint16_t* out) {
    predict_bytes(setup, windows, stats, count, range, out);
}

} // namespace skalora::nnedi3
