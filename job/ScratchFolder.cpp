#include "job/ScratchFolder.h"

#include "job/Toolchain.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

namespace skalora::job {
namespace {

namespace fs = std::filesystem;

// The file name of a scratch role, without the data folder its table suffix names.
fs::path scratchName(ToolchainRole role) {
    return fs::path(std::string(toolchainFile(role).suffix)).filename();
}

// Writes scratchMark whole; false with errno set otherwise.
bool writeMark(int fd) {
    const ssize_t written = ::write(fd, scratchMark.data(), scratchMark.size());
    if (written == ssize_t(scratchMark.size()))
        return true;
    if (written >= 0)
        errno = ENOSPC;
    return false;
}

// The failure to make or claim a scratch folder under `base`, with the system's reason.
std::runtime_error unusableBase(const fs::path& base, int error) {
    return std::runtime_error("Ordner \"" + base.string() + "\" kann nicht verwendet werden. " +
                              std::strerror(error));
}

// The value of an environment variable, or nothing when it is unset or empty.
std::optional<fs::path> folderFromEnvironment(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return fs::path(value);
}

// The system's temporary folder: $TMPDIR, else /tmp.
fs::path temporaryFolder() {
    return folderFromEnvironment("TMPDIR").value_or("/tmp");
}

} // namespace

fs::path defaultScratchBase() {
    return folderFromEnvironment("XDG_RUNTIME_DIR").value_or(temporaryFolder());
}

std::vector<fs::path> scratchBases() {
    const fs::path usual = defaultScratchBase();
    const fs::path roomy = temporaryFolder();
    if (usual == roomy)
        return {usual};
    return {usual, roomy};
}

bool isScratchFolderName(std::string_view name) {
    constexpr std::string_view prefix = "skalora-";
    // mkdtemp fills its six places with ASCII letters and digits, whatever the locale.
    const auto asciiLetterOrDigit = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    return name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
           std::all_of(name.begin() + prefix.size(), name.end(), asciiLetterOrDigit);
}

std::optional<std::uintmax_t> freeSpaceOf(const fs::path& folder) {
    std::error_code error;
    const fs::space_info space = fs::space(folder, error);
    if (error)
        return std::nullopt;
    return space.available;
}

fs::path scratchBaseWithRoomFor(std::uintmax_t bytes, const FreeSpaceProbe& freeSpace) {
    const fs::path usual = defaultScratchBase();
    const fs::path roomy = temporaryFolder();
    if (usual == roomy)
        return usual;
    const std::optional<std::uintmax_t> usualFree = freeSpace(usual);
    if (usualFree && *usualFree >= bytes)
        return usual;
    // Where neither can be asked, or neither has room, the usual place gives the usual message.
    const std::optional<std::uintmax_t> roomyFree = freeSpace(roomy);
    if (roomyFree && (!usualFree || *roomyFree > *usualFree))
        return roomy;
    return usual;
}

ScratchFolder::ScratchFolder(const fs::path& base) {
    std::string pattern = (base / "skalora-XXXXXX").string();
    // mkdtemp makes the folder with mode 0700, under a name no other run can have.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw unusableBase(base, errno);
    folder_ = pattern;
    try {
        lockAsOurs();
    } catch (...) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
        throw;
    }
}

// The lock file is written and locked under a name of its own and only then given its name, so
// a run starting meanwhile never finds it there unlocked, or without its whole mark, and takes
// the folder for a left one. Until then the folder is unmarked, and unmarked folders are never
// removed.
void ScratchFolder::lockAsOurs() {
    const fs::path lock = folder_ / scratchLockName;
    fs::path unnamed = lock;
    unnamed += ".neu";
    // Not inherited by the pipe tool or any other child, which would otherwise hold the lock
    // on after this process is gone.
    lockDescriptor_ =
        ::open(unnamed.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockDescriptor_ < 0 || ::flock(lockDescriptor_, LOCK_EX | LOCK_NB) != 0 ||
        !writeMark(lockDescriptor_) || ::rename(unnamed.c_str(), lock.c_str()) != 0) {
        const int error = errno;
        if (lockDescriptor_ >= 0)
            ::close(lockDescriptor_);
        throw unusableBase(folder_.parent_path(), error);
    }
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
    // Let go only once the folder is gone, so nobody else starts removing it meanwhile.
    ::close(lockDescriptor_);
}

fs::path ScratchFolder::scriptFile() const {
    return folder_ / scratchName(ToolchainRole::ScriptScratch);
}

fs::path ScratchFolder::resultFile() const {
    return folder_ / scratchName(ToolchainRole::ResultScratch);
}

} // namespace skalora::job
