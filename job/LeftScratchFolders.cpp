#include "job/LeftScratchFolders.h"

#include "job/FileDescriptor.h"
#include "job/ScratchFolder.h"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skalora::job {
namespace {

namespace fs = std::filesystem;

// A folder of this user's own, itself and not a link to one elsewhere.
bool isOwnRealFolder(const fs::path& folder, struct stat& status) {
    return ::lstat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           status.st_uid == ::geteuid();
}

// Whether the open lock file holds the mark ScratchFolder writes, and nothing else.
bool holdsScratchMark(int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_size != off_t(scratchMark.size()))
        return false;
    std::string content(scratchMark.size(), '\0');
    return ::pread(fd, content.data(), content.size(), 0) == ssize_t(content.size()) &&
           content == scratchMark;
}

bool removeWhole(const fs::path& folder) {
    std::error_code error;
    fs::remove_all(folder, error);
    return !error;
}

// Removes `folder` when it is marked as a scratch folder and no living run holds it. Its lock
// is held while removing, so another program starting at the same time never removes it as
// well, nor half.
bool removeIfLeft(const fs::path& folder) {
    const fs::path lock = folder / scratchLockName;
    // Neither a link put in the lock file's place nor a pipe that would block is opened.
    const FileDescriptor descriptor(
        ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    return descriptor.get() >= 0 && holdsScratchMark(descriptor.get()) &&
           ::flock(descriptor.get(), LOCK_EX | LOCK_NB) == 0 && removeWhole(folder);
}

} // namespace

std::vector<fs::path> removeLeftScratchFolders(const fs::path& base) {
    // The names are gathered first: removing while reading a folder may skip entries.
    std::vector<fs::path> candidates;
    std::error_code error;
    for (fs::directory_iterator entry(base, error), end; !error && entry != end;
         entry.increment(error)) {
        if (isScratchFolderName(entry->path().filename().native()))
            candidates.push_back(entry->path());
    }
    std::vector<fs::path> removed;
    for (const fs::path& folder : candidates) {
        struct stat status {};
        if (isOwnRealFolder(folder, status) && removeIfLeft(folder))
            removed.push_back(folder);
    }
    return removed;
}

void removeLeftScratchFolders() {
    for (const fs::path& base : scratchBases())
        removeLeftScratchFolders(base);
}

} // namespace skalora::job
