// The prescreeners that send easy pixels to cubic interpolation, and that interpolation.
#pragma once

#include "networks.h"

#include <cstdint>

namespace skalora::nnedi3 {

// The cubic value of the new pixel between b and c (lines a, b, c, d top to bottom).
inline uint8_t cubic_value(int a, int b, int c, int d, bool clamp_254) {
    const int v = (19 * (b + c) - 3 * (a + d) + 16) >> 5;
    const int high = clamp_254 ? 254 : 255;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > high ? high : v));
}

// The same for samples of any precision: the four samples carry some fraction bits, and the
// value is made with `scale` times as many (a power of two) and kept within 0 .. top. With
// scale 1 and top 255 (254 with the clamp) it equals cubic_value.
inline int cubic_sample(int a, int b, int c, int d, int scale, int top) {
    const int v = ((19 * (b + c) - 3 * (a + d)) * scale + 16) >> 5;
    return v < 0 ? 0 : (v > top ? top : v);
}

// Prescreener decisions; `lines` are the four lines L(g-2) .. L(g+1), indexed along the line.
bool old_prescreener_wants_cubic(const OldPrescreener& ps, bool int_weights,
                                 const uint8_t* const lines[4], int x);
void new_prescreener_decide(const NewPrescreener& ps, const uint8_t* const lines[4], int x0,
                            bool cubic[4]);
// The same with SSE2 (every x86-64 has it); the passes use this one. Reads 16 samples from x0-6.
void new_prescreener_decide_sse2(const NewPrescreener& ps, const uint8_t* const lines[4], int x0,
                                 bool cubic[4]);
// The decisions for the groups of a whole line of `count` new pixels at once (AVX-512 F and BW;
// callers check the processor): needs_prediction[x] is 0 for a cubic pixel, 1 otherwise.
// Reads 22 samples past the end of the line.
void new_prescreener_row_avx512(const NewPrescreener& ps, const uint8_t* const lines[4], int count,
                                uint8_t* needs_prediction);
// The same with AVX2 (callers check the processor). Reads 13 samples past the end of the line.
void new_prescreener_row_avx2(const NewPrescreener& ps, const uint8_t* const lines[4], int count,
                              uint8_t* needs_prediction);

} // namespace skalora::nnedi3
