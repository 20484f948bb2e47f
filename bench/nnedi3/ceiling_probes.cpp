#include "ceiling_probes.h"

#include <algorithm>
#include <chrono>

namespace skalora::nnedi3 {

namespace {

// Ten instructions (or chains) per round on their own accumulators; the inputs are whatever
// the registers hold, which the arithmetic's speed does not depend on. R is the registers'
// width (zmm or ymm).
#define SKALORA_TEN(X, R)                                                                          \
    X(R, 4, 16)                                                                                    \
    X(R, 5, 17)                                                                                    \
    X(R, 6, 18)                                                                                    \
    X(R, 7, 19) X(R, 8, 20) X(R, 9, 21) X(R, 10, 22) X(R, 11, 23) X(R, 12, 24) X(R, 13, 25)
// Sixteen registers only: five accumulators with five temporaries, twice per round (the
// additions into an accumulator take one cycle; the products, which take longer, are renamed).
// The VNNI forms keep ten accumulators of their own, which are their only dependency.
#define SKALORA_TEN_VEX(X, R)                                                                      \
    X(R, 4, 9)                                                                                     \
    X(R, 5, 10)                                                                                    \
    X(R, 6, 11) X(R, 7, 12) X(R, 8, 13) X(R, 4, 9) X(R, 5, 10) X(R, 6, 11) X(R, 7, 12) X(R, 8, 13)

// One instruction's three registers x, y, z of width R (AT&T order: sources, then destination);
// the ymm forms of the VNNI instructions are the VEX ones (AVX-VNNI), which processors without
// AVX-512 have.
#define SKALORA_REGS(R, x, y, z) " %%" #R #x ", %%" #R #y ", %%" #R #z "\n\t"
#define SKALORA_VNNI_PREFIX_zmm ""
#define SKALORA_VNNI_PREFIX_ymm "%{vex%} "

#define SKALORA_DPBUSD(R, a, t) SKALORA_VNNI_PREFIX_##R "vpdpbusd" SKALORA_REGS(R, 1, 0, a)
#define SKALORA_DPWSSD(R, a, t) SKALORA_VNNI_PREFIX_##R "vpdpwssd" SKALORA_REGS(R, 1, 0, a)
#define SKALORA_MADD(R, a, t) "vpmaddwd" SKALORA_REGS(R, 1, 0, t) "vpaddd" SKALORA_REGS(R, t, a, a)
#define SKALORA_MADDUBS(R, a, t)                                                                   \
    "vpmaddubsw" SKALORA_REGS(R, 1, 0, t) "vpmaddwd" SKALORA_REGS(                                 \
        R, 2, t, t) "vpaddd" SKALORA_REGS(R, t, a, a)

#define SKALORA_CLOBBERS_ZMM                                                                       \
    "cc", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13",      \
        "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23", "xmm24", "xmm25"
#define SKALORA_CLOBBERS_YMM                                                                       \
    "cc", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", "xmm13"

// Only the 512-bit probes name registers above 15, which needs their target on the function
// (not on the file, whose other code runs on processors without AVX-512).
#define SKALORA_PROBE(NAME, TARGET, BODY, CLOBBERS)                                                \
    [[gnu::target(TARGET)]] void NAME(long rounds) {                                               \
        asm volatile("1:\n\t" BODY "dec %0\n\tjnz 1b" : "+r"(rounds) : : CLOBBERS);                \
    }

SKALORA_PROBE(dpbusd_zmm, "avx512f", SKALORA_TEN(SKALORA_DPBUSD, zmm), SKALORA_CLOBBERS_ZMM)
SKALORA_PROBE(dpwssd_zmm, "avx512f", SKALORA_TEN(SKALORA_DPWSSD, zmm), SKALORA_CLOBBERS_ZMM)
SKALORA_PROBE(madd_zmm, "avx512f", SKALORA_TEN(SKALORA_MADD, zmm), SKALORA_CLOBBERS_ZMM)
SKALORA_PROBE(maddubs_zmm, "avx512f", SKALORA_TEN(SKALORA_MADDUBS, zmm), SKALORA_CLOBBERS_ZMM)
SKALORA_PROBE(dpbusd_ymm, "avx2", SKALORA_TEN(SKALORA_DPBUSD, ymm), SKALORA_CLOBBERS_YMM)
SKALORA_PROBE(dpwssd_ymm, "avx2", SKALORA_TEN(SKALORA_DPWSSD, ymm), SKALORA_CLOBBERS_YMM)
SKALORA_PROBE(madd_ymm, "avx2", SKALORA_TEN_VEX(SKALORA_MADD, ymm), SKALORA_CLOBBERS_YMM)
SKALORA_PROBE(maddubs_ymm, "avx2", SKALORA_TEN_VEX(SKALORA_MADDUBS, ymm), SKALORA_CLOBBERS_YMM)

struct Probe {
    void (*run)(long rounds);
    int multiply_adds; // per instruction or chain
};

std::optional<Probe> probe_for(Isa isa, bool bytes) {
    switch (isa) {
    case Isa::Avx512:
        return bytes ? Probe{&dpbusd_zmm, 64} : Probe{&dpwssd_zmm, 32};
    case Isa::Avx512Bw:
        return bytes ? Probe{&maddubs_zmm, 64} : Probe{&madd_zmm, 32};
    case Isa::AvxVnni:
        return bytes ? Probe{&dpbusd_ymm, 32} : Probe{&dpwssd_ymm, 16};
    case Isa::Avx2:
        return bytes ? Probe{&maddubs_ymm, 32} : Probe{&madd_ymm, 16};
    case Isa::Amx:
    case Isa::Sse2:
    case Isa::Scalar:
        break;
    }
    return std::nullopt;
}

double seconds_of(void (*run)(long), long rounds) {
    const auto start = std::chrono::steady_clock::now();
    run(rounds);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

std::optional<double> dot_product_ceiling(Isa isa, bool bytes, double seconds) {
    const auto probe = probe_for(isa, bytes);
    if (!probe || std::find(supported_isas().begin(), supported_isas().end(), isa) ==
                      supported_isas().end()) {
        return std::nullopt;
    }
    // A short round first, which also lifts the core out of an idle clock.
    long rounds = 1 << 20;
    double taken = seconds_of(probe->run, rounds);
    while (taken < seconds / 4) {
        rounds *= 4;
        taken = seconds_of(probe->run, rounds);
    }
    rounds = static_cast<long>(static_cast<double>(rounds) * seconds / taken) + 1;
    taken = seconds_of(probe->run, rounds);
    return 10.0 * static_cast<double>(rounds) * probe->multiply_adds / taken;
}

} // namespace skalora::nnedi3
