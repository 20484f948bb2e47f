// The pipe tool: loads the script engine library named by -dll=, imports a script and requests
// every frame of its clip (-benchmark), then prints how long that took. Any failure goes to
// stderr with a non-zero exit code.
#include "skalora/engine_entry.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <malloc.h>
#include <string>
#include <string_view>

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitLibrary = 3;
constexpr int kExitScript = 1;

struct Options {
    std::string script;
    std::string library;
    bool benchmark = false;
};

void printUsage() {
    std::fprintf(stderr, "usage: avs2pipemod \"<script>\" -dll=\"<engine library>\" -benchmark\n");
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("-dll=")) {
            options.library = std::string(argument.substr(5));
        } else if (argument == "-benchmark") {
            options.benchmark = true;
        } else if (argument.starts_with("-")) {
            std::fprintf(stderr, "avs2pipemod: unknown option %s\n", argv[i]);
            return false;
        } else if (options.script.empty()) {
            options.script = std::string(argument);
        } else {
            std::fprintf(stderr, "avs2pipemod: more than one script given (%s)\n", argv[i]);
            return false;
        }
    }
    if (options.script.empty()) {
        std::fprintf(stderr, "avs2pipemod: no script given\n");
        return false;
    }
    if (!options.benchmark) {
        std::fprintf(stderr, "avs2pipemod: only -benchmark mode is supported\n");
        return false;
    }
    return true;
}

// MemAvailable of /proc/meminfo in bytes, or 0 when it cannot be read.
std::uint64_t availableMemoryBytes() {
    std::FILE* file = std::fopen("/proc/meminfo", "r");
    if (file == nullptr)
        return 0;
    char line[256];
    unsigned long long kilobytes = 0;
    while (std::fgets(line, sizeof line, file) != nullptr)
        if (std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1)
            break;
    std::fclose(file);
    return static_cast<std::uint64_t>(kilobytes) * 1024;
}

// A job whose frames cannot fit is refused before it renders rather than killed part-way.
bool framesFitInMemory(const SklEngineEntry& entry, const SklScriptRun* run) {
    if (entry.struct_size < offsetof(SklEngineEntry, frame_memory_estimate) + sizeof(void*))
        return true;
    const std::uint64_t needed = entry.frame_memory_estimate(run);
    const std::uint64_t available = availableMemoryBytes();
    if (available == 0 || needed <= available)
        return true;
    std::fprintf(stderr,
                 "avs2pipemod: the script's frames need about %llu MB of memory at once, but "
                 "only %llu MB are available; choose a smaller target size\n",
                 static_cast<unsigned long long>(needed >> 20),
                 static_cast<unsigned long long>(available >> 20));
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // Frames and plug-in buffers of a megabyte or more come straight from the kernel and go
    // back to it when freed. Left to itself, malloc raises this limit to the largest block
    // freed so far, and frames freed later stay in its heap: the peak then grows by frames.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    Options options;
    if (!parseOptions(argc, argv, options)) {
        printUsage();
        return kExitUsage;
    }
    const std::string library = options.library.empty() ? "avisynth.so" : options.library;
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "avs2pipemod: failed to load the script engine %s: %s\n",
                     library.c_str(), dlerror());
        return kExitLibrary;
    }
    auto entryFunction =
        reinterpret_cast<SklEngineEntryFunction>(dlsym(handle, SKALORA_ENGINE_ENTRY_NAME));
    const SklEngineEntry* entry = entryFunction != nullptr ? entryFunction() : nullptr;
    if (entry == nullptr || entry->version != SKALORA_ENGINE_ENTRY_VERSION) {
        std::fprintf(stderr,
                     "avs2pipemod: failed to create the script environment: %s is not a "
                     "compatible script engine\n",
                     library.c_str());
        return kExitLibrary;
    }

    static char error[8192];
    SklScriptRun* run = entry->import_script(options.script.c_str(), error, sizeof error);
    if (run == nullptr) {
        std::fprintf(stderr, "avs2pipemod: %s\n", error);
        return kExitScript;
    }
    if (!framesFitInMemory(*entry, run)) {
        entry->close_script(run);
        return kExitScript;
    }
    const SklVideoInfo* info = entry->video_info(run);
    const int frames = info->frame_count;
    std::fprintf(stdout, "avs2pipemod: benchmarking %d frames video (%dx%d)\n", frames, info->width,
                 info->height);
    std::fflush(stdout);

    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < frames; ++n) {
        if (entry->request_frame(run, n, error, sizeof error) != 0) {
            std::fprintf(stderr, "avs2pipemod: frame %d: %s\n", n, error);
            entry->close_script(run);
            return kExitScript;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    entry->close_script(run);

    std::fprintf(stdout, "frames: %d\nseconds: %.3f\nfps: %.3f\n", frames, seconds,
                 seconds > 0.0 ? frames / seconds : 0.0);
    // The engine stays loaded until exit: plug-in threads may still be winding down.
    return 0;
}
