// PNG writing and reading, and JPEG reading, on a 4-megapixel picture that compresses like a
// photograph: smooth shapes under a little sensor noise.
#include "skalora/PictureMetadata.h"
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

// 2304 x 1728 is 3,981,312 pixels, so the RGBA buffer built below takes 15,925,248 bytes.
constexpr int kWidth = 2304;
constexpr int kHeight = 1728;

// The static local is filled by the lambda on the first call and kept until the process ends, so
// the returned reference stays valid. Google Benchmark may call a benchmark function several times
// while it settles the iteration count; only the first call pays for the noise. Callers fetch the
// picture before their timed loop, which keeps that cost out of the figures.
const std::vector<std::uint8_t>& photoLikePicture() {
    static const std::vector<std::uint8_t> pixels = [] {
        std::vector<std::uint8_t> rgba(std::size_t{kWidth} * kHeight * 4);
        // The fixed seed gives the same noise in each run with the same standard library, so file
        // sizes and times can be compared between runs.
        std::mt19937 random(7);
        std::normal_distribution<float> noise(0.0f, 2.5f);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const float u = static_cast<float>(x) / kWidth;
                const float v = static_cast<float>(y) / kHeight;
                const float shape = std::sin(u * 9.0f + std::cos(v * 7.0f)) * 60.0f +
                                    std::cos(std::hypot(u - 0.4f, v - 0.6f) * 25.0f) * 40.0f;
                std::uint8_t* p =
                    rgba.data() + (std::size_t{static_cast<unsigned>(y)} * kWidth + x) * 4;
                const float base[3] = {120 + shape, 110 + shape * 0.8f + 40 * v,
                                       90 - shape * 0.5f + 60 * u};
                // Each channel draws its own noise, so the grain is not a plain grey one. The
                // clamp has to come before the cast, because converting a float outside 0 to 255
                // to a byte is undefined.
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

// The process id keeps two runs at the same time from writing to one file; within a run the names
// passed in must differ. The caller removes the file.
std::filesystem::path scratchFile(const char* name) {
    return std::filesystem::temp_directory_path() /
           ("skalora-bench-" + std::to_string(::getpid()) + "-" + name);
}

// Call this after the timed loop, since the iteration count is not complete before. kIsRate
// divides by the measured time: 10 iterations in 2 s give 3.98 x 10 / 2, about 19.9 Mpx/s.
void setRates(benchmark::State& state) {
    const double pixels = double{kWidth} * kHeight * static_cast<double>(state.iterations());
    state.counters["Mpx/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
}

void PngEncode(benchmark::State& state) {
    const auto& pixels = photoLikePicture();
    const auto file = scratchFile("encode.png");
    // Both cases pass the same bytes. For Bgra red and blue merely change places, so the two
    // differ in channel handling and not in the amount of data.
    const auto order = state.range(0) == 0 ? skalora::imageio::ChannelOrder::Rgba
                                           : skalora::imageio::ChannelOrder::Bgra;
    for (auto _ : state) {
        skalora::imageio::writePng(file, kWidth, kHeight, pixels.data(), kWidth * 4, order);
    }
    setRates(state);
    // The file holds the last iteration's output and must be measured before it is removed.
    state.counters["MiB"] = static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);
    std::filesystem::remove(file);
}
BENCHMARK(PngEncode)->Arg(0)->Arg(1)->ArgName("bgra")->Unit(benchmark::kMillisecond);

void PngDecode(benchmark::State& state) {
    const auto& pixels = photoLikePicture();
    const auto file = scratchFile("decode.png");
    // Written once ahead of the loop, so only the reading is timed.
    skalora::imageio::writePng(file, kWidth, kHeight, pixels.data(), kWidth * 4);
    for (auto _ : state) {
        benchmark::DoNotOptimize(skalora::imageio::readPicture(file));
    }
    setRates(state);
    std::filesystem::remove(file);
}
BENCHMARK(PngDecode)->Unit(benchmark::kMillisecond);

// Reported as time per call, without a pixel rate, on a picture of the same size as PngDecode
// reads.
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

// The PNG of a x2 result of an opaque 4000 x 3000 photograph, as the pipe tool writes it: with
// its alpha channel of 255s (keep) or as RGB (drop). The picture is a photograph-like one
// enlarged by linear interpolation, as smooth as an enlargement is.
constexpr int kResultWidth = 8000;
// At four bytes a pixel the result takes 192,000,000 bytes, which stay allocated once
// opaqueResult() has run.
constexpr int kResultHeight = 6000;

const std::vector<std::uint8_t>& opaqueResult() {
    static const std::vector<std::uint8_t> pixels = [] {
        constexpr int sourceWidth = kResultWidth / 2, sourceHeight = kResultHeight / 2;
        std::vector<std::uint8_t> source(std::size_t{sourceWidth} * sourceHeight * 3);
        std::mt19937 random(11);
        std::normal_distribution<float> noise(0.0f, 2.5f);
        for (int y = 0; y < sourceHeight; ++y) {
            for (int x = 0; x < sourceWidth; ++x) {
                const float u = float(x) / sourceWidth, v = float(y) / sourceHeight;
                const float shape = std::sin(u * 31.0f + std::cos(v * 23.0f)) * 60.0f +
                                    std::cos(std::hypot(u - 0.4f, v - 0.6f) * 80.0f) * 40.0f;
                const float base[3] = {120 + shape, 110 + shape * 0.8f + 40 * v,
                                       90 - shape * 0.5f + 60 * u};
                for (int c = 0; c < 3; ++c)
                    source[(std::size_t(y) * sourceWidth + x) * 3 + c] =
                        std::uint8_t(std::clamp(base[c] + noise(random), 0.0f, 255.0f));
            }
        }
        std::vector<std::uint8_t> bgra(std::size_t{kResultWidth} * kResultHeight * 4);
        for (int y = 0; y < kResultHeight; ++y) {
            // Even positions fall on a source pixel, odd ones halfway to the next. For x = 5, y =
            // 4 the columns are 2 and 3 and both rows are 2. At y = 5999, y1 would be 3000, one
            // past the last row, and is held at 2999.
            const int y0 = std::min(y / 2, sourceHeight - 1);
            const int y1 = std::min(y0 + (y & 1), sourceHeight - 1);
            for (int x = 0; x < kResultWidth; ++x) {
                const int x0 = std::min(x / 2, sourceWidth - 1);
                const int x1 = std::min(x0 + (x & 1), sourceWidth - 1);
                std::uint8_t* p = bgra.data() + (std::size_t(y) * kResultWidth + x) * 4;
                for (int c = 0; c < 3; ++c) {
                    const auto at = [&](int sx, int sy) {
                        return int(source[(std::size_t(sy) * sourceWidth + sx) * 3 + c]);
                    };
                    // The index 2 - c turns the RGB source into BGRA. Adding 2 before dividing
                    // rounds to nearest: neighbours 10 and 13, each counted twice, give 48 / 4 =
                    // 12. The sum is at most 1022, so the result fits a byte without a clamp.
                    p[2 - c] =
                        std::uint8_t((at(x0, y0) + at(x1, y0) + at(x0, y1) + at(x1, y1) + 2) / 4);
                }
                p[3] = 255;
            }
        }
        return bgra;
    }();
    return pixels;
}

// The first argument chooses whether the alpha channel is kept, the second is the thread count
// handed to writePng.
void PngWriteOpaqueResult(benchmark::State& state) {
    const auto& pixels = opaqueResult();
    const auto file = scratchFile("result.png");
    const auto alpha = state.range(0) == 0 ? skalora::imageio::OpaqueAlpha::Keep
                                           : skalora::imageio::OpaqueAlpha::Drop;
    for (auto _ : state) {
        skalora::imageio::writePng(file, kResultWidth, kResultHeight, pixels.data(),
                                   kResultWidth * 4, skalora::imageio::ChannelOrder::Bgra,
                                   int(state.range(1)), alpha);
    }
    state.counters["MiB"] = static_cast<double>(std::filesystem::file_size(file)) / (1 << 20);
    std::filesystem::remove(file);
}
// The product gives four cases. Wall time is used because the benchmark's default processor time
// covers only the calling thread and would miss work done on others.
BENCHMARK(PngWriteOpaqueResult)
    ->ArgsProduct({{0, 1}, {1, 8}})
    ->ArgNames({"drop", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Saving that result as the window and skalora-cli save a PNG: a plain copy (before), and the
// copy with the source's profile, EXIF and XMP put in front of the picture data (after).
void PngSaveOpaqueResult(benchmark::State& state) {
    const auto& pixels = opaqueResult();
    const auto tool = scratchFile("tool.png");
    const auto saved = scratchFile("saved.png");
    // Both cases copy this one file, written before timing starts, so their difference comes from
    // the way of saving.
    skalora::imageio::writePng(tool, kResultWidth, kResultHeight, pixels.data(), kResultWidth * 4,
                               skalora::imageio::ChannelOrder::Bgra, 0,
                               skalora::imageio::OpaqueAlpha::Drop);
    skalora::imageio::PictureMetadata metadata;
    skalora::imageio::markAsSrgb(metadata);
    // markAsSrgb has to run first: the profile is made from the colour it set, and the result then
    // replaces that colour.
    metadata.colour = {skalora::imageio::iccProfileFor(metadata.colour), {}};
    metadata.exif.assign(4000, 0); // the size of a camera's EXIF without its thumbnail
    // "II" is the byte-order mark that opens little-endian TIFF data, the form EXIF uses. The
    // other 3998 bytes stay zero.
    metadata.exif[0] = metadata.exif[1] = 'I';
    metadata.xmp = std::string(3000, ' ');
    for (auto _ : state) {
        if (state.range(0) == 0)
            skalora::imageio::copyFile(tool, saved);
        else
            skalora::imageio::copyPngWithMetadata(tool, saved, metadata);
    }
    state.counters["MiB"] = static_cast<double>(std::filesystem::file_size(saved)) / (1 << 20);
    std::filesystem::remove(tool);
    std::filesystem::remove(saved);
}
// Wall time also counts waiting for the disk, which processor time would leave out.
BENCHMARK(PngSaveOpaqueResult)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("metadata")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

} // namespace

// The test pictures are built on first use, so a run filtered to the small-picture benchmarks
// never allocates the 8000 x 6000 one.
BENCHMARK_MAIN();
