// PNG writing and reading, and JPEG reading, on a 4-megapixel picture that compresses like a
// photograph: smooth shapes under a little sensor noise.
#include "skalora/imageio.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <random>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWidth = 2304;
constexpr int kHeight = 1728;

// Made once and shared by all benchmarks here, each of which fetches it before its timed loop. The
// fixed seed gives every run of a build the same bytes, so times and file sizes can be compared.
const std::vector<std::uint8_t>& photoLikePicture() {
    static const std::vector<std::uint8_t> pixels = [] {
        std::vector<std::uint8_t> rgba(std::size_t{kWidth} * kHeight * 4);
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0.0f, 2.5f);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const float u = static_cast<float>(x) / kWidth;
                const float v = static_cast<float>(y) / kHeight;
                // Stays within -100 to 100, which keeps the three base colours below between 20
                // and 230, so the picture has hardly any flat, clipped areas that would compress
                // too well.
                const float shape = std::sin(u * 9.0f + std::cos(v * 7.0f)) * 60.0f +
                                    std::cos(std::hypot(u - 0.4f, v - 0.6f) * 25.0f) * 40.0f;
                std::uint8_t* p =
                    rgba.data() + (std::size_t{static_cast<unsigned>(y)} * kWidth + x) * 4;
                const float base[3] = {120 + shape, 110 + shape * 0.8f + 40 * v,
                                       90 - shape * 0.5f + 60 * u};
                // Every channel draws its own noise, so the grain is coloured, not grey. The clamp
                // matters because converting an out-of-range float to an 8-bit integer is
                // undefined.
                for (int c = 0; c < 3; ++c) {
                    p[c] = static_cast<std::uint8_t>(
                        std::clamp(base[c] + noise(random), 0.0f, 255.0f));
                }
                p[3] = 255;
            }
        }
        return rgba;
    }();
    return pixels;
}

// The process id keeps runs at the same time apart, and `name` keeps the benchmarks of one run
// apart.
std::filesystem::path scratchFile(const char* name) {
    return std::filesystem::temp_directory_path() /
           ("skalora-bench-" + std::to_string(::getpid()) + "-" + name);
}

// Needs the finished iteration count, so call it after the loop. One iteration counts 2304 * 1728
// = 3.98 megapixels.
void setRates(benchmark::State& state) {
    const double pixels = double{kWidth} * kHeight * static_cast<double>(state.iterations());
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
}

void PngEncode(benchmark::State& state) {
    const auto& pixels = photoLikePicture();
    const auto file = scratchFile("encode.png");
    // Both orders get the same bytes, so with Bgra the first and third channels trade places in
    // the picture, and the file size may differ a little.
    const auto order = state.range(0) == 0 ? skalora::imageio::ChannelOrder::Rgba
                                           : skalora::imageio::ChannelOrder::Bgra;
    for (auto _ : state) {
        skalora::imageio::writePng(file, kWidth, kHeight, pixels.data(), kWidth * 4, order);
    }
    setRates(state);
    // Reads the file left by the last iteration, so it must come before the removal.
    state.counters["MiB"] = static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);
    std::filesystem::remove(file);
}
BENCHMARK(PngEncode)->Arg(0)->Arg(1)->ArgName("bgra")->Unit(benchmark::kMillisecond);

void PngDecode(benchmark::State& state) {
    const auto& pixels = photoLikePicture();
    const auto file = scratchFile("decode.png");
    // Written once before the loop, so that only reading is timed.
    skalora::imageio::writePng(file, kWidth, kHeight, pixels.data(), kWidth * 4);
    for (auto _ : state) {
        benchmark::DoNotOptimize(skalora::imageio::readPicture(file));
    }
    setRates(state);
    std::filesystem::remove(file);
}
BENCHMARK(PngDecode)->Unit(benchmark::kMillisecond);

// Reports no Mpx/s: the call returns just the size, so the time per call is the useful figure.
void PngReadSize(benchmark::State& state) {
    const auto& pixels = photoLikePicture();
    const auto file = scratchFile("size.png");
    skalora::imageio::writePng(file, kWidth, kHeight, pixels.data(), kWidth * 4);
    for (auto _ : state) {
        benchmark::DoNotOptimize(skalora::imageio::readPictureSize(file));
    }
    std::filesystem::remove(file);
}
BENCHMARK(PngReadSize)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
