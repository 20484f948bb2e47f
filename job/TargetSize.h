// Rules for the target size that need no window, shared by the window's two size fields and
// the command line: reading a size text as a number, the picture's aspect ratio and the
// rounding of computed sizes.
#pragma once

#include <QString>
#include <QStringView>
#include <cstdint>

namespace skalora::job {

// Reads a field's text as a 32-bit integer with the same reader the job uses: leading blanks,
// an optional sign, decimal digits or hexadecimal digits after "$", "x", "X", "0x" or "0X".
// Anything else (trailing blanks, an empty text, a number out of range) gives 0.
// Hexadecimal numbers cover the full 32 bits, so "$FFFFFFFF" reads as -1.
std::int32_t textToInteger(QStringView text);

// Width divided by height, computed in extended precision and kept as a double. Returns 0
// when either side is not positive, which the callers treat as "no picture".
double aspectRatio(int width, int height);

// Rounds to the nearest integer, halves to the even neighbour (2.5 -> 2, 3.5 -> 4).
std::int64_t roundHalfEven(long double value);

// The text for one field computed from the other field's text and the aspect ratio.
QString heightTextForWidth(QStringView widthText, double aspect);
QString widthTextForHeight(QStringView heightText, double aspect);

} // namespace skalora::job
