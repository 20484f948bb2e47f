// Speed of the nnedi3 predictor and of a whole x4 enlargement.
//
//   bench_nnedi3 [--isa=scalar|sse2|avx2|avxvnni|avx512bw|avx512|amx|all] [Google Benchmark flags]
//
// Without --isa every benchmark runs the fastest kernel this machine supports; --isa=all runs the
// predicted-pixel benchmark once per supported kernel (named BM_PredictedPixels/<isa>/...). The
// seven-line script always runs data/nnedi3.so, which picks the fastest kernel itself.
//
// SKALORA_BENCH_PHOTO=<picture> takes the pictures from the centre of a real photograph;
// SKALORA_NNEDI3_8BIT=1 times the 8-bit kernels (labelled "8-bit"). The predicted-pixel
// benchmarks also give the ceiling of the kernel's dot-product instructions, measured right
// after them by a register-only loop (ceiling/s, in predicted pixels), and the share of it that
// the kernel reached (ceiling_share), which a shared machine's moving clock disturbs less.
//
// Uses the trained weights when they are in the source tree, random networks otherwise (the
// prescreener's share of predicted pixels only means something with trained weights).
#include "ceiling_probes.h"
#include "centring_resize.h"
#include "doubling.h"
#include "predictor.h"
#include "rpow2.h"
#include "weigh_rows.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <skalora/imageio.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace skalora::nnedi3 {
namespace {

std::vector<float> random_values(size_t count, float scale, std::mt19937& rng) {
    std::uniform_real_distribution<float> dist(-scale, scale);
    std::vector<float> v(count);
    for (float& x : v) {
        x = dist(rng);
    }
    return v;
}

const WeightsStore& weights() {
    static const WeightsStore store = [] {
        if (std::filesystem::exists(SKALORA_NNEDI3_WEIGHTS)) {
            return WeightsStore::from_file(SKALORA_NNEDI3_WEIGHTS);
        }
        std::mt19937 rng(5);
        WeightsStore s;
        for (int network = 0; network < 2; ++network) {
            const auto key = WeightsKey::predictor(0, 4, 0, network);
            s.add({key, random_values(record_float_count(key), 0.43f, rng)});
        }
        for (int level = 0; level < 3; ++level) {
            s.add({WeightsKey::new_prescreener(level),
                   random_values(kNewPrescreenerFloats, 0.3f, rng)});
        }
        return s;
    }();
    return store;
}

bool trained() {
    return std::filesystem::exists(SKALORA_NNEDI3_WEIGHTS);
}

FilterSetup profile_setup(int pscrn) {
    FilterParams p;
    p.nsize = 0;
    p.nns = 4;
    p.qual = 2;
    p.pscrn = pscrn;
    return make_filter_setup(weights(), p);
}

// The picture named by SKALORA_BENCH_PHOTO, or nullptr when the variable is unset or empty.
const char* photo_path() {
    const char* path = std::getenv("SKALORA_BENCH_PHOTO");
    return path && *path ? path : nullptr;
}

const char* picture_kind() {
    return photo_path() ? " photo" : " synthetic";
}

// The centre of the picture named by SKALORA_BENCH_PHOTO (at least w x h), interleaved; empty
// when there is none.
std::vector<uint8_t> real_photo(int w, int h, int channels) {
    const char* path = photo_path();
    if (!path) {
        return {};
    }
    const auto picture = imageio::readPicture(path);
    if (picture.width < w || picture.height < h) {
        throw std::runtime_error("SKALORA_BENCH_PHOTO is smaller than the benchmark picture");
    }
    const int left = (picture.width - w) / 2, top = (picture.height - h) / 2;
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * channels);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                px[(static_cast<size_t>(y) * w + x) * channels + c] =
                    picture.rgba[(static_cast<size_t>(top + y) * picture.width + left + x) * 4 + c];
            }
        }
    }
    return px;
}

// Soft shapes, edges, texture and a little noise: the mix a photograph gives the prescreener.
// SKALORA_BENCH_PHOTO replaces it with a real photograph.
std::vector<uint8_t> photo_like(int w, int h, int channels) {
    if (auto photo = real_photo(w, h, channels); !photo.empty()) {
        return photo;
    }
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0.0, 2.0);
    std::vector<uint8_t> px(static_cast<size_t>(w) * h * channels);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            for (int c = 0; c < channels; ++c) {
                double v = 110 + 50 * std::sin(x * 0.013 + c) * std::cos(y * 0.017);
                v += 25 * std::sin(x * 0.31 + y * 0.07); // texture
                if (std::hypot(x - w * 0.4, y - h * 0.45) < w * 0.2) {
                    v = 200 + 20 * c; // a bright object with a sharp rim
                }
                if (y > h * 0.75 + 20 * std::sin(x * 0.02)) {
                    v = 40 + c * 10; // dark ground
                }
                px[(static_cast<size_t>(y) * w + x) * channels + c] =
                    static_cast<uint8_t>(std::clamp(v + noise(rng), 0.0, 255.0));
            }
        }
    }
    return px;
}

// Processor time of the whole process (all threads), in seconds.
double process_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The benchmark's source plane: the photograph's bytes, or for the wide passes the same with
// two fraction bits below them, as an enlargement's later passes read.
template <class Sample> std::vector<Sample> source_plane(int w, int h, int wide_bits);

template <> std::vector<uint8_t> source_plane<uint8_t>(int w, int h, int) {
    return photo_like(w, h, 1);
}

template <> std::vector<uint16_t> source_plane<uint16_t>(int w, int h, int wide_bits) {
    const auto bytes = photo_like(w, h, 1);
    std::vector<uint16_t> samples(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        samples[i] = static_cast<uint16_t>((bytes[i] << wide_bits) | (i * 7 % 4 & 3));
    }
    return samples;
}

// One vertical doubling of a 1024x512 plane: 0.5 million new pixels per iteration.
// predicted/cpu_s divides by the processor time of all threads: the speed of one core, which a
// shared machine disturbs far less than the wall time.
template <class Sample> void predicted_pixels(benchmark::State& state, Isa isa) {
    const Isa chosen = active_isa();
    force_isa(isa);
    const int pscrn = static_cast<int>(state.range(0));
    const int threads = static_cast<int>(state.range(1));
    const auto setup = profile_setup(pscrn);
    const int w = 1024, h = 512;
    const auto src = source_plane<Sample>(w, h, setup.wide_bits);
    std::vector<Sample> dst(static_cast<size_t>(w) * 2 * h);
    ThreadRunner runner(threads);
    PassCounters counters;
    const double cpu_before = process_cpu_seconds();
    for (auto _ : state) {
        double_plane(ConstPlaneViewOf<Sample>{src.data(), w, 1, w, h},
                     PlaneViewOf<Sample>{dst.data(), w, 1, w, 2 * h}, Direction::Vertical, 1, setup,
                     runner.parallelism(), &counters);
        benchmark::DoNotOptimize(dst.data());
    }
    const double per_cpu_second =
        static_cast<double>(counters.predicted.load()) / (process_cpu_seconds() - cpu_before);
    state.counters["predicted/s"] = benchmark::Counter(
        static_cast<double>(counters.predicted.load()), benchmark::Counter::kIsRate);
    state.counters["predicted/cpu_s"] = per_cpu_second;
    // The same moment's ceiling of the kernel's instructions, and the share of it reached.
    if (const auto ceiling = dot_product_ceiling(active_isa(), setup.byte_weights)) {
        double multiply_adds = 0.0;
        for (const auto& net : setup.predictors) {
            multiply_adds += 2.0 * net.half * net.inputs;
        }
        state.counters["ceiling/s"] = *ceiling / multiply_adds;
        state.counters["ceiling_share"] = per_cpu_second * multiply_adds / *ceiling;
    }
    state.counters["new/s"] = benchmark::Counter(static_cast<double>(counters.new_pixels.load()),
                                                 benchmark::Counter::kIsRate);
    state.counters["predicted_share"] =
        static_cast<double>(counters.predicted.load()) / counters.new_pixels.load();
    state.SetLabel(std::string(isa_name(active_isa())) + (setup.byte_weights ? " 8-bit" : "") +
                   (trained() ? " trained" : " random") + picture_kind());
    force_isa(chosen);
}

void register_predicted_pixels(Isa isa) {
    benchmark::RegisterBenchmark(
        (std::string("BM_PredictedPixelsWide/") + isa_name(isa)).c_str(),
        [isa](benchmark::State& state) { predicted_pixels<uint16_t>(state, isa); })
        ->ArgNames({"pscrn", "threads"})
        ->Args({0, 1})
        ->Args({2, 1})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(
        (std::string("BM_PredictedPixels/") + isa_name(isa)).c_str(),
        [isa](benchmark::State& state) { predicted_pixels<uint8_t>(state, isa); })
        ->ArgNames({"pscrn", "threads"})
        ->Args({0, 1})
        ->Args({0, 2})
        ->Args({2, 1})
        ->Args({2, 2})
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

// The project profile on a 1024x1024 RGB picture, x4, without the final resize.
void BM_Rpow2x4(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const auto setup = profile_setup(2);
    const int w = 1024, h = 1024, rf = 4;
    const auto src = photo_like(w, h, 3);
    std::vector<uint8_t> dst(static_cast<size_t>(w) * h * 3 * rf * rf);
    ThreadRunner runner(threads);
    PassCounters counters;
    for (auto _ : state) {
        for (int c = 0; c < 3; ++c) {
            enlarge_plane(ConstPlaneView{src.data() + c, 3 * w, 3, w, h},
                          PlaneView{dst.data() + c, 3 * rf * w, 3, rf * w, rf * h}, rf, setup,
                          PassOrder::HorizontalFirst, runner.parallelism(), &counters);
        }
        benchmark::DoNotOptimize(dst.data());
    }
    state.counters["predicted_share"] =
        static_cast<double>(counters.predicted.load()) / counters.new_pixels.load();
    state.counters["predicted/s"] = benchmark::Counter(
        static_cast<double>(counters.predicted.load()), benchmark::Counter::kIsRate);
    state.SetLabel(std::string(isa_name(active_isa())) + (trained() ? " trained" : " random") +
                   picture_kind());
}
BENCHMARK(BM_Rpow2x4)
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// The whole seven-line script (noise and sharpening off) on a 1024x768 RGB picture, x4 to
// 4096x3072, through data/avs2pipemod: process wall time, on as many threads as the engine uses.
void BM_SevenLineScript(benchmark::State& state) {
    namespace fs = std::filesystem;
    const fs::path data = SKALORA_DATA_DIR;
    if (!fs::exists(data / "avs2pipemod")) {
        state.SkipWithError("data/avs2pipemod is not built");
        return;
    }
    const fs::path folder =
        fs::temp_directory_path() / ("skalora-nnedi3-bench-" + std::to_string(getpid()));
    fs::create_directories(folder);
    const int w = 1024, h = 768;
    const auto rgb = photo_like(w, h, 3);
    std::vector<uint8_t> rgba;
    for (size_t i = 0; i < rgb.size(); i += 3) {
        rgba.insert(rgba.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
    }
    imageio::writePng(folder / "in.png", w, h, rgba.data(), w * 4);
    std::string env;
    if (!fs::exists(data / "skalora-nnedi3.weights") && !trained()) {
        std::vector<WeightsRecord> records;
        for (int n = 0; n < 2; ++n) {
            const auto key = WeightsKey::predictor(0, 4, 0, n);
            records.push_back({key, *weights().find(key)});
        }
        records.push_back(
            {WeightsKey::new_prescreener(0), *weights().find(WeightsKey::new_prescreener(0))});
        const auto bytes = write_container(records);
        std::ofstream(folder / "random.weights", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        env = "SKALORA_NNEDI3_WEIGHTS=\"" + (folder / "random.weights").string() + "\" ";
    } else if (!fs::exists(data / "skalora-nnedi3.weights")) {
        env = std::string("SKALORA_NNEDI3_WEIGHTS=\"") + SKALORA_NNEDI3_WEIGHTS + "\" ";
    }
    const std::string call = "nnedi3_rpow2(rfactor=4,nsize=0,nns=4,qual=2,etype=0,pscrn=2,"
                             "cshift=\"LanczosResize\",fwidth=4096,fheight=3072,ep0=5)";
    std::ofstream(folder / "temp.avs", std::ios::binary)
        << "LoadPlugin(\"" << (data / "nnedi3.so").string() << "\")\r\n"
        << (fs::exists(data / "aWarpSharp.so")
                ? "LoadPlugin(\"" + (data / "aWarpSharp.so").string() + "\")\r\n"
                : std::string())
        << "bild=ImageSource(\"" << (folder / "in.png").string()
        << "\", 0, 0, 1, true, false, \"RGB32\")\r\n"
        << "rgb=bild.ResetMask().ConvertToRGB24()." << call << ".ConvertToRGB32\r\n"
        << "alpha=bild.ShowAlpha().ConvertToRGB24()." << call << ".ConvertToRGB32\r\n"
        << "rgb.mask(alpha)\r\nImageWriter(\"temp_\", 0, 1, \"png\")\r\n";
    const std::string command = env + "\"" + (data / "avs2pipemod").string() + "\" \"" +
                                (folder / "temp.avs").string() + "\" -dll=\"" +
                                (data / "avisynth.so").string() + "\" -benchmark >/dev/null";
    auto child_cpu_seconds = [] {
        rusage usage{};
        getrusage(RUSAGE_CHILDREN, &usage);
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    };
    const double cpu_before = child_cpu_seconds();
    for (auto _ : state) {
        const int status = std::system(command.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("avs2pipemod failed");
            break;
        }
    }
    // On a shared machine wall time says little; the tool's processor time does.
    state.counters["tool_cpu_s"] = child_cpu_seconds() - cpu_before;
    state.SetLabel(std::string(trained() || fs::exists(data / "skalora-nnedi3.weights")
                                   ? "trained"
                                   : "random") +
                   picture_kind());
    if (!std::getenv("SKALORA_BENCH_KEEP")) {
        fs::remove_all(folder);
    }
}
BENCHMARK(BM_SevenLineScript)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The centring resize of the processing script's x4 (LanczosResize, 5 taps, half a pixel, at the
// enlarged size) on one channel of a 4096x3072 packed picture, with one Highway target.
void BM_CentringResize(benchmark::State& state, WeighRowsTarget target) {
    const int64_t chosen = weigh_rows_targets().front().id;
    force_weigh_rows_target(target.id);
    const int w = 4096, h = 3072, bits = 2;
    const auto resize =
        plan_centring_resize("LanczosResize", 5.0, std::nullopt, w, h, -0.5, w, h, true);
    std::vector<uint16_t> src(static_cast<size_t>(w) * h);
    const auto photo = photo_like(w, h, 1);
    for (size_t i = 0; i < src.size(); ++i) {
        src[i] = static_cast<uint16_t>(photo[i] << bits | (i & 3));
    }
    std::vector<uint8_t> dst(static_cast<size_t>(w) * h * 3);
    ThreadRunner runner(1);
    for (auto _ : state) {
        apply_centring_resize(*resize, WideConstPlaneView{src.data(), w, 1, w, h}, bits,
                              PlaneView{dst.data(), 3 * w, 3, w, h}, runner.parallelism());
        benchmark::DoNotOptimize(dst.data());
    }
    state.counters["Mpx/s"] = benchmark::Counter(static_cast<double>(w) * h / 1e6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
    state.SetLabel(target.name);
    force_weigh_rows_target(chosen);
}

} // namespace
} // namespace skalora::nnedi3

int main(int argc, char** argv) {
    using namespace skalora::nnedi3;
    std::vector<Isa> predictor_isas{active_isa()};
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--isa=", 6) != 0) {
            continue;
        }
        const std::string name = argv[i] + 6;
        if (name == "all") {
            predictor_isas = supported_isas();
            continue;
        }
        bool known = false;
        for (const Isa isa : supported_isas()) {
            if (name == isa_name(isa)) {
                force_isa(isa);
                predictor_isas = {isa};
                known = true;
            }
        }
        if (!known) {
            std::fprintf(stderr, "bench_nnedi3: this processor has no %s kernel\n", name.c_str());
            return 2;
        }
    }
    for (const Isa isa : predictor_isas) {
        register_predicted_pixels(isa);
    }
    for (const auto& target : weigh_rows_targets()) {
        benchmark::RegisterBenchmark(
            ("BM_CentringResize/" + target.name).c_str(),
            [target](benchmark::State& state) { BM_CentringResize(state, target); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
