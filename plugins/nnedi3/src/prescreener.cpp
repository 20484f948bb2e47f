/*
 * Small neural networks that decide whether a new pixel gets by with cubic interpolation. The old
 * one judges a single pixel from 12 samples on each of four lines; the new one judges four
 * neighbouring pixels at once from 16 samples per line. The new one exists as a scalar and an SSE2
 * function, which differ only in how they compute the first layer and share new_prescreener_output
 * for the second.
 */
#include "prescreener.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>

namespace skalora::nnedi3 {

namespace {

float elliott(float v) {
    return v / (1.0f + std::abs(v));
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
                    // The window spans x - 5 to x + 6, so those samples must be readable on all
                    // four lines.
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
        // Neuron 0 stays linear; only the other three are squashed.
        a[j] = j == 0 ? h : elliott(h);
    }
    for (int i = 0; i < 4; ++i) {
        float g = 0.0f;
        for (int j = 0; j < 4; ++j) {
            g += ps.layer2[i][j] * a[j];
        }
        // Stored behind the first layer's outputs because the third layer reads all eight values.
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
    // A tie goes to cubic.
    return std::max(o[2], o[3]) <= std::max(o[0], o[1]);
}

namespace {

void new_prescreener_output(const NewPrescreener& ps, const float a[4], bool cubic[4]) {
    for (int i = 0; i < 4; ++i) {
        float o = 0.0f;
        for (int j = 0; j < 4; ++j) {
            // Indexed by neuron first, then output, the reverse of the old prescreener's layer2.
            // The AVX2 and AVX-512 row functions add in this same order with the bias last;
            // another order rounds differently and could flip a decision near zero.
            o += ps.layer2[j][i] * a[j];
        }
        // Strictly greater, so a sum of exactly zero means prediction.
        cubic[i] = o + ps.layer2_biases[i] > 0.0f;
    }
}

} // namespace

void new_prescreener_decide(const NewPrescreener& ps, const uint8_t* const lines[4], int x0,
                            bool cubic[4]) {
    float a[4];
    for (int j = 0; j < 4; ++j) {
        int32_t sum = 0;
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 16; ++c) {
                // The window x0 - 6 to x0 + 9 is centred on the group x0 to x0 + 3. The sum fits
                // int32: 64 * 255 * 32768 is about 5.3e8.
                sum += ps.int_weights[j][16 * r + c] * lines[r][x0 - 6 + c];
            }
        }
        a[j] = elliott(static_cast<float>(sum) * ps.scales[j] + ps.biases[j]);
    }
    new_prescreener_output(ps, a, cubic);
}

void new_prescreener_decide_sse2(const NewPrescreener& ps, const uint8_t* const lines[4], int x0,
                                 bool cubic[4]) {
    const __m128i zero = _mm_setzero_si128();
    __m128i acc[4] = {zero, zero, zero, zero};
    for (int r = 0; r < 4; ++r) {
        const __m128i px = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lines[r] + x0 - 6));
        const __m128i low = _mm_unpacklo_epi8(px, zero);
        const __m128i high = _mm_unpackhi_epi8(px, zero);
        for (int j = 0; j < 4; ++j) {
            const int16_t* w = &ps.int_weights[j][16 * r];
            acc[j] = _mm_add_epi32(
                acc[j],
                _mm_add_epi32(
                    _mm_madd_epi16(low, _mm_loadu_si128(reinterpret_cast<const __m128i*>(w))),
                    _mm_madd_epi16(high,
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 8)))));
        }
    }
    // Sum each accumulator's four lanes into lane j.
    const __m128i t01 =
        _mm_add_epi32(_mm_unpacklo_epi32(acc[0], acc[1]), _mm_unpackhi_epi32(acc[0], acc[1]));
    const __m128i t23 =
        _mm_add_epi32(_mm_unpacklo_epi32(acc[2], acc[3]), _mm_unpackhi_epi32(acc[2], acc[3]));
    // t01 holds (a0+a2, b0+b2, a1+a3, b1+b3) for neurons 0 and 1, and t23 the same for 2 and 3.
    // Adding their low and high halves gives the four totals in neuron order.
    const __m128i sums = _mm_add_epi32(_mm_unpacklo_epi64(t01, t23), _mm_unpackhi_epi64(t01, t23));
    const __m128 h = _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(sums), _mm_loadu_ps(ps.scales.data())),
                                _mm_loadu_ps(ps.biases.data()));
    const __m128 magnitude = _mm_andnot_ps(_mm_set1_ps(-0.0f), h);
    alignas(16) float a[4];
    // A true division, as in elliott; a reciprocal estimate would round differently from the
    // scalar function.
    _mm_store_ps(a, _mm_div_ps(h, _mm_add_ps(_mm_set1_ps(1.0f), magnitude)));
    new_prescreener_output(ps, a, cubic);
}

} // namespace skalora::nnedi3
