// The names results get in a folder: a pattern of fixed text and fields, "{name}_{w}x{h}" unless
// --name gives another, followed by the format's extension.
#pragma once

#include <QString>
#include <optional>

namespace skalora::cli {

// What a pattern's fields stand for with one picture.
struct NameFields {
    QString name;  // {name}: the source's file name without its last extension
    QString ext;   // {ext}: that extension, without the dot (empty when there is none)
    qint64 width;  // {w}
    qint64 height; // {h}
    QString scale; // {scale}: the result's width over the source's, such as 2 or 1.5
};

inline constexpr char16_t defaultNamePattern[] = u"{name}_{w}x{h}";

// Why a --name pattern cannot be used, as one German sentence, or nothing. A pattern names a
// file in the output folder and never a folder: it may hold no "/" (sub-folders come from -r
// alone), and only the five fields in braces.
std::optional<QString> namePatternProblem(const QString& pattern);

// The pattern with its fields filled in, or nothing when that gives no usable file name: an
// empty one (such as "{ext}" for a source without extension), "." or "..". A checked pattern
// cannot reach outside the folder, since no field of a file name holds a "/".
std::optional<QString> expandNamePattern(const QString& pattern, const NameFields& fields);

// {scale} for a result of `resultWidth` from a source of `sourceWidth`: up to three decimals,
// no trailing zeros ("2", "1.5", "0.333").
QString scaleField(qint64 resultWidth, qint64 sourceWidth);

} // namespace skalora::cli
