// The ceiling of each kernel's arithmetic: register-only loops of its dot-product instructions
// (twelve independent accumulators, no loads), as multiply-adds per second. A kernel's predicted
// pixels per second divided by this (per the multiply-adds a pixel takes) is its share of what
// its instructions allow, which, unlike the pixels per second, holds still when a shared
// machine's clock moves from one minute to the next.
#pragma once

#include "predictor.h"

#include <optional>

namespace skalora::nnedi3 {

// Multiply-adds per second of the instructions of `isa`'s kernel in the 16-bit or the 8-bit
// form, from about `seconds` of one thread's work; nothing for kernels without a probe (the
// scalar and SSE2 ones, the tile unit) or where the processor lacks the instructions.
std::optional<double> dot_product_ceiling(Isa isa, bool bytes, double seconds = 0.1);

} // namespace skalora::nnedi3
