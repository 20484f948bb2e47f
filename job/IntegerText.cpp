/*
 * Reads a number's text from the front: blanks, sign and prefix are cut off the view, and the rest
 * must be digits to its end. The prefix sets both the base and the limit, and the magnitude is
 * built unsigned in 64 bits before it is narrowed to 32.
 */
#include "job/IntegerText.h"

namespace skalora::job {
namespace {

// Strips a hexadecimal prefix; returns false when there is none.
bool consumeHexPrefix(std::string_view& text) {
    if (text.starts_with("0x") || text.starts_with("0X")) {
        text.remove_prefix(2);
        return true;
    }
    if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
        text.remove_prefix(1);
        return true;
    }
    return false;
}

std::optional<std::uint64_t> parseDigits(std::string_view digits, int base, std::uint64_t limit) {
    if (digits.empty())
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        const int digit = hexDigitValue(c);
        if (digit < 0 || digit >= base)
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        // Tested after each digit, so value is at most 0xFFFFFFFF before the next step and cannot
        // overflow 64 bits; leading zeros do no harm.
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

} // namespace

std::optional<std::int32_t> parseInteger(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    const bool hex = consumeHexPrefix(text);
    // Only a decimal with a minus may reach 2147483648, the magnitude of the lowest int32_t.
    const std::uint64_t limit = hex ? 0xFFFFFFFFull : (negative ? 0x80000000ull : 0x7FFFFFFFull);
    const auto magnitude = parseDigits(text, hex ? 16 : 10, limit);
    if (!magnitude)
        return std::nullopt;
    // Hexadecimal texts spell a bit pattern; the sign then negates that 32-bit value.
    const auto pattern = static_cast<std::uint32_t>(*magnitude);
    // Unsigned subtraction wraps: "-2147483648" stays 0x80000000, the lowest value, and
    // "-$FFFFFFFF" gives 1.
    const std::uint32_t result = negative ? 0u - pattern : pattern;
    return static_cast<std::int32_t>(result);
}

std::int32_t integerOrZero(std::string_view text) {
    return parseInteger(text).value_or(0);
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace skalora::job
