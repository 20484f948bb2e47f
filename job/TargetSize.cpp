/*
 * Computes the text of one size field from the other by way of an integer, a ratio and a rounding
 * step. A text that is no number enters as 0, so no step reports an error.
 */
#include "job/TargetSize.h"

#include "job/IntegerText.h"

#include <cmath>
#include <limits>

namespace skalora::job {
std::int32_t textToInteger(QStringView text) {
    // Characters beyond ASCII become several bytes, none of them a digit, so such a text
    // stays "not a number" exactly as it should.
    return integerOrZero(text.toUtf8().toStdString());
}

double aspectRatio(int width, int height) {
    if (width <= 0 || height <= 0)
        return 0.0;
    const long double extended = static_cast<long double>(width) / height;
    return static_cast<double>(extended);
}

std::int64_t roundHalfEven(long double value) {
    constexpr long double lowest =
        static_cast<long double>(std::numeric_limits<std::int64_t>::min());
    // This is 2^63, the first value too big for the cast. The 64-bit maximum itself may not be
    // exact in a long double, but the negated minimum, a power of two, is.
    constexpr long double highest = -lowest;
    if (std::isnan(value))
        return 0;
    if (value <= lowest)
        return std::numeric_limits<std::int64_t>::min();
    if (value >= highest)
        return std::numeric_limits<std::int64_t>::max();

    const long double below = std::floor(value);
    const long double fraction = value - below;
    auto result = static_cast<std::int64_t>(below);
    // Counting up from the floor suits negatives too: -2.5 gives -3 and 0.5, and as -3 is odd the
    // result is -2.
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

} // namespace skalora::job
