/*
 * Parses the size options and works out the target size for a picture. The named constructors only
 * store the request; targetFor() combines it with a picture's dimensions, so one request serves
 * pictures of different sizes. Computed sides are 64-bit and are not clamped, so a caller has to
 * ask isUsable() before using them.
 */
#include "cli/SizeRequest.h"

#include "job/TargetSize.h"

#include <QRegularExpression>
#include <algorithm>
#include <cmath>

namespace skalora::cli {
namespace {

// The height for a width with the picture's aspect ratio, as the window's height field
// computes it when the width is typed.
std::int64_t heightForWidth(std::int64_t width, double aspect) {
    // The aspect must not be zero; targetFor() returns before it gets here with one.
    return job::roundHalfEven(static_cast<long double>(width) / static_cast<long double>(aspect));
}

// The width for a height, as the window's width field computes it.
std::int64_t widthForHeight(std::int64_t height, double aspect) {
    return job::roundHalfEven(static_cast<long double>(aspect) * height);
}

TargetSize fitInto(std::int64_t boxWidth, std::int64_t boxHeight, double aspect) {
    // Either the box's width or its height is met; a side rounded half a pixel over the box is
    // taken from the other side instead, so the result never exceeds the box.
    const std::int64_t height = heightForWidth(boxWidth, aspect);
    // A 3:2 picture in a 300x300 box gets height 200 and keeps the full width.
    if (height <= boxHeight)
        return {boxWidth, height};
    // A 3:2 picture in a 100x66 box would get height 67, one too many, so the height is fixed at
    // 66 and the width becomes 99.
    return {std::min(widthForHeight(boxHeight, aspect), boxWidth), boxHeight};
}

} // namespace

bool TargetSize::isUsable() const {
    return width > 0 && height > 0 && width <= largestSide && height <= largestSide;
}

SizeRequest SizeRequest::scale(double factor) {
    SizeRequest request;
    request.kind_ = Kind::Scale;
    request.factor_ = factor;
    return request;
}

SizeRequest SizeRequest::exact(std::optional<int> width, std::optional<int> height) {
    SizeRequest request;
    request.kind_ = Kind::Exact;
    request.width_ = width;
    request.height_ = height;
    return request;
}

SizeRequest SizeRequest::fit(int width, int height) {
    SizeRequest request;
    request.kind_ = Kind::Fit;
    request.width_ = width;
    request.height_ = height;
    return request;
}

TargetSize SizeRequest::targetFor(int pictureWidth, int pictureHeight) const {
    const double aspect = job::aspectRatio(pictureWidth, pictureHeight);
    // The empty size is 0 x 0, which isUsable() rejects.
    if (aspect == 0.0)
        return {};
    switch (kind_) {
    case Kind::None:
        return {};
    case Kind::Scale:
        // Each side is rounded from its own product, not derived from the other: 101x67 times 1.3
        // gives 131x87. With a factor within parseScaleFactor()'s limit, the products stay below
        // 2^62 and fit 64 bits.
        return {job::roundHalfEven(static_cast<long double>(pictureWidth) * factor_),
                job::roundHalfEven(static_cast<long double>(pictureHeight) * factor_)};
    case Kind::Exact:
        // With both sides given the aspect ratio is ignored, so the result may be distorted.
        if (width_ && height_)
            return {*width_, *height_};
        if (width_)
            return {*width_, heightForWidth(*width_, aspect)};
        if (height_)
            return {widthForHeight(*height_, aspect), *height_};
        return {};
    case Kind::Fit:
        return fitInto(width_.value_or(0), height_.value_or(0), aspect);
    }
    return {};
}

std::optional<double> parseScaleFactor(const QString& text) {
    static const QRegularExpression number(QStringLiteral(R"(^\d+([.,]\d+)?$|^[.,]\d+$)"));
    if (!number.match(text).hasMatch())
        return std::nullopt;
    QString pointed = text;
    pointed.replace(u',', u'.');
    bool ok = false;
    const double factor = pointed.toDouble(&ok);
    if (!ok || !std::isfinite(factor) || factor <= 0.0 || factor > double(largestSide))
        return std::nullopt;
    return factor;
}

std::optional<int> parseSideLength(const QString& text) {
    static const QRegularExpression digits(QStringLiteral(R"(^\d+$)"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    // toInt() reports failure above 2147483647, so an accepted value is a usable side; "0" passes
    // the pattern and is refused here.
    if (!ok || value < 1)
        return std::nullopt;
    return value;
}

std::optional<TargetSize> parseBox(const QString& text) {
    // The first "x" splits the text; in "800x600x2" the second part is "600x2", which is no side
    // length.
    const qsizetype separator = text.indexOf(u'x', 0, Qt::CaseInsensitive);
    if (separator < 0)
        return std::nullopt;
    const auto width = parseSideLength(text.left(separator));
    const auto height = parseSideLength(text.mid(separator + 1));
    if (!width || !height)
        return std::nullopt;
    return TargetSize{*width, *height};
}

} // namespace skalora::cli
