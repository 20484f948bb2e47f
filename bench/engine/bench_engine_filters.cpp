// Speed of the built-in filters on a 4-megapixel picture, with one and with two threads.
// Reported as megapixels of output per second.
//
//   bench_engine_filters [--isa=<Highway target>] [Google Benchmark flags]
//
// Without --isa the SIMD kernels run on the best instruction set of this processor; --isa=avx2
// (or avx3, sse4, ssse3, scalar) picks one. The label of each result names the set used.
#include "clip.h"
#include "environment.h"
#include "filters/simd_kernels.h"
#include "thread_pool.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

namespace skalora::engine {
namespace {

constexpr int kWidth = 2304; // 2304 x 1728: about 4 megapixels
constexpr int kHeight = 1728;

// Photograph-like content: smooth shading, edges and a little sensor noise.
FramePtr photograph(int width, int height) {
    FramePtr frame = newFrame(width, height, SKL_PIXEL_RGB32);
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        std::uint8_t* r = row(*frame, 0, y);
        for (int x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const int grain = static_cast<int>(state >> 28) - 8;
            const double shade = 110 + 70 * std::sin(x / 97.0) * std::cos(y / 71.0);
            const bool edge = ((x / 160) + (y / 120)) % 3 == 0;
            for (int c = 0; c < 3; ++c) {
                const double v =
                    shade + (edge ? 40 : 0) + 25 * c * std::sin((x + y) / 300.0) + grain;
                r[4 * x + c] = static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
            }
            r[4 * x + 3] = 255;
        }
    }
    return frame;
}

class PhotoClip final : public SklClip {
public:
    PhotoClip()
        : SklClip(videoInfo(kWidth, kHeight, SKL_PIXEL_RGB32)),
          frame_(photograph(kWidth, kHeight)) {}

protected:
    FramePtr produce(int) override {
        FramePtr copy = newFrame(kWidth, kHeight, SKL_PIXEL_RGB32);
        for (int y = 0; y < kHeight; ++y)
            std::memcpy(row(*copy, 0, y), row(*frame_, 0, y), frame_->row_bytes[0]);
        return copy;
    }

private:
    FramePtr frame_;
};

// Times `chain` applied to the photograph after `prepare` (not timed: its output is cached
// as a fixed clip first).
void runChain(benchmark::State& state, const std::string& prepare, const std::string& chain) {
    setEngineThreadCount(static_cast<int>(state.range(0)));
    Environment env;
    env.functions().add("Photo", "", [](const BoundArguments&, Environment&) {
        return Value::ofClip(makeClip<PhotoClip>());
    });
    // Compute the prepared input once and serve copies of it.
    const ClipRef prepared = env.evaluateText("Photo()" + prepare, "bench.avs", "/tmp").clip;
    struct Cached final : SklClip {
        explicit Cached(const ClipRef& clip) : SklClip(clip->info()), frame(clip->frame(0)) {}
        FramePtr produce(int) override {
            FramePtr copy = newFrame(frame->width, frame->height, frame->pixel_type);
            for (int p = 0; p < frame->plane_count; ++p)
                for (int y = 0; y < frame->height; ++y)
                    std::memcpy(row(*copy, p, y), row(*frame, p, y), frame->row_bytes[p]);
            return copy;
        }
        FramePtr frame;
    };
    env.functions().add("Prepared", "", [&](const BoundArguments&, Environment&) {
        return Value::ofClip(makeClip<Cached>(prepared));
    });
    const ClipRef clip = env.evaluateText("Prepared()" + chain, "bench.avs", "/tmp").clip;
    for (auto _ : state) {
        FramePtr frame = clip->frame(0);
        benchmark::DoNotOptimize(frame->data[0]);
    }
    const double pixels = double(clip->info().width) * clip->info().height;
    state.counters["Mpx/s"] =
        benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(activeSimdTargetName());
}

void ThreadArgs(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(2)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();
}

// Each case: the step that prepares the input format, then the step measured.
BENCHMARK_CAPTURE(runChain, RGB24_to_RGB32, ".ConvertToRGB24()", ".ConvertToRGB32()")
    ->Apply(ThreadArgs);
BENCHMARK_CAPTURE(runChain, RGB32_to_RGB24, "", ".ConvertToRGB24()")->Apply(ThreadArgs);
BENCHMARK_CAPTURE(runChain, RGB24_to_YUY2, ".ConvertToRGB24()", ".ConvertToYUY2()")
    ->Apply(ThreadArgs);
BENCHMARK_CAPTURE(runChain, RGB24_to_YV24, ".ConvertToRGB24()", ".ConvertToYV24()")
    ->Apply(ThreadArgs);
BENCHMARK_CAPTURE(runChain, YUY2_to_YV24, ".ConvertToYUY2()", ".ConvertToYV24()")
    ->Apply(ThreadArgs);
BENCHMARK_CAPTURE(runChain, YUY2_to_RGB32, ".ConvertToYUY2()", ".ConvertToRGB32()")
    ->Apply(ThreadArgs);
BENCHMARK_CAPTURE(runChain, YV24_to_RGB32, ".ConvertToYV24()", ".ConvertToRGB32()")
    ->Apply(ThreadArgs);
BENCHMARK_CAPTURE(runChain, SpatialSoften_16_3_3, ".ConvertToYUY2()", ".SpatialSoften(16,3,3)")
    ->Apply(ThreadArgs);
BENCHMARK_CAPTURE(runChain, SpatialSoften_16_9_9, ".ConvertToYUY2()", ".SpatialSoften(16,9,9)")
    ->Apply(ThreadArgs);
// The final resize of nnedi3_rpow2: same size, half-pixel shift, five taps, RGB24.
BENCHMARK_CAPTURE(runChain, LanczosResize5_shift, ".ConvertToRGB24()",
                  ".LanczosResize(2304, 1728, src_left=-0.5, src_top=-0.5, taps=5)")
    ->Apply(ThreadArgs);
BENCHMARK_CAPTURE(runChain, LanczosResize5_up2, ".ConvertToRGB24()",
                  ".LanczosResize(4608, 3456, taps=5)")
    ->Apply(ThreadArgs);
BENCHMARK_CAPTURE(runChain, Mask, "", ".Mask(Prepared().ShowAlpha())")->Apply(ThreadArgs);

} // namespace
} // namespace skalora::engine

int main(int argc, char** argv) {
    using namespace skalora::engine;
    std::vector<SimdTarget> targets{availableSimdTargets().front()};
    std::vector<char*> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--isa=", 6) != 0) {
            rest.push_back(argv[i]);
            continue;
        }
        const char* name = argv[i] + 6;
        targets.clear();
        for (const SimdTarget& target : availableSimdTargets())
            if (strcasecmp(name, target.name.c_str()) == 0)
                targets.push_back(target);
        if (targets.empty()) {
            std::fprintf(stderr, "unknown --isa=%s; this processor runs:", name);
            for (const SimdTarget& target : availableSimdTargets())
                std::fprintf(stderr, " %s", target.name.c_str());
            std::fprintf(stderr, "\n");
            return 2;
        }
    }
    int restCount = static_cast<int>(rest.size());
    benchmark::Initialize(&restCount, rest.data());
    forceSimdTarget(targets.front().id);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
