// The AVX-512 kernel for processors without the VNNI dot product (Skylake-SP and the other
// server processors before Ice Lake): each step multiplies the pairs with vpmaddwd and adds them
// with vpaddd, two instructions where vpdpwssd takes one. The integer sums are the same, and so
// is the float part, so its pixels are the AVX-512 kernel's, bit for bit.
#include "predictor.h"

#include <cstring>
#include <immintrin.h>

namespace skalora::nnedi3 {

namespace {

#include "avx512_ops.h"

struct Ops : Avx512Ops {
    // The empty asm makes each sum a value GCC must hold in its register: left free, it
    // reassociates the additions of a step's four pairs into trees of partial products, which
    // need more than the 32 registers, and the spilled tile halved the kernel's speed.
    static I dot_pairs(I acc, I a, I b) {
        I sum = _mm512_add_epi32(acc, _mm512_madd_epi16(a, b));
        asm("" : "+v"(sum));
        return sum;
    }
};

#include "kernel_impl.h"

} // namespace

// Two vectors of neurons against five pixels, as in the AVX-512 kernel: on a Skylake-SP, two
// against six or four, one against eight or twelve, and the float part of the unbound kernels
// were all as fast or slower.
void predict_avx512bw(const FilterSetup& setup, const int16_t* windows, const WindowStats* stats,
                      int count, SampleRange range, uint16_t* out) {
    predict_vector<2, 5>(setup, windows, stats, count, range, out);
}

} // namespace skalora::nnedi3
