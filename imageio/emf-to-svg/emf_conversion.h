// The one call into libemf2svg, kept in a program of its own: libemf2svg may be conveyed
// under version 2 of the GPL only, which does not allow the Apache-2.0 code of Highway in the
// same program, and Highway is in the script engine and the plug-ins that read pictures.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace skalora::emf_to_svg {

// The drawing of an enhanced metafile as SVG elements without a document around them, scaled
// to `drawingWidth` pixels and moved to the origin; nothing when the file is damaged or the
// library fails on it.
std::optional<std::string> drawingAsSvg(std::span<const std::uint8_t> emf, double drawingWidth);

} // namespace skalora::emf_to_svg
