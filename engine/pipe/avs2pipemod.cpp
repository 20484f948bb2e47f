// The pipe tool: loads the script engine library named by -dll=, imports a script and requests
// every frame of its clip (-benchmark), then prints how long that took. While it works it
// writes progress lines ("skalora-progress <done> <total>") on stderr. Any failure goes to
// stderr as the last lines, with a non-zero exit code.
#include "progress_lines.h"
#include "skalora/engine_entry.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <malloc.h>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

namespace {

constexpr int kExitUsage = 2;
constexpr int kExitLibrary = 3;
constexpr int kExitScript = 1;

struct Options {
    std::string script;
    std::string library;
    bool benchmark = false;
};

// Writes text to stderr in one write() where the system allows, so that lines from different
// threads never interleave.
void writeError(const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        written += static_cast<std::size_t>(n);
    }
}

void printMessage(const std::string& message) {
    writeError("avs2pipemod: " + message + "\n");
}

void printUsage() {
    writeError("usage: avs2pipemod \"<script>\" -dll=\"<engine library>\" -benchmark\n");
}

// SIGTERM must end the tool at once with its default action, even when the caller started it
// with the signal ignored or blocked. The output is written under a temporary name and renamed
// when complete, so an ended run never leaves a complete-looking result.
void restoreTermination() {
    std::signal(SIGTERM, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

bool hasProgress(const SklEngineEntry& entry) {
    return entry.struct_size >= offsetof(SklEngineEntry, work_state) + sizeof(entry.work_state) &&
           entry.begin_work != nullptr && entry.work_state != nullptr;
}

// Polls the engine's work counts on a thread of its own and writes a progress line when the
// share done has grown, at most every 50 ms.
class ProgressReporter {
public:
    ProgressReporter(const SklEngineEntry& entry, SklScriptRun* run)
        : entry_(entry), run_(run), lines_(entry.begin_work(run)) {
        writeError(lines_.update(0, 1));
        thread_ = std::thread([this] { poll(); });
    }
    ~ProgressReporter() { stop(); }
    ProgressReporter(const ProgressReporter&) = delete;
    ProgressReporter& operator=(const ProgressReporter&) = delete;

    // Ends the polling; nothing is written after this returns.
    void stop() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
    }

    // The final line, once the output is complete.
    void finish() {
        stop();
        writeError(lines_.finish());
    }

private:
    void poll() {
        constexpr auto kInterval = std::chrono::milliseconds(50);
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, kInterval, [this] { return stopping_; })) {
            std::uint64_t done = 0;
            std::uint64_t total = 0;
            entry_.work_state(run_, &done, &total);
            writeError(lines_.update(done, total));
        }
    }

    const SklEngineEntry& entry_;
    SklScriptRun* run_;
    skalora::pipe::ProgressLines lines_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    std::thread thread_;
};

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument.starts_with("-dll=")) {
            options.library = std::string(argument.substr(5));
        } else if (argument == "-benchmark") {
            options.benchmark = true;
        } else if (argument.starts_with("-")) {
            printMessage("unknown option " + std::string(argument));
            return false;
        } else if (options.script.empty()) {
            options.script = std::string(argument);
        } else {
            printMessage("more than one script given (" + std::string(argument) + ")");
            return false;
        }
    }
    if (options.script.empty()) {
        printMessage("no script given");
        return false;
    }
    if (!options.benchmark) {
        printMessage("only -benchmark mode is supported");
        return false;
    }
    return true;
}

// MemAvailable of /proc/meminfo in bytes, or 0 when it cannot be read.
// SKALORA_AVAILABLE_MEMORY (bytes) stands in for it, so that the refusal of a job too large
// for the machine can be shown on any machine, however much memory it has.
std::uint64_t availableMemoryBytes() {
    if (const char* stated = std::getenv("SKALORA_AVAILABLE_MEMORY");
        stated != nullptr && *stated != '\0') {
        char* end = nullptr;
        const unsigned long long bytes = std::strtoull(stated, &end, 10);
        if (*end == '\0')
            return bytes;
    }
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
    printMessage("the script's frames need about " + std::to_string(needed >> 20) +
                 " MB of memory at once, but only " + std::to_string(available >> 20) +
                 " MB are available; choose a smaller target size");
    return false;
}

} // namespace

int main(int argc, char** argv) {
    // Frames and plug-in buffers of a megabyte or more come straight from the kernel and go
    // back to it when freed. Left to itself, malloc raises this limit to the largest block
    // freed so far, and frames freed later stay in its heap: the peak then grows by frames.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    restoreTermination();
    Options options;
    if (!parseOptions(argc, argv, options)) {
        printUsage();
        return kExitUsage;
    }
    const std::string library = options.library.empty() ? "avisynth.so" : options.library;
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = dlerror();
        printMessage("failed to load the script engine " + library + ": " +
                     (reason != nullptr ? reason : "unknown reason"));
        return kExitLibrary;
    }
    auto entryFunction =
        reinterpret_cast<SklEngineEntryFunction>(dlsym(handle, SKALORA_ENGINE_ENTRY_NAME));
    const SklEngineEntry* entry = entryFunction != nullptr ? entryFunction() : nullptr;
    if (entry == nullptr || entry->version != SKALORA_ENGINE_ENTRY_VERSION) {
        printMessage("failed to create the script environment: " + library +
                     " is not a compatible script engine");
        return kExitLibrary;
    }

    static char error[8192];
    SklScriptRun* run = entry->import_script(options.script.c_str(), error, sizeof error);
    if (run == nullptr) {
        printMessage(error);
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

    std::optional<ProgressReporter> progress;
    if (hasProgress(*entry))
        progress.emplace(*entry, run);
    const auto start = std::chrono::steady_clock::now();
    for (int n = 0; n < frames; ++n) {
        if (entry->request_frame(run, n, error, sizeof error) != 0) {
            // The reason comes last, after the final progress line and anything the engine
            // says while it closes.
            progress.reset();
            entry->close_script(run);
            printMessage("frame " + std::to_string(n) + ": " + error);
            return kExitScript;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (progress)
        progress->stop();
    entry->close_script(run);

    std::fprintf(stdout, "frames: %d\nseconds: %.3f\nfps: %.3f\n", frames, seconds,
                 seconds > 0.0 ? frames / seconds : 0.0);
    std::fflush(stdout);
    // Every frame, and with it the output file under its final name, is complete.
    if (progress)
        progress->finish();
    // The engine stays loaded until exit: plug-in threads may still be winding down.
    return 0;
}
