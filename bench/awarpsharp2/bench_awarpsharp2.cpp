// Speed of aWarpSharp2(thresh=128, blur=2, type=0, depth=10, chroma=4) on a 16-megapixel YV24
// photo-like picture, whole and stage by stage, on one and two threads.
#include "skalora/awarpsharp2/awarpsharp2.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using namespace skalora::awarp;

// The source, the destination and the edge mask all use this one size, so a stage's time can be
// set against the whole filter's.
constexpr int32_t kWidth = 4896; // 4896 x 3264: a 16-megapixel camera picture
constexpr int32_t kHeight = 3264;

// Owns three full-size planes, with `view` pointing into them. A move keeps the vectors' buffers,
// so `view` stays right; a copy would leave it pointing at the planes of the frame it was copied
// from, so pass frames by reference.
struct Frame {
    std::vector<uint8_t> planes[3];
    Picture view;

    Frame() {
        view.width = kWidth;
        view.height = kHeight;
        view.plane_count = 3;
        for (int p = 0; p < 3; ++p) {
            // The resize also writes zeros, so a destination's memory has been touched before the
            // timed loop starts.
            planes[p].resize(static_cast<size_t>(kWidth) * kHeight);
            view.data[p] = planes[p].data();
            // Rows follow each other without padding, which Source() relies on when it indexes
            // with y * kWidth + x.
            view.stride[p] = kWidth;
        }
    }
    Plane PlaneAt(int p) const { return view.PlaneAt(p); }
};

// Smooth shading, a little grain and hard-edged shapes, like an enlarged photograph.
const Frame& Source() {
    // Built on the first call and shared by the later benchmarks. Each of them calls Source()
    // ahead of its timed loop, so the building is not measured.
    static const Frame frame = [] {
        Frame f;
        uint32_t noise = 12345;
        for (int32_t y = 0; y < kHeight; ++y) {
            for (int32_t x = 0; x < kWidth; ++x) {
                // Unsigned arithmetic wraps modulo 2^32, and the seed is fixed, so every run
                // measures the same picture.
                noise = noise * 1664525u + 1013904223u;
                const double shade = 110 + 60 * std::sin(x * 0.0031) * std::cos(y * 0.0047);
                // Tiles of 97 x 131 whose XORed indices divide by 3, plus a disc of radius 140 in
                // each 700 x 500 cell. At (350, 250) the tiles give 3 ^ 1 = 2, which fails, but
                // the distance is 0, so the disc makes it inside.
                const bool inside = ((x / 97) ^ (y / 131)) % 3 == 0 ||
                                    std::hypot(x % 700 - 350, y % 500 - 250) < 140;
                // The top three bits give 0 to 7, hence grain from -4 to 3.
                const int grain = static_cast<int>(noise >> 29) - 4;
                // Shade spans 50 to 170, so the sum can reach 170 + 70 + 3 = 243 and is cut to
                // 235.
                const int luma =
                    std::clamp(static_cast<int>(shade) + (inside ? 70 : 0) + grain, 16, 235);
                const size_t i = static_cast<size_t>(y) * kWidth + x;
                f.planes[0][i] = static_cast<uint8_t>(luma);
                // Chroma switches with the same `inside` as luma, so the edges of all three planes
                // coincide. Outside the shapes it drifts one step every 256 pixels.
                f.planes[1][i] = static_cast<uint8_t>(inside ? 100 : 140 + (x >> 8) % 20);
                f.planes[2][i] = static_cast<uint8_t>(inside ? 170 : 120 - (y >> 8) % 20);
            }
        }
        return f;
    }();
    return frame;
}

// Splits each range among `threads` threads started for the call, as a pool would.
ParallelFor ThreadsFor(int threads) {
    // One thread runs without starting any, so the single-thread figures carry no thread start-up
    // cost.
    if (threads <= 1) {
        return SerialFor();
    }
    return [threads](int32_t count, const RangeBody& body) {
        std::vector<std::thread> workers;
        // A range shorter than the thread count gets one part per item, so no part is empty.
        const int32_t parts = std::min<int32_t>(threads, count);
        for (int32_t t = 1; t < parts; ++t) {
            // Neighbouring parts share a bound, so nothing is skipped or done twice: 5 items in 2
            // parts give 0..2 to the caller and 2..5 to the worker. `t` is captured by value
            // because the loop goes on changing it.
            workers.emplace_back([&, t] { body(count * t / parts, count * (t + 1) / parts); });
        }
        body(0, count / parts);
        // The workers hold references to `body` and `count`, so they must end before this call
        // returns; destroying an unjoined std::thread would also terminate the program.
        for (auto& w : workers) {
            w.join();
        }
    };
}

// The stage benchmarks repeat these settings as plain numbers (128, then 0 and 2, then 10). Change
// both together, or the stages no longer time the work of this filter.
WarpSharpParams ScriptParams() {
    WarpSharpArgs args;
    args.thresh = 128;
    args.blur = 2;
    args.type = 0;
    args.depth = 10;
    args.chroma = 4;
    return ResolveWarpSharp(args, false);
}

// Call it after the timed loop, when iterations() holds the full count. A pixel counts once, not
// once per plane: 10 iterations of 15.98 megapixels in one second give about 160 Mpx/s.
void SetRate(benchmark::State& state) {
    state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(kWidth) * kHeight *
                                                     static_cast<double>(state.iterations()) / 1e6,
                                                 benchmark::Counter::kIsRate);
}

Exec ExecFor(const benchmark::State& state, KernelChoice kernels = KernelChoice::Fast) {
    return Exec{ThreadsFor(static_cast<int>(state.range(0))), kernels};
}

void BM_WarpSharp2(benchmark::State& state) {
    const Frame& src = Source();
    Frame dst;
    const Exec exec = ExecFor(state);
    for (auto _ : state) {
        WarpSharp(src.view, dst.view, ScriptParams(), exec);
        // Makes the result count as used, so the compiler cannot drop the work.
        benchmark::DoNotOptimize(dst.planes[0].data());
    }
    SetRate(state);
    state.SetLabel(ActiveSimdTargetName());
}

// Baseline for the fast kernels: the same picture, parameters and loop, with only the kernel
// choice changed.
void BM_WarpSharp2ScalarReference(benchmark::State& state) {
    const Frame& src = Source();
    Frame dst;
    const Exec exec = ExecFor(state, KernelChoice::ScalarReference);
    for (auto _ : state) {
        WarpSharp(src.view, dst.view, ScriptParams(), exec);
        benchmark::DoNotOptimize(dst.planes[0].data());
    }
    SetRate(state);
}

void BM_StageEdgeMask(benchmark::State& state) {
    const Frame& src = Source();
    std::vector<uint8_t> mask(static_cast<size_t>(kWidth) * kHeight);
    const Plane m{mask.data(), kWidth, kWidth, kHeight};
    const Exec exec = ExecFor(state);
    for (auto _ : state) {
        EdgeMask(src.PlaneAt(0), m, 128, exec);
        benchmark::DoNotOptimize(mask.data());
    }
    SetRate(state);
}

void BM_StageBlurTwoPasses(benchmark::State& state) {
    const Frame& src = Source();
    std::vector<uint8_t> mask(static_cast<size_t>(kWidth) * kHeight);
    const Plane m{mask.data(), kWidth, kWidth, kHeight};
    const Exec exec = ExecFor(state);
    // The mask is made once, untimed. The loop then blurs it in place, so each iteration works on
    // the previous one's smoother result; rebuilding it inside the loop would add the edge stage
    // to the figure.
    EdgeMask(src.PlaneAt(0), m, 128, exec);
    for (auto _ : state) {
        BlurMask(m, 0, 2, exec);
        benchmark::DoNotOptimize(mask.data());
    }
    SetRate(state);
}

void BM_StageWarpThreePlanes(benchmark::State& state) {
    const Frame& src = Source();
    Frame dst;
    std::vector<uint8_t> mask(static_cast<size_t>(kWidth) * kHeight);
    const Plane m{mask.data(), kWidth, kWidth, kHeight};
    const Exec exec = ExecFor(state);
    // Both earlier stages run once ahead of the loop, leaving only the warp to be timed. The one
    // mask, made from plane 0, serves all three planes.
    EdgeMask(src.PlaneAt(0), m, 128, exec);
    BlurMask(m, 0, 2, exec);
    const Plane from[3] = {src.PlaneAt(0), src.PlaneAt(1), src.PlaneAt(2)};
    const Plane to[3] = {dst.PlaneAt(0), dst.PlaneAt(1), dst.PlaneAt(2)};
    for (auto _ : state) {
        Warp(from, to, 3, m, 10, exec);
        benchmark::DoNotOptimize(dst.planes[0].data());
    }
    SetRate(state);
}

// The three stages run as the filter runs them, each timed, to give its share of the whole.
void BM_StageShares(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const Frame& src = Source();
    Frame dst;
    std::vector<uint8_t> mask(static_cast<size_t>(kWidth) * kHeight);
    const Plane m{mask.data(), kWidth, kWidth, kHeight};
    const Exec exec = ExecFor(state);
    const Plane from[3] = {src.PlaneAt(0), src.PlaneAt(1), src.PlaneAt(2)};
    const Plane to[3] = {dst.PlaneAt(0), dst.PlaneAt(1), dst.PlaneAt(2)};
    double spent[3] = {0, 0, 0};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        // The mask is made afresh from the source in every iteration, so the blur below starts
        // from an unblurred mask each time.
        EdgeMask(src.PlaneAt(0), m, 128, exec);
        const auto t1 = Clock::now();
        BlurMask(m, 0, 2, exec);
        const auto t2 = Clock::now();
        Warp(from, to, 3, m, 10, exec);
        const auto t3 = Clock::now();
        spent[0] += std::chrono::duration<double>(t1 - t0).count();
        spent[1] += std::chrono::duration<double>(t2 - t1).count();
        spent[2] += std::chrono::duration<double>(t3 - t2).count();
    }
    // The shares are of the three stages' summed time, not of the loop's, so they add up to 100: 2
    // s, 1 s and 5 s give 25, 12.5 and 62.5.
    const double total = spent[0] + spent[1] + spent[2];
    state.counters["mask%"] = 100 * spent[0] / total;
    state.counters["blur%"] = 100 * spent[1] / total;
    state.counters["warp%"] = 100 * spent[2] / total;
    SetRate(state);
}

// Real time is needed because the library's processor time covers the main thread only; with two
// threads it would miss the worker's share and overstate the rate.
#define SKALORA_THREADS                                                                            \
    ->Arg(1)->Arg(2)->ArgName("threads")->UseRealTime()->Unit(benchmark::kMillisecond)

BENCHMARK(BM_WarpSharp2) SKALORA_THREADS;
BENCHMARK(BM_StageEdgeMask) SKALORA_THREADS;
BENCHMARK(BM_StageBlurTwoPasses) SKALORA_THREADS;
BENCHMARK(BM_StageWarpThreePlanes) SKALORA_THREADS;
BENCHMARK(BM_StageShares) SKALORA_THREADS;
// Written out because SKALORA_THREADS would add a two-thread run as well.
BENCHMARK(BM_WarpSharp2ScalarReference)
    ->Arg(1)
    ->ArgName("threads")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
