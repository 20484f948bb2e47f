#include "emf_program.h"

#include "messages.h"
#include "skalora/imageio.h"
#include "write_all.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace skalora::imageio::detail {
namespace {

using Clock = std::chrono::steady_clock;

// The exit status with which the program says it ran out of the memory it was given.
constexpr int kOutOfMemory = 3;

class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = fd;
    }

private:
    int fd_;
};

bool isProgram(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// The metafile as the child's standard input: an anonymous file in memory, so the child reads
// it at its own pace and this side never blocks on a pipe in both directions at once.
Descriptor inputFile(std::span<const std::uint8_t> emf) {
    Descriptor file(::memfd_create("emf", MFD_CLOEXEC));
    if (file.get() < 0) {
        throw PictureError(kInvalidMetafile);
    }
    if (writeAll(file.get(), emf.data(), emf.size()) != 0 ||
        ::lseek(file.get(), 0, SEEK_SET) != 0) {
        throw PictureError(kInvalidMetafile);
    }
    return file;
}

// Milliseconds left until `deadline`, as poll takes them: 0 once it has passed.
int millisecondsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

// Whether `fd` has something to read (or has been closed) before `deadline`.
bool readableBy(int fd, Clock::time_point deadline) {
    for (;;) {
        pollfd wanted{fd, POLLIN, 0};
        const int ready = ::poll(&wanted, 1, millisecondsUntil(deadline));
        if (ready >= 0 || errno != EINTR) {
            return ready > 0;
        }
    }
}

std::string decimal(double number) {
    // to_chars writes '.' whatever the locale: the window's Qt sets LC_NUMERIC from the
    // environment, and a German one would turn printf's point into a comma.
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, number);
    return std::string(text, result.ptr);
}

class Child {
public:
    Child(const std::filesystem::path& program, int input, int output,
          std::vector<std::string> arguments) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
        // libemf2svg's complaints about a file are no message for the user.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // A worker thread of the engine may block signals; the child starts with none blocked
        // and the default SIGPIPE, so it ends when its reader is gone.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &pipe);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const int error =
            posix_spawn(&pid_, program.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            pid_ = -1;
            throw PictureError(kInvalidMetafile);
        }
        // Readable once the child has ended (the glibc 2.36 header declares pidfd_open without
        // C linkage, so the call goes direct); where the system has none, the wait polls.
        ended_.reset(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    }
    ~Child() {
        if (pid_ > 0) {
            stop();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    void stop() {
        ::kill(pid_, SIGKILL);
        reap();
    }

    // Whether the child ends before `deadline`; it is left running when it does not.
    bool endsBy(Clock::time_point deadline) {
        if (ended_.get() >= 0) {
            return readableBy(ended_.get(), deadline);
        }
        for (;;) {
            siginfo_t info{};
            if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                info.si_pid != 0) {
                return true;
            }
            if (Clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    // The ended child's status, as waitpid gives it.
    int reap() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    Descriptor ended_;
};

enum class OutputEnd { Closed, TooLong, TooLate, Failed };

// Everything the child writes until it closes its end; reading stops when that is more than
// `limit` bytes or `deadline` passes first.
OutputEnd readOutput(int output, std::size_t limit, Clock::time_point deadline, std::string& text) {
    char buffer[65536];
    for (;;) {
        if (!readableBy(output, deadline)) {
            return OutputEnd::TooLate;
        }
        const ssize_t got = ::read(output, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return got == 0 ? OutputEnd::Closed : OutputEnd::Failed;
        }
        if (static_cast<std::size_t>(got) > limit - text.size()) {
            return OutputEnd::TooLong;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

std::filesystem::path ownFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ownFolder), &info) == 0 || info.dli_fname == nullptr) {
        return {};
    }
    std::error_code error;
    return std::filesystem::weakly_canonical(info.dli_fname, error).parent_path();
}

} // namespace

std::filesystem::path emfProgram() {
    const std::filesystem::path folder = ownFolder();
    for (const auto& candidate : {folder / kEmfProgramName, folder / "data" / kEmfProgramName}) {
        if (!folder.empty() && isProgram(candidate)) {
            return candidate;
        }
    }
    const char* dataFolder = std::getenv("SKALORA_DATA_DIR");
    if (dataFolder != nullptr && *dataFolder != '\0' &&
        isProgram(std::filesystem::path(dataFolder) / kEmfProgramName)) {
        return std::filesystem::path(dataFolder) / kEmfProgramName;
    }
    return {};
}

ConversionBounds conversionBounds(std::size_t bytes, std::size_t outputLimit) {
    constexpr auto kLeastTime = std::chrono::seconds(10);
    constexpr std::uint64_t kOwnAddressSpace = std::uint64_t{256} << 20;
    const auto perMebibyte = std::chrono::seconds(std::uint64_t{bytes} >> 20);
    return {kLeastTime + perMebibyte,
            kOwnAddressSpace + std::uint64_t{bytes} + 2 * std::uint64_t{outputLimit}};
}

std::string drawingFromProgram(const std::filesystem::path& program,
                               std::span<const std::uint8_t> emf, double drawingWidth,
                               std::size_t outputLimit, ConversionBounds bounds) {
    if (program.empty()) {
        throw PictureError(kEmfProgramMissing);
    }
    const Descriptor input = inputFile(emf);
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        throw PictureError(kInvalidMetafile);
    }
    const Descriptor output(ends[0]);
    Descriptor childEnd(ends[1]);
    const Clock::time_point deadline = Clock::now() + bounds.time;
    Child child(program, input.get(), childEnd.get(),
                {std::to_string(emf.size()), decimal(drawingWidth),
                 std::to_string(bounds.addressSpaceBytes)});
    // Only the child holds the writing end now, so the reading ends when the child does.
    childEnd.reset();
    std::string drawing;
    const OutputEnd end = readOutput(output.get(), outputLimit, deadline, drawing);
    // A child that closed its output may still go on; it is waited for no longer than its time.
    if (end == OutputEnd::TooLate || (end == OutputEnd::Closed && !child.endsBy(deadline))) {
        child.stop();
        throw PictureError(emfTooSlowMessage(bounds.time));
    }
    if (end != OutputEnd::Closed) {
        child.stop();
        throw PictureError(kInvalidMetafile);
    }
    const int status = child.reap();
    if (WIFEXITED(status) && WEXITSTATUS(status) == kOutOfMemory) {
        throw PictureError(emfTooMuchMemoryMessage(bounds.addressSpaceBytes));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || drawing.empty()) {
        throw PictureError(kInvalidMetafile);
    }
    return drawing;
}

} // namespace skalora::imageio::detail
