// emf-to-svg <bytes> <drawing width>: reads an enhanced metafile of exactly <bytes> bytes from
// standard input and writes its drawing as SVG elements to standard output, scaled to
// <drawing width> pixels. Exit status 0 when it did, 1 when the file cannot be converted,
// 2 for a wrong call or input of another length. The picture reader runs it for every EMF
// file; see emf_conversion.h for why this is a program of its own.
#include "emf_conversion.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <string_view>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
// libemf2svg loses a few bytes on every conversion; the process ends right after it.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libemf2svg.so\n";
}
#endif

namespace {

constexpr int kConverted = 0;
constexpr int kNotConverted = 1;
constexpr int kWrongCall = 2;

template <typename Number> bool parse(std::string_view text, Number& number) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

// Exactly `expected` bytes, read in pieces so that a wrong count costs no memory up front.
bool readInput(std::uint64_t expected, std::vector<std::uint8_t>& bytes) {
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    for (;;) {
        const std::size_t start = bytes.size();
        const std::uint64_t wanted = std::min<std::uint64_t>(kPiece, expected + 1 - start);
        bytes.resize(start + wanted);
        const ssize_t got = ::read(STDIN_FILENO, bytes.data() + start, wanted);
        if (got < 0 && errno == EINTR) {
            bytes.resize(start);
            continue;
        }
        if (got < 0) {
            return false;
        }
        bytes.resize(start + static_cast<std::size_t>(got));
        if (got == 0 || bytes.size() > expected) {
            return bytes.size() == expected;
        }
    }
}

bool writeAll(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // The reader waits for this process; should the reader be ended, so is this.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::uint64_t length = 0;
    double width = 0;
    if (argc != 3 || !parse(argv[1], length) || !parse(argv[2], width) || !(width >= 0)) {
        return kWrongCall;
    }
    std::vector<std::uint8_t> emf;
    if (!readInput(length, emf)) {
        return kWrongCall;
    }
    const auto svg = skalora::emf_to_svg::drawingAsSvg(emf, width);
    return svg && writeAll(*svg) ? kConverted : kNotConverted;
}
