// The size a picture is enlarged to, as the command line asks for it: a factor, a width and/or
// a height, or a box to fit into. The sizes it computes are rounded as the window's size fields
// round theirs, so the same request gives the same picture in both.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>

namespace skalora::cli {

// The longest side any target may have: the job takes sizes as 32-bit numbers.
inline constexpr std::int64_t largestSide = 2147483647;

// A computed size; a side may be 0 or beyond the 32-bit range, which the job refuses with the
// window's own message.
struct TargetSize {
    std::int64_t width = 0;
    std::int64_t height = 0;

    bool isUsable() const;
    bool operator==(const TargetSize&) const = default;
};

class SizeRequest {
public:
    enum class Kind { None, Scale, Exact, Fit };

    SizeRequest() = default;
    // Each side the rounded product of the picture's side and the factor.
    static SizeRequest scale(double factor);
    // The given sides; a missing one follows from the other and the picture's aspect ratio.
    static SizeRequest exact(std::optional<int> width, std::optional<int> height);
    // The largest size within width x height that keeps the picture's aspect ratio.
    static SizeRequest fit(int width, int height);

    Kind kind() const { return kind_; }
    TargetSize targetFor(int pictureWidth, int pictureHeight) const;

private:
    Kind kind_ = Kind::None;
    double factor_ = 0.0;
    std::optional<int> width_;
    std::optional<int> height_;
};

// Reads a factor such as "2", "1.5" or "1,5" (a decimal comma is German usage); only a number
// above 0 and at most largestSide is one: a larger one makes no side of any picture usable.
std::optional<double> parseScaleFactor(const QString& text);

// Reads a side length: plain decimal digits, 1 or more.
std::optional<int> parseSideLength(const QString& text);

// Reads "WxH" (also "WXH") with both sides side lengths.
std::optional<TargetSize> parseBox(const QString& text);

} // namespace skalora::cli
