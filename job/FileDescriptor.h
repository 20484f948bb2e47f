// An open file's descriptor, closed when the object goes however the work with it ends; a lock
// taken on it is let go with it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace skalora::job {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    // Closes now and reports the error, since a failed close can be the first sign that the
    // disk is full.
    int release() {
        const int result = ::close(fd_);
        fd_ = -1;
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Writes all of `size` bytes, however few each write takes; 0 or the system's error code.
inline int writeAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        data += written;
        size -= std::size_t(written);
    }
    return 0;
}

} // namespace skalora::job
