// Time to save a finished result by copying the tool's PNG: "Speichern" on results of 12, 192
// and 768 megapixels. A copy's cost is its bytes, not their meaning, so each file holds
// incompressible bytes of the size the tool's PNG has at that resolution
// (SKALORA_BENCH_BYTES_PER_PIXEL, default 1.3, measured on x4 and x8 enlargements of
// photographs). The copy includes putting the bytes on the disk, as the save does.
//
// SKALORA_BENCH_FOLDER names the folder for the files (default: the system's temporary
// folder); it needs twice the largest file free.
#include "skalora/imageio.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path benchFolder() {
    const char* folder = std::getenv("SKALORA_BENCH_FOLDER");
    return folder != nullptr && *folder != '\0' ? fs::path(folder) : fs::temp_directory_path();
}

double bytesPerPixel() {
    const char* figure = std::getenv("SKALORA_BENCH_BYTES_PER_PIXEL");
    return figure != nullptr ? std::atof(figure) : 1.3;
}

// Writes `bytes` of random data, so no file system can compress or share the copy.
void writeNoise(const fs::path& file, std::uint64_t bytes) {
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 generator(42);
    std::vector<std::uint64_t> block(std::size_t{1} << 17);
    for (std::uint64_t written = 0; written < bytes;) {
        for (auto& word : block)
            word = generator();
        const std::uint64_t part =
            std::min<std::uint64_t>(bytes - written, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(part));
        written += part;
    }
}

void BM_SaveByCopy(benchmark::State& state) {
    const std::int64_t megapixels = state.range(0);
    const auto bytes = std::uint64_t(double(megapixels) * 1e6 * bytesPerPixel());
    const fs::path folder = benchFolder();
    const fs::path toolFile = folder / ("skalora-bench-" + std::to_string(megapixels) + "mp.png");
    const fs::path target =
        folder / ("skalora-bench-" + std::to_string(megapixels) + "mp-saved.png");
    writeNoise(toolFile, bytes);
    for (auto _ : state) {
        skalora::imageio::copyFile(toolFile, target);
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
    fs::remove(toolFile);
    state.SetBytesProcessed(state.iterations() * std::int64_t(bytes));
    state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_SaveByCopy)
    ->Arg(12)
    ->Arg(192)
    ->Arg(768)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

} // namespace

BENCHMARK_MAIN();
