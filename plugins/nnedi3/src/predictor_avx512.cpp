/*
 * Builds the shared vector kernel on 512-bit registers with the VNNI dot product.
 */
#include "predictor.h"

#include <cstring>
#include <immintrin.h>

namespace skalora::nnedi3 {

namespace {

#include "avx512_ops.h"

struct Ops : Avx512Ops {
    // Adds both products of each 16-bit pair to acc without saturating, so sums match vpmaddwd
    // plus vpaddd.
    static I dot_pairs(I acc, I a, I b) { return _mm512_dpwssd_epi32(acc, a, b); }
};

#include "kernel_impl.h"

} // namespace

void predict_avx512(const FilterSetup& setup, const int16_t* windows, const WindowStats* stats,
                    int count, SampleRange range, uint16_t* out) {
    // Two vectors of neurons against five pixels.
    predict_vector<2, 5>(setup, windows, stats, count, range, out);
}

} // namespace skalora::nnedi3
