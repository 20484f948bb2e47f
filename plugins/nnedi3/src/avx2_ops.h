// The 256-bit operations of the vector kernels, shared by the AVX2 kernel and its twin with
// the AVX-VNNI dot product; each adds its own dot_pairs. Include inside an anonymous namespace,
// after <cstring> and <immintrin.h>, in a file compiled for AVX2 and FMA.

struct Avx2Ops {
    // The 16-bit form; the 8-bit kernels override both.
    using Weight = int16_t;
    using Sample = int16_t;
    using I = __m256i;
    using F = __m256;
    static constexpr int kLanes = 8;
    static constexpr int kRegisters = 16;
    // Multiplications and additions of the dot products fill every unit.
    static constexpr bool kBoundByMultipliers = false;

    static I zero() { return _mm256_setzero_si256(); }
    static I load(const int16_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static I load32(const int32_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
    static void store(int32_t* p, I v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    static I broadcast_pair(const int16_t* p) {
        int32_t v;
        std::memcpy(&v, p, 4);
        return _mm256_set1_epi32(v);
    }
    static F set1(float v) { return _mm256_set1_ps(v); }
    static F loadf(const float* p) { return _mm256_loadu_ps(p); }
    static void storef(float* p, F v) { _mm256_storeu_ps(p, v); }
    static F to_float(I v) { return _mm256_cvtepi32_ps(v); }
    static F add(F a, F b) { return _mm256_add_ps(a, b); }
    static F mul(F a, F b) { return _mm256_mul_ps(a, b); }
    static F mul_add(F a, F b, F c) { return _mm256_fmadd_ps(a, b, c); }
    static F neg_mul_add(F a, F b, F c) { return _mm256_fnmadd_ps(a, b, c); }
    // Non-negative `magnitude` with the sign of `sign`.
    static F with_sign_of(F magnitude, F sign) {
        return _mm256_or_ps(magnitude, _mm256_and_ps(sign, _mm256_set1_ps(-0.0f)));
    }
    static F abs(F v) { return _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v); }
    static float sum_lanes(F v) {
        const __m128 quad = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
        const __m128 pair = _mm_add_ps(quad, _mm_movehl_ps(quad, quad));
        return _mm_cvtss_f32(_mm_add_ss(pair, _mm_movehdup_ps(pair)));
    }
    // 12 correct bits, no refinement: on a photograph at most 0.013 % of the pixels move by one
    // level against the scalar reference, and the two refining operations cost 3 % of the kernel.
    static F reciprocal(F d) { return _mm256_rcp_ps(d); }
    static F min(F a, F b) { return _mm256_min_ps(a, b); }
    static F max(F a, F b) { return _mm256_max_ps(a, b); }
    // The integer value of v, read as the bits of a float.
    static F float_bits(F v) { return _mm256_castsi256_ps(_mm256_cvttps_epi32(v)); }
};
