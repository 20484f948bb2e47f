// The predictor on the AMX tile unit. The samples (0..255) go in as unsigned bytes and every
// 16-bit weight as a signed high and an unsigned low byte, so 256 * high-sum + low-sum is the
// exact integer logit of the AVX-512 kernel; the float part is the AVX-512 kernel's, operation
// for operation, so both give identical pixels.
#include "predictor.h"

#include <cstring>
#include <immintrin.h>
#include <memory>

namespace skalora::nnedi3 {

namespace {

#include "avx512_ops.h"

struct Ops : Avx512Ops {
    static I dot_pairs(I acc, I a, I b) { return _mm512_dpwssd_epi32(acc, a, b); }
};

#include "kernel_impl.h"

constexpr int kTileRows = 16;
// Pixels per task: two sample tiles share each weight tile.
constexpr int kTaskRows = 2 * kTileRows;
constexpr int kMaxTaskRows = (kKernelChunk + kTaskRows - 1) / kTaskRows * kTaskRows;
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
    for (int t = 0; t < 8; ++t) {
        const bool samples = t == 4 || t == 5;
        const bool weights = t >= 6;
        c.rows[t] = static_cast<uint8_t>(weights ? chunk_bytes / 4 : kTileRows);
        c.bytes_per_row[t] = static_cast<uint16_t>(samples ? chunk_bytes : 64);
    }
    return c;
}

// The sums of one task: per network half (softmax, elliott), per tile of pixels, the high- and
// the low-byte sums of 16 pixels x 16 neurons.
using TaskSums = int32_t[2][2][2][kTileRows][16];

struct TileBuffers {
    // One row of bytes per pixel; the narrowing writes whole 32-byte pieces, hence the slack.
    alignas(64) uint8_t samples[kMaxTaskRows * kMaxRowBytes + 64];
    // The sums of the tasks in flight.
    alignas(64) TaskSums sums[kSumSets];
};

// On the heap: too large for the static thread-local area of a loaded plug-in.
[[gnu::noinline]] TileBuffers& thread_buffers() {
    thread_local std::unique_ptr<TileBuffers> buffers;
    if (!buffers) {
        buffers = std::make_unique<TileBuffers>();
    }
    return *buffers;
}

// Tiles: 0-3 the sums of one network half for 32 pixels and 16 neurons (pixels 0-15 high and
// low bytes, pixels 16-31 high and low bytes), 4-5 the samples of the 32 pixels, 6-7 the high
// and the low weight bytes. A task is one block of 16 neuron pairs over 32 pixels.
class TileRunner {
public:
    TileRunner(const TileWeights& layout, TileBuffers& buffers)
        : row_bytes_(layout.padded_inputs()), buffers_(buffers) {}

    void begin_chunk(const int16_t* windows, int count, int inputs) {
        pixel_tasks_ = (count + kTaskRows - 1) / kTaskRows;
        uint8_t* row = buffers_.samples;
        for (int p = 0; p < pixel_tasks_ * kTaskRows; ++p, row += row_bytes_) {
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
    // unit's latency hides behind the vector work: each quarter of task t's float part is
    // followed by one step of task t + 2.
    void run(const PredictorNetwork& net, const int16_t*, const WindowStats* stats, int count,
             float* softmax_sums, float* weighted_sums) {
        blocks_ = net.half / 16;
        loaded_samples_ = -1;
        const int tasks = blocks_ * pixel_tasks_;
        for (int t = 0; t < 2 && t < tasks; ++t) {
            for (int half = 0; half < 2; ++half) {
                multiply(net, t, half);
                store(t, half);
            }
        }
        constexpr int kQuarter = kTaskRows / 4;
        for (int task = 0; task < tasks; ++task) {
            const bool ahead = task + 2 < tasks;
            for (int step = 0; step < 4; ++step) {
                finish(net, task, step * kQuarter, (step + 1) * kQuarter, stats, count,
                       softmax_sums, weighted_sums);
                if (!ahead) {
                    continue;
                }
                if (step % 2 == 0) {
                    multiply(net, task + 2, step / 2);
                } else {
                    store(task + 2, step / 2);
                }
            }
        }
    }

private:
    // Tasks run pixel-major, so with a one-piece window the sample tiles stay loaded while
    // the neuron blocks pass.
    int pixel_task(int task) const { return task / blocks_; }
    int first_neuron(int task) const { return task % blocks_ * 16; }

    void multiply(const PredictorNetwork& net, int task, int half) {
        const TileWeights& t = net.tiles;
        const int pixels = pixel_task(task);
        const uint8_t* samples =
            buffers_.samples + static_cast<size_t>(pixels) * kTaskRows * row_bytes_;
        const int m = t.matrix_bytes();
        _tile_zero(0);
        _tile_zero(1);
        _tile_zero(2);
        _tile_zero(3);
        for (int chunk = 0; chunk < t.chunks; ++chunk) {
            if (t.chunks > 1 || loaded_samples_ != pixels) {
                const uint8_t* x = samples + chunk * t.chunk_bytes;
                _tile_loadd(4, x, row_bytes_);
                _tile_loadd(5, x + kTileRows * row_bytes_, row_bytes_);
                loaded_samples_ = t.chunks > 1 ? -1 : pixels;
            }
            const uint8_t* w = t.block(first_neuron(task), chunk) + half * 2 * m;
            _tile_loadd(6, w, 64);
            _tile_loadd(7, w + m, 64);
            // Both uses of tile 6 first, so that it is free early for the next load.
            _tile_dpbusd(0, 4, 6);
            _tile_dpbusd(2, 5, 6);
            _tile_dpbuud(1, 4, 7);
            _tile_dpbuud(3, 5, 7);
        }
    }

    void store(int task, int half) {
        auto& sums = buffers_.sums[task % kSumSets][half];
        _tile_stored(0, sums[0][0], 64);
        _tile_stored(1, sums[0][1], 64);
        _tile_stored(2, sums[1][0], 64);
        _tile_stored(3, sums[1][1], 64);
    }

    // The float part of the AVX-512 kernel for the task's pixels and neurons.
    void finish(const PredictorNetwork& net, int task, int first_row, int end_row,
                const WindowStats* stats, int count, float* softmax_sums,
                float* weighted_sums) const {
        using F = Ops::F;
        using I = Ops::I;
        const int first = first_neuron(task);
        const int begin = pixel_task(task) * kTaskRows;
        const int end = begin + end_row < count ? begin + end_row : count;
        const F exp_scale = Ops::set1(12102203.0f);
        const F softmax_scale = Ops::mul(Ops::loadf(&net.scales[first]), exp_scale);
        const F softmax_bias =
            Ops::mul_add(Ops::loadf(&net.biases[first]), exp_scale, Ops::set1(1064866816.0f));
        const F elliott_scale = Ops::loadf(&net.scales[net.half + first]);
        const F elliott_bias = Ops::loadf(&net.biases[net.half + first]);
        // The rows lie in one tile of pixels.
        const int tile = first_row / kTileRows;
        const auto& softmax = buffers_.sums[task % kSumSets][0][tile];
        const auto& elliott = buffers_.sums[task % kSumSets][1][tile];
        for (int p = begin + first_row; p < end; ++p) {
            const int r = p - begin - tile * kTileRows;
            const I softmax_sum = _mm512_add_epi32(_mm512_slli_epi32(Ops::load32(softmax[0][r]), 8),
                                                   Ops::load32(softmax[1][r]));
            const I elliott_sum = _mm512_add_epi32(_mm512_slli_epi32(Ops::load32(elliott[0][r]), 8),
                                                   Ops::load32(elliott[1][r]));
            const F inv_sigma = Ops::set1(stats[p].inv_sigma);
            float* weighted = weighted_sums + p * Ops::kLanes;
            float* total = softmax_sums + p * Ops::kLanes;
            F total_sum = Ops::loadf(total);
            F weighted_sum = Ops::loadf(weighted);
            add_neurons(softmax_sum, elliott_sum, softmax_scale, softmax_bias, elliott_scale,
                        elliott_bias, inv_sigma, total_sum, weighted_sum);
            Ops::storef(weighted, weighted_sum);
            Ops::storef(total, total_sum);
        }
    }

    int row_bytes_;
    TileBuffers& buffers_;
    int pixel_tasks_ = 0;
    int blocks_ = 0;
    int loaded_samples_ = -1; // the pixel task whose samples tiles 4 and 5 hold, or -1
};

} // namespace

void predict_amx(const FilterSetup& setup, const int16_t* windows, const WindowStats* stats,
                 int count, SampleRange range, uint16_t* out) {
    const TileWeights& layout = setup.predictors.front().tiles;
    // The configuration is per thread, and the engine's workers call in from any thread.
    const TileConfig config = tile_config(layout.chunk_bytes);
    asm volatile("" ::: "memory");
    _tile_loadconfig(&config);
    TileRunner runner(layout, thread_buffers());
    predict_chunks(setup, windows, stats, count, range, out, runner);
    _tile_release();
}

} // namespace skalora::nnedi3
