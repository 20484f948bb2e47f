// The inner loop of the centring resize: rounded weighted sums of 16-bit sample rows, in
// Highway form (compiled once per instruction set and picked at run time), with the plain
// loop it must match bit for bit beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skalora::nnedi3 {

// out[x] = clamp((sum over k of weights[k] * rows[k][x] + 2^(shift - 1)) >> shift, 0, top)
// for x in [0, count). The sums must fit 32 bits, as they do for the resizers' programs
// (weights summing to 2^14) over samples below 2^15.
struct WeighRowsJob {
    const uint16_t* const* rows;
    const int32_t* weights;
    int taps;
    int count;
    int shift; // at least 1
    int32_t top;
    uint16_t* out;
};

void weigh_rows(const WeighRowsJob& job);
void weigh_rows_plain(const WeighRowsJob& job);

// For tests and benchmarks: the instruction sets compiled in that this processor runs (the
// best first), and making weigh_rows use one of them.
struct WeighRowsTarget {
    int64_t id;
    std::string name;
};
std::vector<WeighRowsTarget> weigh_rows_targets();
void force_weigh_rows_target(int64_t id);

} // namespace skalora::nnedi3
