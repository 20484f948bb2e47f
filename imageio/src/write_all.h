// Writing a whole buffer to a descriptor however few bytes each write takes: the files the
// writers make, the metafile handed to emf-to-svg, and that program's answer. Inline, so the
// program links no library of this module for it.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace skalora::imageio::detail {

// 0, or the system's error code of the write that failed.
inline int writeAll(int fd, const void* data, std::size_t size) {
    const auto* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, next, size);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            return errno;
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return 0;
}

} // namespace skalora::imageio::detail
