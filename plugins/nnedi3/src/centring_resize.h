// The centring resize of nnedi3_rpow2, run inside the plug-in on the wide planes, so that the
// enlargement is rounded to 8 bits once, after it, and not before it as well.
#pragma once

#include "filters/resampling_program.h"
#include "parallel.h"
#include "plane.h"

#include <optional>
#include <string>

namespace skalora::nnedi3 {

struct CentringResize {
    engine::ResamplingProgram horizontal;
    engine::ResamplingProgram vertical;
    bool vertical_first = false; // the engine's order: the larger middle plane is kept
};

// The programs the engine's resizer `name` builds for the centring call (source offset
// `shift` on both axes, the whole enlarged picture as the source window), or nothing where the
// engine should judge the call itself: a name this does not know, a size it refuses, a
// source too small for the kernel (the engine then reports its own error).
std::optional<CentringResize>
plan_centring_resize(const std::string& name, std::optional<double> ep0, std::optional<double> ep1,
                     int source_width, int source_height, double shift, int target_width,
                     int target_height, bool packed_rgb);

// The two passes of the engine's resizer over the wide plane src (`bits` fraction bits),
// with the plane between them also kept finer than 8 bits, and the result rounded into dst.
void apply_centring_resize(const CentringResize& resize, WideConstPlaneView src, int bits,
                           PlaneView dst, const Parallelism& parallelism);

} // namespace skalora::nnedi3
