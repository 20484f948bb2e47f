// nnedi3_rpow2: repeated doubling, the centre-shift correction and the final resizer call.
#pragma once

#include "doubling.h"

#include <optional>
#include <string>
#include <vector>

namespace skalora::nnedi3 {

// The fork doubles the width first in every step, the original release the height.
enum class PassOrder { HorizontalFirst, VerticalFirst };

// Whether rfactor is a power of two in 2 .. 1024; the step count is log2(rfactor).
bool valid_rfactor(int rfactor);
int doubling_steps(int rfactor);

// The kept field of each step for planes that are not subsampled: 1 first, then 0.
int step_field(int step);

// Source offset for the resizer so that the result is centred: o - (rf-1)/2, where o is where
// input sample 0 lands after all steps.
double centre_shift(const std::vector<int>& fields);

// The value of every sample of src's enlargement where src is constant (an opaque picture's
// alpha), or nothing: every window is flat, so the networks return that value, and so does
// cubic, except at 255 with the clamp to 254.
std::optional<uint8_t> constant_enlargement(ConstPlaneView src, const FilterSetup& setup);

// Enlarges src by rfactor into the wide plane dst (rfactor*w x rfactor*h, setup.wide_bits
// fraction bits): the steps pass wide planes on, so nothing is rounded to 8 bits on the way.
// Besides band buffers it holds only the previous step's result (a quarter of dst) and, while
// it is made, the one before.
void enlarge_plane_wide(ConstPlaneView src, WidePlaneView dst, int rfactor,
                        const FilterSetup& setup, PassOrder order, const Parallelism& parallelism,
                        PassCounters* counters = nullptr);

// Rounds wide samples with `bits` fraction bits to 8 bits (halves up).
void round_wide_plane(WideConstPlaneView src, PlaneView dst, int bits);

// enlarge_plane_wide rounded into the 8-bit dst; holds the wide plane besides.
void enlarge_plane(ConstPlaneView src, PlaneView dst, int rfactor, const FilterSetup& setup,
                   PassOrder order, const Parallelism& parallelism,
                   PassCounters* counters = nullptr);

struct NamedArg {
    std::string name;
    bool is_int = false;
    long long int_value = 0;
    double real_value = 0.0;
};

// The extra argument the named resizer receives from ep0/ep1 (taps, p, b, c), if any.
std::vector<NamedArg> resizer_extra_args(const std::string& cshift, std::optional<double> ep0,
                                         std::optional<double> ep1);

} // namespace skalora::nnedi3
