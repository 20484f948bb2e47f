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

// `step` is the doubling step, only for the stage times (stage_times.h).
// dst is (w, 2h) for Vertical and (2w, h) for Horizontal. With field 1 the input lines land on
// even output lines (columns), with field 0 on odd ones. src and dst must not overlap.
// Wide planes (plane.h) carry setup.wide_bits fraction bits; a pass from 8-bit into wide
// samples makes its new samples at the wide precision.
void double_plane(ConstPlaneView src, PlaneView dst, Direction direction, int field,
                  const FilterSetup& setup, const Parallelism& parallelism,
                  PassCounters* counters = nullptr, int step = 0);
void double_plane(ConstPlaneView src, WidePlaneView dst, Direction direction, int field,
                  const FilterSetup& setup, const Parallelism& parallelism,
                  PassCounters* counters = nullptr, int step = 0);
void double_plane(WideConstPlaneView src, WidePlaneView dst, Direction direction, int field,
                  const FilterSetup& setup, const Parallelism& parallelism,
                  PassCounters* counters = nullptr, int step = 0);

// Both passes of one rpow2 step, width first: dst is (2w, 2h). Equals double_plane
// horizontally into a (2w, h) plane and then vertically, without holding that plane.
// The plane between the two passes has the output's samples.
void double_step(ConstPlaneView src, PlaneView dst, int field, const FilterSetup& setup,
                 const Parallelism& parallelism, PassCounters* counters = nullptr, int step = 0);
void double_step(ConstPlaneView src, WidePlaneView dst, int field, const FilterSetup& setup,
                 const Parallelism& parallelism, PassCounters* counters = nullptr, int step = 0);
void double_step(WideConstPlaneView src, WidePlaneView dst, int field, const FilterSetup& setup,
                 const Parallelism& parallelism, PassCounters* counters = nullptr, int step = 0);

} // namespace skalora::nnedi3
