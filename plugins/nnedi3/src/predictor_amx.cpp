// The predictor on the AMX tile unit. The samples (0..255) go in as unsigned bytes and every
// 16-bit weight as a signed high and an unsigned low byte, so 256 * high-sum + low-sum is the
// exact integer logit of the AVX-512 kernel; the float part is the AVX-512 kernel's, operation
// for operation, so both give identical pixels.
//
// Tiles: 0-3 the sums of 16 pixels x 16 neurons (softmax high, softmax low, elliott high,
// elliott low), 4 the samples of 16 pixels, 5-7 weight matrices in turn.
#include "predictor.h"

#include <cstring>
#include <immintrin.h>
#include <memory>

namespace skalora::nnedi3 {

namespace {

#include "avx512_ops.h"
#include "kernel_impl.h"

constexpr int kTileRows = 16;
constexpr int kMaxGroups = (kKernelChunk + kTileRows - 1) / kTileRows;
constexpr int kSumSets = 3;
constexpr int kMaxRowBytes = 320; // the widest window, nsize 3, takes five pieces of 60

struct TileConfig {
    uint8_t palette = 1;
    uint8_t start_row = 0;
    uint8_t reserved[14] = {};
    uint16_t bytes_per_row[16] = {};
    uint8_t rows[16] = {};
};
static_assert(sizeof(TileConfig) == 64);

TileConfig tile_config(int chunk_bytes) {
    TileConfig c;
    for (int t = 0; t < 4; ++t) {
        c.rows[t] = kTileRows;
        c.bytes_per_row[t] = 64;
    }
    c.rows[4] = kTileRows;
    c.bytes_per_row[4] = static_cast<uint16_t>(chunk_bytes);
    for (int t = 5; t < 8; ++t) {
        c.rows[t] = static_cast<uint8_t>(chunk_bytes / 4);
        c.bytes_per_row[t] = 64;
    }
    return c;
}

struct TileBuffers {
    // One row of bytes per pixel; the narrowing writes whole 32-byte pieces, hence the slack.
    alignas(64) uint8_t samples[kMaxGroups * kTileRows * kMaxRowBytes + 64];
    // The four sum tiles of the tasks in flight.
    alignas(64) int32_t sums[kSumSets][4][kTileRows][16];
};

// On the heap: too large for the static thread-local area of a loaded plug-in.
[[gnu::noinline]] TileBuffers& thread_buffers() {
    thread_local std::unique_ptr<TileBuffers> buffers;
    if (!buffers) {
        buffers = std::make_unique<TileBuffers>();
    }
    return *buffers;
}

class TileRunner {
public:
    TileRunner(const TileWeights& layout, TileBuffers& buffers)
        : row_bytes_(layout.padded_inputs()), buffers_(buffers) {}

    void begin_chunk(const int16_t* windows, int count, int inputs) {
        groups_ = (count + kTileRows - 1) / kTileRows;
        uint8_t* row = buffers_.samples;
        for (int p = 0; p < groups_ * kTileRows; ++p, row += row_bytes_) {
            // Rows past the last pixel are zeros; their sums are never read.
            const int valid = p < count ? inputs : 0;
            const int16_t* x = p < count ? windows + static_cast<size_t>(p) * inputs : windows;
            for (int k = 0; k < row_bytes_; k += 32) {
                const __mmask32 live = valid - k >= 32 ? ~0u
                                       : valid > k     ? (1u << (valid - k)) - 1
                                                       : 0u;
                const __m512i words = _mm512_maskz_loadu_epi16(live, x + k);
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + k),
                                    _mm512_cvtepi16_epi8(words));
            }
        }
        // The tile loads are not visible to the compiler as reads of the buffer.
        asm volatile("" ::: "memory");
    }

    // Software-pipelined two tasks deep and interleaved with the float part, so that the tile
    // unit's latency hides behind the vector work: task t + 2 is multiplied in the middle of
    // task t's float part and stored at its end.
    void run(const PredictorNetwork& net, const int16_t*, const WindowStats* stats, int count,
             float* softmax_sums, float* weighted_sums) {
        const int tasks = net.half / 16 * groups_;
        for (int t = 0; t < 2 && t < tasks; ++t) {
            multiply(net, t);
            store(t);
        }
        for (int task = 0; task < tasks; ++task) {
            const bool ahead = task + 2 < tasks;
            finish(net, task, 0, kTileRows / 2, stats, count, softmax_sums, weighted_sums);
            if (ahead) {
                multiply(net, task + 2);
            }
            finish(net, task, kTileRows / 2, kTileRows, stats, count, softmax_sums, weighted_sums);
            if (ahead) {
                store(task + 2);
            }
        }
    }

private:
    // The integer sums of one block of 16 neuron pairs over one group of 16 pixels.
    void multiply(const PredictorNetwork& net, int task) {
        const TileWeights& t = net.tiles;
        const int first = task / groups_ * 16;
        const int group = task % groups_;
        const uint8_t* samples = buffers_.samples + static_cast<size_t>(group) * 16 * row_bytes_;
        const int m = t.matrix_bytes();
        _tile_zero(0);
        _tile_zero(1);
        _tile_zero(2);
        _tile_zero(3);
        for (int chunk = 0; chunk < t.chunks; ++chunk) {
            const uint8_t* w = t.block(first, chunk);
            _tile_loadd(4, samples + chunk * t.chunk_bytes, row_bytes_);
            _tile_loadd(5, w, 64);
            _tile_dpbusd(0, 4, 5);
            _tile_loadd(6, w + m, 64);
            _tile_dpbuud(1, 4, 6);
            _tile_loadd(7, w + 2 * m, 64);
            _tile_dpbusd(2, 4, 7);
            _tile_loadd(5, w + 3 * m, 64);
            _tile_dpbuud(3, 4, 5);
        }
    }

    void store(int task) {
        auto& sums = buffers_.sums[task % kSumSets];
        _tile_stored(0, sums[0], 64);
        _tile_stored(1, sums[1], 64);
        _tile_stored(2, sums[2], 64);
        _tile_stored(3, sums[3], 64);
    }

    // The float part of the AVX-512 kernel for the task's pixels and neurons.
    void finish(const PredictorNetwork& net, int task, int first_row, int end_row,
                const WindowStats* stats, int count, float* softmax_sums,
                float* weighted_sums) const {
        using F = Ops::F;
        using I = Ops::I;
        const int first = task / groups_ * 16;
        const int begin = task % groups_ * kTileRows;
        const int end = begin + end_row < count ? begin + end_row : count;
        const F one = Ops::set1(1.0f);
        const F exp_scale = Ops::set1(12102203.0f);
        const F exp_low = Ops::set1(-80.0f * 12102203.0f + 1064866816.0f);
        const F exp_high = Ops::set1(80.0f * 12102203.0f + 1064866816.0f);
        const F softmax_scale = Ops::mul(Ops::loadf(&net.scales[first]), exp_scale);
        const F softmax_bias =
            Ops::mul_add(Ops::loadf(&net.biases[first]), exp_scale, Ops::set1(1064866816.0f));
        const F elliott_scale = Ops::loadf(&net.scales[net.half + first]);
        const F elliott_bias = Ops::loadf(&net.biases[net.half + first]);
        const auto& sums = buffers_.sums[task % kSumSets];
        for (int p = begin + first_row; p < end; ++p) {
            const int r = p - begin;
            const I softmax_sum = _mm512_add_epi32(_mm512_slli_epi32(Ops::load32(sums[0][r]), 8),
                                                   Ops::load32(sums[1][r]));
            const I elliott_sum = _mm512_add_epi32(_mm512_slli_epi32(Ops::load32(sums[2][r]), 8),
                                                   Ops::load32(sums[3][r]));
            const F inv_sigma = Ops::set1(stats[p].inv_sigma);
            const F us = Ops::mul_add(Ops::to_float(softmax_sum),
                                      Ops::mul(softmax_scale, inv_sigma), softmax_bias);
            const F ze = Ops::mul_add(Ops::to_float(elliott_sum),
                                      Ops::mul(elliott_scale, inv_sigma), elliott_bias);
            const F e = Ops::float_bits(Ops::min(Ops::max(us, exp_low), exp_high));
            const F t = Ops::mul(ze, Ops::reciprocal(Ops::add(one, Ops::abs(ze))));
            float* weighted = weighted_sums + p * Ops::kLanes;
            float* total = softmax_sums + p * Ops::kLanes;
            Ops::storef(weighted, Ops::mul_add(e, t, Ops::loadf(weighted)));
            Ops::storef(total, Ops::add(Ops::loadf(total), e));
        }
    }

    int row_bytes_;
    TileBuffers& buffers_;
    int groups_ = 0;
};

} // namespace

void predict_amx(const FilterSetup& setup, const int16_t* windows, const WindowStats* stats,
                 int count, uint8_t* out) {
    const TileWeights& layout = setup.predictors.front().tiles;
    // The configuration is per thread, and the engine's workers call in from any thread.
    const TileConfig config = tile_config(layout.chunk_bytes);
    asm volatile("" ::: "memory");
    _tile_loadconfig(&config);
    TileRunner runner(layout, thread_buffers());
    predict_chunks(setup, windows, stats, count, out, runner);
    _tile_release();
}

} // namespace skalora::nnedi3
