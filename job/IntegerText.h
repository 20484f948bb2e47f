// Reading the texts of the size fields as numbers, the same way everywhere they are needed.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace skalora::job {

// Reads a 32-bit integer: optional leading blanks, an optional sign, then decimal digits or
// hexadecimal digits after one of the prefixes "$", "x", "X", "0x", "0X". Anything else
// (trailing blanks included, or a value outside the 32-bit range) is not a number. Hexadecimal
// texts of up to eight digits are read as the 32-bit pattern they spell, so "$FFFFFFFF" is -1.
std::optional<std::int32_t> parseInteger(std::string_view text);

// parseInteger, with 0 for a text that is not a number.
std::int32_t integerOrZero(std::string_view text);

// The value of one hexadecimal digit in either case, or -1 for any other character.
int hexDigitValue(char c);

} // namespace skalora::job
