#include "available_cpus.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdint>
#include <fstream>
#include <optional>
#include <sched.h>
#include <string_view>
#include <thread>

namespace skalora::engine {

namespace {

// cpu.max and /proc/self/cgroup are a line or a few; a longer file is not what it should be.
constexpr std::streamsize kMaxFileBytes = 64 * 1024;

std::string_view withoutLineEnd(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    return text;
}

std::string trimmed(const std::string& text) {
    return std::string(withoutLineEnd(text));
}

std::optional<std::uint64_t> parseNumber(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// The CPUs one cpu.max text allows, or nothing when it sets no limit or is unreadable.
std::optional<std::uint64_t> quotaCpus(std::string_view text) {
    text = withoutLineEnd(text);
    const std::size_t space = text.find(' ');
    const std::string_view quota = text.substr(0, space);
    if (quota == "max")
        return std::nullopt;
    const auto quotaMicroseconds = parseNumber(quota);
    // The kernel writes the period too; a quota alone runs over its default period.
    const auto periodMicroseconds = space == std::string_view::npos
                                        ? std::optional<std::uint64_t>(100000)
                                        : parseNumber(text.substr(space + 1));
    if (!quotaMicroseconds || !periodMicroseconds || *quotaMicroseconds == 0 ||
        *periodMicroseconds == 0)
        return std::nullopt;
    return *quotaMicroseconds / *periodMicroseconds +
           (*quotaMicroseconds % *periodMicroseconds != 0 ? 1 : 0);
}

std::optional<std::string> readSmallFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string text(static_cast<std::size_t>(kMaxFileBytes), '\0');
    file.read(text.data(), kMaxFileBytes);
    text.resize(static_cast<std::size_t>(file.gcount()));
    return text;
}

// The CPUs of the calling thread's affinity mask, 0 when it cannot be read. The mask is asked
// for with a growing buffer, since a machine may have more CPUs than cpu_set_t holds.
int affinityCpuCount() {
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(cpus);
        if (set == nullptr)
            return 0;
        const std::size_t size = CPU_ALLOC_SIZE(cpus);
        const int result = sched_getaffinity(0, size, set);
        const int count = result == 0 ? CPU_COUNT_S(size, set) : 0;
        const bool tooSmall = result != 0 && errno == EINVAL;
        CPU_FREE(set);
        if (!tooSmall)
            return count;
    }
    return 0;
}

// The process's cgroup paths from /proc/self/cgroup: the v2 one (line "0::<path>") and the one
// of cgroup v1's cpu controller (a line "<n>:<controllers>:<path>" whose list holds "cpu").
struct CgroupPaths {
    std::optional<std::string> unified;
    std::optional<std::string> cpuController;
};

bool namesCpuController(std::string_view controllers) {
    while (!controllers.empty()) {
        const std::size_t comma = controllers.find(',');
        if (controllers.substr(0, comma) == "cpu")
            return true;
        controllers =
            comma == std::string_view::npos ? std::string_view() : controllers.substr(comma + 1);
    }
    return false;
}

CgroupPaths cgroupPaths() {
    CgroupPaths paths;
    const auto text = readSmallFile("/proc/self/cgroup");
    if (!text)
        return paths;
    std::string_view rest = *text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::size_t first = line.find(':');
        const std::size_t second = line.find(':', first == std::string_view::npos ? 0 : first + 1);
        if (first == std::string_view::npos || second == std::string_view::npos)
            continue;
        const std::string_view path = line.substr(second + 1);
        // A path that climbs with ".." would leave /sys/fs/cgroup; the kernel writes none.
        if (!path.starts_with('/') || path.find("/..") != std::string_view::npos)
            continue;
        if (line.substr(0, second) == "0:")
            paths.unified = std::string(path);
        else if (namesCpuController(line.substr(first + 1, second - first - 1)))
            paths.cpuController = std::string(path);
    }
    return paths;
}

// The path and each one above it up to the root "/". A parent's quota binds its children too,
// and in a container the cgroup file system's root is the container's own cgroup while the
// path still names the host's.
std::vector<std::string> selfAndParents(std::string path) {
    std::vector<std::string> folders;
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    for (;;) {
        folders.push_back(path);
        if (path == "/")
            return folders;
        const std::size_t slash = path.rfind('/');
        path.resize(slash == 0 ? 1 : slash);
    }
}

// The cpu.max texts along the process's cgroup path; with cgroup v1, the same form made from
// cpu.cfs_quota_us and cpu.cfs_period_us (a quota of -1, no limit, then reads as none).
std::vector<std::string> cgroupCpuMaxTexts() {
    std::vector<std::string> texts;
    const CgroupPaths paths = cgroupPaths();
    if (paths.unified)
        for (const std::string& folder : selfAndParents(*paths.unified))
            if (const auto text = readSmallFile("/sys/fs/cgroup" + folder + "/cpu.max"))
                texts.push_back(*text);
    if (paths.cpuController)
        for (const std::string& folder : selfAndParents(*paths.cpuController)) {
            const std::string base = "/sys/fs/cgroup/cpu" + folder;
            const auto quota = readSmallFile(base + "/cpu.cfs_quota_us");
            const auto period = readSmallFile(base + "/cpu.cfs_period_us");
            if (quota && period)
                texts.push_back(trimmed(*quota) + " " + trimmed(*period));
        }
    return texts;
}

} // namespace

int countAvailableCpus(int affinityCpus, const std::vector<std::string>& cpuMaxTexts) {
    std::uint64_t cpus = static_cast<std::uint64_t>(std::max(affinityCpus, 1));
    for (const std::string& text : cpuMaxTexts)
        if (const auto quota = quotaCpus(text))
            cpus = std::min(cpus, *quota);
    return static_cast<int>(std::clamp<std::uint64_t>(cpus, 1, INT_MAX));
}

int availableCpus() {
    int affinity = affinityCpuCount();
    if (affinity <= 0)
        affinity = static_cast<int>(std::thread::hardware_concurrency());
    return countAvailableCpus(affinity, cgroupCpuMaxTexts());
}

} // namespace skalora::engine
