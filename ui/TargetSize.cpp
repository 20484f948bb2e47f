/*
 * Parses the text of a size field and derives the other side from it through the aspect ratio,
 * width divided by height. Text that is not a whole number counts as 0 instead of raising an
 * error, so callers need no failure path. The derived side is computed in long double, rounded
 * half to even and returned as text.
 */
#include "TargetSize.h"

#include <cmath>
#include <limits>
#include <optional>

namespace skalora::ui {
namespace {

std::optional<int> digitValue(QChar c, int base) {
    const char16_t u = c.unicode();
    int value = -1;
    if (u >= u'0' && u <= u'9')
        value = u - u'0';
    else if (base == 16 && u >= u'a' && u <= u'f')
        value = u - u'a' + 10;
    else if (base == 16 && u >= u'A' && u <= u'F')
        value = u - u'A' + 10;
    if (value < 0)
        return std::nullopt;
    return value;
}

} // namespace

// Skips leading spaces, then takes one optional sign and an optional hex prefix: "$1F", "x1F" and
// "0x1F" all give 31. Trailing characters, even a space, make the result 0, and so does a lone
// sign or prefix.
std::int32_t textToInteger(QStringView text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && text[i] == u' ')
        ++i;

    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }

    int base = 10;
    if (i < n && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == n)
        return 0;

    // Decimal numbers must fit a signed 32-bit integer; hexadecimal ones fill all 32 bits
    // and are read back as two's complement.
    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFu : (negative ? 0x80000000u : 0x7FFFFFFFu);
    std::uint64_t magnitude = 0;
    for (; i < n; ++i) {
        const auto digit = digitValue(text[i], base);
        if (!digit)
            return 0;
        magnitude = magnitude * base + static_cast<std::uint64_t>(*digit);
        // Checking after every digit keeps the 64-bit magnitude from wrapping, however long the
        // text is.
        if (magnitude > limit)
            return 0;
    }

    // "$FFFFFFFF" becomes -1 here, and "-$FFFFFFFF" becomes 1.
    const auto bits = static_cast<std::uint32_t>(magnitude);
    const auto value = static_cast<std::int32_t>(bits);
    // Negating the most negative value is its own result in 32-bit arithmetic.
    return negative ? static_cast<std::int32_t>(0u - bits) : value;
}

// Returns 0 when either side is not positive, which also rules out a division by zero.
double aspectRatio(int width, int height) {
    if (width <= 0 || height <= 0)
        return 0.0;
    const long double extended = static_cast<long double>(width) / height;
    return static_cast<double>(extended);
}

std::int64_t roundHalfEven(long double value) {
    constexpr long double lowest =
        static_cast<long double>(std::numeric_limits<std::int64_t>::min());
    constexpr long double highest = -lowest;
    // NaN arises from 0 divided by an aspect of 0. The range checks must come before the cast,
    // which is undefined for values outside 64 bits; an infinite quotient ends at a limit.
    if (std::isnan(value))
        return 0;
    if (value <= lowest)
        return std::numeric_limits<std::int64_t>::min();
    if (value >= highest)
        return std::numeric_limits<std::int64_t>::max();

    // A tie goes to the even neighbour: 2.5 stays 2, 3.5 becomes 4, and -2.5 has floor -3 and
    // fraction 0.5, so it becomes -2.
    const long double below = std::floor(value);
    const long double fraction = value - below;
    auto result = static_cast<std::int64_t>(below);
    if (fraction > 0.5L || (fraction == 0.5L && (result % 2 != 0)))
        ++result;
    return result;
}

QString heightTextForWidth(QStringView widthText, double aspect) {
    const long double width = textToInteger(widthText);
    return QString::number(roundHalfEven(width / static_cast<long double>(aspect)));
}

QString widthTextForHeight(QStringView heightText, double aspect) {
    const long double height = textToInteger(heightText);
    return QString::number(roundHalfEven(static_cast<long double>(aspect) * height));
}

} // namespace skalora::ui
