// The EMF conversion on arbitrary bytes, as emf-to-svg runs it: the structure check, then
// libemf2svg. The first byte picks the drawing's width.
#include "emf_conversion.h"

#include <cstddef>
#include <cstdint>
#include <span>

// Leaks inside libemf2svg itself, which this program cannot mend: it loses a few bytes on
// every conversion.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libemf2svg.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const double width = 1 + data[0] * 4;
    skalora::emf_to_svg::drawingAsSvg(std::span<const std::uint8_t>(data + 1, size - 1), width);
    return 0;
}
