// Whole-process figures for one large picture: writes a side x side PNG (default 16000), then
// reads it back, printing the time of each step and the process's peak memory after each.
// Run alone: bench_imageio_large [side] [folder]
#include "skalora/imageio.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Processor time: on a shared machine the wall clock mostly measures the neighbours.
double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char** argv) {
    const int side = argc > 1 ? std::atoi(argv[1]) : 16000;
    const std::filesystem::path folder =
        argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path();
    const auto file = folder / ("skalora-large-" + std::to_string(::getpid()) + ".png");
    const double megapixels = static_cast<double>(side) * side / 1e6;
    {
        // Smooth gradients with a little texture, like an enlarged photograph.
        std::vector<std::uint8_t> bgra(static_cast<std::size_t>(side) * side * 4);
        for (int y = 0; y < side; ++y) {
            std::uint8_t* p = bgra.data() + static_cast<std::size_t>(y) * side * 4;
            for (int x = 0; x < side; ++x, p += 4) {
                p[0] = static_cast<std::uint8_t>((x / 7 + y / 5) & 255);
                p[1] = static_cast<std::uint8_t>((x * 3 / side * 40 + y / 11) & 255);
                p[2] = static_cast<std::uint8_t>(((x ^ y) & 3) + y * 200 / side);
                p[3] = 255;
            }
        }
        std::printf("picture in memory: %.0f MiB peak\n", peakMiB());
        const double start = cpuSeconds();
        skalora::imageio::writePng(file, side, side, bgra.data(), std::ptrdiff_t{side} * 4,
                                   skalora::imageio::ChannelOrder::Bgra);
        const double seconds = cpuSeconds() - start;
        std::printf(
            "writePng %dx%d: %.2f s of processor time (%.1f Mpx/s), %.0f MiB file, %.0f MiB peak\n",
            side, side, seconds, megapixels / seconds,
            static_cast<double>(std::filesystem::file_size(file)) / (1 << 20), peakMiB());
    }
    const double before = peakMiB();
    const double start = cpuSeconds();
    const skalora::imageio::Picture picture = skalora::imageio::readPicture(file);
    const double seconds = cpuSeconds() - start;
    std::printf(
        "readPicture: %.2f s of processor time (%.1f Mpx/s), %.0f MiB peak (%.0f MiB before)\n",
        seconds, megapixels / seconds, peakMiB(), before);
    std::filesystem::remove(file);
    return picture.width == side ? 0 : 1;
}
