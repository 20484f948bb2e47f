// Pixel arithmetic of the alpha helpers, exposed for tests.
#pragma once

#include <cstdint>

namespace skalora::engine {

// The grey weight Mask turns a mask pixel into (weights 3736, 19234, 9798 at 2^15).
std::uint8_t maskWeight(std::uint8_t b, std::uint8_t g, std::uint8_t r);

} // namespace skalora::engine
