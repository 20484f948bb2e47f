#include "emf_conversion.h"

#include "emf_structure.h"

#include <cstdlib>
#include <emf2svg.h>

namespace skalora::emf_to_svg {

// The drawing is written without a namespace prefix: with one, libemf2svg closes clip paths
// without it and the SVG renderer rejects the mismatched tags.
std::optional<std::string> drawingAsSvg(std::span<const std::uint8_t> emf, double drawingWidth) {
    if (!imageio::detail::emfStructureSound(emf)) {
        return std::nullopt;
    }
    generatorOptions options{};
    options.nameSpace = nullptr;
    options.svgDelimiter = false;
    options.emfplus = true;
    options.imgWidth = drawingWidth;
    char* svg = nullptr;
    std::size_t length = 0;
    // libemf2svg reads through a non-const pointer but does not write.
    const int ok = emf2svg(reinterpret_cast<char*>(const_cast<std::uint8_t*>(emf.data())),
                           emf.size(), &svg, &length, &options);
    if (!ok || svg == nullptr || length == 0) {
        std::free(svg);
        return std::nullopt;
    }
    std::string drawing(svg, length);
    std::free(svg);
    return drawing;
}

} // namespace skalora::emf_to_svg
