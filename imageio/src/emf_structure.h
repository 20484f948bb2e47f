// The structure of an enhanced metafile as libemf2svg relies on it. The reader checks it
// before it asks for a conversion, and the conversion program checks it again before it hands
// the bytes to the library, whoever called it.
#pragma once

#include <cstdint>
#include <span>

namespace skalora::imageio::detail {

// True when the header and every record up to the end record lie inside the file, with the
// counts and offsets libemf2svg trusts pointing inside their records.
bool emfStructureSound(std::span<const std::uint8_t> bytes);

} // namespace skalora::imageio::detail
