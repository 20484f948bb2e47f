#include "system_file.h"

#include "messages.h"
#include "skalora/imageio.h"
#include "write_all.h"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skalora::imageio::detail {
namespace {

// Owns the descriptor and closes it on every way out, including exceptions. A negative value from
// a failed open is held but not closed.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would close the same number twice, perhaps after another open had been given it.
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// At most `limit` bytes: a file system that cannot map gives its file here, and nothing it
// says about its length is trusted.
std::vector<std::uint8_t> readAll(int fd, const std::filesystem::path& file, std::uint64_t limit) {
    std::vector<std::uint8_t> bytes;
    std::uint8_t buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) {
            return bytes;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw PictureError(cannotOpenMessage(file, errno));
        }
        if (bytes.size() + static_cast<std::uint64_t>(got) > limit) {
            throw PictureError(tooLongFileMessage(file, limit));
        }
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

std::string randomSuffix() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string suffix(8, '0');
    for (char& c : suffix) {
        // The array's size counts its terminating zero, hence the minus one: 37 - 1 leaves the
        // indices 0 to 35.
        c = digits[generator() % (sizeof digits - 1)];
    }
    return suffix;
}

// Hidden, and named after the target so that a left-over file after a power cut is
// recognisable.
std::string temporaryName(const std::string& targetName) {
    std::string name;
    // The additions take 14 characters (two dots, eight of suffix, four of ".tmp"), so 16 avoids
    // regrowing.
    name.reserve(targetName.size() + 16);
    name.push_back('.');
    name.append(targetName);
    name.push_back('.');
    name.append(randomSuffix());
    name.append(".tmp");
    return name;
}

} // namespace

MappedFile::MappedFile(const std::filesystem::path& file) {
    // Refused before it is opened, so that a FIFO or a device is never opened at all.
    if (const std::string refusal = inputFileRefusal(file); !refusal.empty()) {
        throw PictureError(refusal);
    }
    // Should the name have been given to a FIFO meanwhile, opening it does not wait for a
    // writer, and fstat refuses it.
    const FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) {
        throw PictureError(cannotOpenMessage(file, errno));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        throw PictureError(cannotOpenMessage(file, errno));
    }
    if (!S_ISREG(status.st_mode)) {
        throw PictureError(notRegularInputMessage(file, status.st_mode));
    }
    if (status.st_size > 0) {
        void* address = ::mmap(nullptr, static_cast<std::size_t>(status.st_size), PROT_READ,
                               MAP_PRIVATE, fd.get(), 0);
        if (address != MAP_FAILED) {
            data_ = static_cast<const std::uint8_t*>(address);
            size_ = static_cast<std::size_t>(status.st_size);
            mapped_ = true;
            return;
        }
    }
    // File systems that cannot map, and files that call themselves empty (those of /proc), are
    // read the ordinary way.
    copy_ = readAll(fd.get(), file, pictureByteLimit());
    data_ = copy_.data();
    size_ = copy_.size();
}

MappedFile::~MappedFile() {
    if (mapped_) {
        ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }
}

PendingFile::PendingFile(const std::filesystem::path& target) : target_(target) {
    refuseIrregularTarget();
    const std::filesystem::path folder = target.parent_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary_ = folder / temporaryName(target.filename().string());
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ >= 0) {
            return;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    const int error = errno;
    temporary_.clear();
    fail(error);
}

PendingFile::~PendingFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    // commit() empties this path after a successful rename, so only an uncommitted file is
    // unlinked.
    if (!temporary_.empty()) {
        ::unlink(temporary_.c_str());
    }
}

int PendingFile::write(const std::uint8_t* data, std::size_t size) {
    return writeAll(fd_, data, size);
}

int PendingFile::copyFrom(int source) {
    // The kernel copies without the bytes passing through this process, and on file systems
    // that share extents (Btrfs, XFS) without copying them at all.
    for (;;) {
        // Null offsets make the call advance both descriptors' own positions, so each round
        // continues after the last. One call covers at most 1 GiB; 2.5 GiB takes at least three.
        const ssize_t copied = ::copy_file_range(source, nullptr, fd_, nullptr, 1 << 30, 0);
        if (copied == 0) {
            return 0;
        }
        if (copied < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Kernels and file systems that cannot copy between these two files.
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
                // The loop below resumes at the positions reached so far, so nothing is copied
                // twice.
                break;
            }
            return errno;
        }
    }
    std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
    for (;;) {
        const ssize_t got = ::read(source, buffer.data(), buffer.size());
        if (got == 0) {
            return 0;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        if (const int error = write(buffer.data(), static_cast<std::size_t>(got))) {
            return error;
        }
    }
}

int PendingFile::flush() {
    return ::fsync(fd_) == 0 ? 0 : errno;
}

int PendingFile::flushByName() {
    const FileDescriptor written(::open(temporary_.c_str(), O_RDONLY | O_CLOEXEC));
    if (written.get() < 0) {
        return errno;
    }
    return ::fsync(written.get()) == 0 ? 0 : errno;
}

void PendingFile::commit() {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) {
        fail(errno);
    }
    refuseIrregularTarget();
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        fail(errno);
    }
    temporary_.clear();
}

void PendingFile::refuseIrregularTarget() const {
    if (const std::string refusal = outputFileRefusal(target_); !refusal.empty()) {
        throw PictureError(refusal);
    }
}

void PendingFile::fail(int error) const {
    throw PictureError(cannotWriteMessage(target_, error));
}

} // namespace skalora::imageio::detail

namespace skalora::imageio {

void copyFile(const std::filesystem::path& source, const std::filesystem::path& target) {
    const detail::FileDescriptor from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (from.get() < 0) {
        throw PictureError(detail::cannotOpenMessage(source, errno));
    }
    // Created only after the source has opened, so an unreadable source leaves the target's folder
    // untouched.
    detail::PendingFile pending(target);
    if (const int error = pending.copyFrom(from.get())) {
        pending.fail(error);
    }
    if (const int error = pending.flush()) {
        pending.fail(error);
    }
    pending.commit();
}

} // namespace skalora::imageio
