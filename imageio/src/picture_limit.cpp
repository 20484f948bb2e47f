// The largest picture a reader accepts, following the machine's free memory. Apart from the
// readers, since the file reading that saving shares with them bounds itself by it too.
#include "skalora/imageio.h"

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace skalora::imageio {
namespace {

// 0 while the limit follows the memory available at each read.
std::atomic<std::uint64_t> byteLimit{0};

// What every picture may have however little memory is free at the moment: a passing low
// figure must not refuse an ordinary photograph, and nothing below this was ever refused.
constexpr std::uint64_t limitFloor = std::uint64_t{1} << 30;

} // namespace

void setPictureByteLimit(std::uint64_t bytes) {
    byteLimit = bytes;
}

std::uint64_t pictureByteLimit() {
    const std::uint64_t set = byteLimit;
    return set != 0 ? set : pictureByteLimitFor(availableMemoryBytes());
}

std::uint64_t pictureByteLimitFor(std::uint64_t availableBytes) {
    // Half of it: the decoded picture and the first frame made from it are alive together in
    // the script engine, and neither may push the machine into swapping or the kernel's
    // out-of-memory killer.
    return std::max(limitFloor, availableBytes / 2);
}

std::uint64_t availableMemoryBytes() {
    std::FILE* file = std::fopen("/proc/meminfo", "re");
    if (file == nullptr) {
        return 0;
    }
    char line[256];
    unsigned long long kilobytes = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        if (std::sscanf(line, "MemAvailable: %llu kB", &kilobytes) == 1) {
            break;
        }
    }
    std::fclose(file);
    return static_cast<std::uint64_t>(kilobytes) * 1024;
}

} // namespace skalora::imageio
