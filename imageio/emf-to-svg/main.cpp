// emf-to-svg <bytes> <drawing width> [<address space>]: reads an enhanced metafile of exactly
// <bytes> bytes from standard input and writes its drawing as SVG elements to standard output,
// scaled to <drawing width> pixels, in at most <address space> bytes of memory. Exit status 0
// when it did, 1 when the file cannot be converted, 2 for a wrong call or input of another
// length, 3 when the memory was not enough. The picture reader runs it for every EMF file; see
// emf_conversion.h for why this is a program of its own.
#include "emf_conversion.h"
#include "write_all.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string_view>
#include <sys/prctl.h>
#include <sys/resource.h>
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
constexpr int kOutOfMemory = 3;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SKALORA_SHADOW_MEMORY 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SKALORA_SHADOW_MEMORY 1
#endif

// Set before the file is read, so nothing in it can take more. A crash inside libemf2svg on a
// damaged file leaves no core file either. The sanitizers' shadow memory needs terabytes of
// address space, so their builds go without that bound.
void limitResources(rlim_t addressSpace) {
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
#if !defined(SKALORA_SHADOW_MEMORY)
    if (addressSpace != 0) {
        const rlimit memory{addressSpace, addressSpace};
        ::setrlimit(RLIMIT_AS, &memory);
    }
#else
    (void)addressSpace;
#endif
}

template <typename Number> bool parse(std::string_view text, Number& number) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    return error == std::errc() && end == text.data() + text.size();
}

// Exactly `expected` bytes, taken in pieces so that a wrong count costs no memory up front; no
// more than one byte past them is read to tell that there are more.
bool readInput(std::uint64_t expected, std::vector<std::uint8_t>& bytes) {
    std::uint8_t piece[65536];
    for (;;) {
        const auto wanted = static_cast<std::size_t>(
            std::min<std::uint64_t>(sizeof piece, expected - bytes.size() + 1));
        const ssize_t got = ::read(STDIN_FILENO, piece, wanted);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return bytes.size() == expected;
        }
        if (static_cast<std::uint64_t>(got) > expected - bytes.size()) {
            return false;
        }
        bytes.insert(bytes.end(), piece, piece + got);
    }
}

// The reason goes to standard error for whoever runs the program by hand; the picture reader
// discards it and reports "Metadatei ist ungültig".
int refuse(int status, const char* reason) {
    std::fprintf(stderr, "emf-to-svg: %s\n", reason);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    // The reader waits for this process; should the reader be ended, so is this.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::uint64_t length = 0;
    double width = 0;
    std::uint64_t addressSpace = 0;
    if ((argc != 3 && argc != 4) || !parse(argv[1], length) || !parse(argv[2], width) ||
        !(width >= 0) || (argc == 4 && !parse(argv[3], addressSpace))) {
        return refuse(kWrongCall, "Aufruf: emf-to-svg <Länge in Bytes> <Breite in Pixeln> "
                                  "[<Speichergrenze in Bytes>] < Datei");
    }
    limitResources(static_cast<rlim_t>(addressSpace));
    try {
        std::vector<std::uint8_t> emf;
        if (!readInput(length, emf)) {
            return refuse(kWrongCall, "die Eingabe ist nicht so lang wie angegeben");
        }
        const auto svg = skalora::emf_to_svg::drawingAsSvg(emf, width);
        if (!svg) {
            return refuse(kNotConverted, "Metadatei ist ungültig");
        }
        return skalora::imageio::detail::writeAll(STDOUT_FILENO, svg->data(), svg->size()) == 0
                   ? kConverted
                   : refuse(kNotConverted, "Ausgabe nicht möglich");
    } catch (const std::bad_alloc&) {
        return refuse(kOutOfMemory, "zu wenig Speicher");
    }
}
