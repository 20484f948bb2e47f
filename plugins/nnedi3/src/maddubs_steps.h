// The 8-bit side of the vpmaddubsw kernels (AVX2, AVX-512BW), written once on their width's
// operations, which each kernel's Prims gives: load (64 or 32 weight bytes), pairs
// (vpmaddubsw, samples by weights into 16-bit pair sums), add_pairs (their 16-bit addition) and
// widen_into (vpmaddwd with ones, added to the 32-bit sums). Include inside an anonymous
// namespace, after the width's ops header, in the file compiled for the kernel's instructions.
//
// kPinEachStep: an empty asm after every single step keeps GCC from reassociating the
// additions into trees that spill the tile (the AVX-512BW tile needs it; the two steps in one
// always have it).
template <class Prims, bool kPinEachStep> struct MaddubsSteps : Prims {
    using Weight = int8_t;
    using Sample = uint8_t;
    using I = typename Prims::I;

    // Four sample bytes (one quad of the window) into every 32-bit lane.
    static I broadcast_pair(const uint8_t* p) {
        int16_t quad[2];
        std::memcpy(quad, p, 4);
        return Prims::broadcast_pair(quad);
    }
    // Two steps in one: their pair sums added in 16 bits (exact in FilterSetup::fused_order,
    // see fused_pairs_fit), then widened once: three multiplying operations for two steps
    // instead of four.
    static I dot_two(I acc, I w0, I s0, I w1, I s1) {
        I sum =
            Prims::widen_into(acc, Prims::add_pairs(Prims::pairs(s0, w0), Prims::pairs(s1, w1)));
        asm("" : "+v"(sum));
        return sum;
    }
    static I dot_pairs(I acc, I weights, I samples) {
        I sum = Prims::widen_into(acc, Prims::pairs(samples, weights));
        if constexpr (kPinEachStep) {
            asm("" : "+v"(sum));
        }
        return sum;
    }
};
