// An open file's descriptor, closed when the object goes however the work with it ends; a lock
// taken on it is let go with it.
#pragma once

#include <cerrno>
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

} // namespace skalora::job
