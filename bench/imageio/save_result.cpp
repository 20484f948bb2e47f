// Whole-process figures for one save: converts a pipe-tool PNG into the format of the target's
// extension as the window and skalora-cli save it, and prints the wall and processor seconds,
// the file's size and the process's peak memory. One save per process, so the peak is the
// save's own.
// With a SOURCE picture its profile, EXIF and XMP go in as the window and skalora-cli put them.
// Run: save_result TOOL_PNG TARGET [QUALITY] [lossless|lossy] [SOURCE]
#include "skalora/imageio.h"
#include "skalora/save_formats.h"
#include "skalora/save_with_metadata.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <sys/resource.h>

namespace {

double peakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Processor time: on a shared machine the wall clock also measures the neighbours.
double cpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("Aufruf: save_result TOOL_PNG ZIEL [QUALITÄT] [lossless|lossy] [QUELLE]\n",
                   stderr);
        return 2;
    }
    const std::filesystem::path toolPng = argv[1];
    const std::filesystem::path target = argv[2];
    const bool lossless = argc > 4 && std::string(argv[4]) == "lossless";
    const auto format =
        skalora::imageio::saveFormatForExtension(target.extension().string().substr(1), lossless);
    if (!format) {
        std::fprintf(
            stderr, "%s\n",
            skalora::imageio::unwritableExtensionMessage(target.extension().string()).c_str());
        return 2;
    }
    const int quality = argc > 3 ? std::atoi(argv[3]) : skalora::imageio::defaultSaveQuality;
    try {
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = cpuSeconds();
        skalora::imageio::PictureMetadata metadata;
        if (argc > 5) {
            metadata = skalora::imageio::readPictureMetadata(argv[5]);
            const auto size = skalora::imageio::PngFileRows(toolPng);
            skalora::imageio::prepareForResult(metadata, size.width(), size.height());
        }
        skalora::imageio::saveResultWithMetadata(toolPng, target, {*format, quality}, metadata);
        const double cpu = cpuSeconds() - cpuStart;
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        std::printf("%s%s\twall %.2f s\tcpu %.2f s\tsize %.1f MB\tpeak %.0f MiB\n",
                    std::string(skalora::imageio::saveFormatName(*format)).c_str(),
                    *format == skalora::imageio::SaveFormat::WebpLossless ? " lossless" : "", wall,
                    cpu, static_cast<double>(std::filesystem::file_size(target)) / 1e6, peakMiB());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
}
