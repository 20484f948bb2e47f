// One line-doubling pass of nnedi3 (double height), and its rotated twin that doubles the width.
#pragma once

#include "networks.h"
#include "parallel.h"
#include "plane.h"

#include <atomic>
#include <cstdint>

namespace skalora::nnedi3 {

enum class Direction { Vertical, Horizontal };

// Counts for benchmarks: how many new pixels a run made and how many the predictor computed.
struct PassCounters {
    std::atomic<int64_t> new_pixels{0};
    std::atomic<int64_t> predicted{0};
};

// dst is (w, 2h) for Vertical and (2w, h) for Horizontal. With field 1 the input lines land on
// even output lines (columns), with field 0 on odd ones. src and dst must not overlap.
void double_plane(ConstPlaneView src, PlaneView dst, Direction direction, int field,
                  const FilterSetup& setup, const Parallelism& parallelism,
                  PassCounters* counters = nullptr);

// Both passes of one rpow2 step, width first: dst is (2w, 2h). Equals double_plane
// horizontally into a (2w, h) plane and then vertically, without holding that plane.
void double_step(ConstPlaneView src, PlaneView dst, int field, const FilterSetup& setup,
                 const Parallelism& parallelism, PassCounters* counters = nullptr);

// The cubic value of the new pixel between b and c (lines a, b, c, d top to bottom).
inline uint8_t cubic_value(int a, int b, int c, int d, bool clamp_254) {
    const int v = (19 * (b + c) - 3 * (a + d) + 16) >> 5;
    const int high = clamp_254 ? 254 : 255;
    return static_cast<uint8_t>(v < 0 ? 0 : (v > high ? high : v));
}

// Prescreener decisions; `lines` are the four lines L(g-2) .. L(g+1), indexed along the line.
bool old_prescreener_wants_cubic(const OldPrescreener& ps, bool int_weights,
                                 const uint8_t* const lines[4], int x);
void new_prescreener_decide(const NewPrescreener& ps, const uint8_t* const lines[4], int x0,
                            bool cubic[4]);
// The same with SSE2 (every x86-64 has it); the passes use this one. Reads 16 samples from x0-6.
void new_prescreener_decide_sse2(const NewPrescreener& ps, const uint8_t* const lines[4], int x0,
                                 bool cubic[4]);

} // namespace skalora::nnedi3
