/*
 * Checks file-name patterns and fills in their fields. Both the check and the expansion go through
 * one walker that splits a pattern into fixed text and fields, so they accept the same syntax. The
 * check throws the pieces away; the expansion joins them and then refuses a result that cannot
 * name a file.
 */
#include "cli/ResultName.h"

#include <QStringList>

namespace skalora::cli {
namespace {

// A name added here also needs a branch in fieldValue(), whose last return would otherwise give it
// the scale, and a mention in walkPattern()'s message.
const QStringList fieldNames{QStringLiteral("name"), QStringLiteral("ext"), QStringLiteral("w"),
                             QStringLiteral("h"), QStringLiteral("scale")};

QString fieldValue(const QString& field, const NameFields& fields) {
    if (field == u"name")
        return fields.name;
    if (field == u"ext")
        return fields.ext;
    if (field == u"w")
        return QString::number(fields.width);
    if (field == u"h")
        return QString::number(fields.height);
    return fields.scale;
}

// Walks the pattern, handing each piece of fixed text and each field to `piece`; returns the
// problem with the pattern, or nothing.
template <typename Piece> std::optional<QString> walkPattern(const QString& pattern, Piece piece) {
    qsizetype at = 0;
    while (at < pattern.size()) {
        const qsizetype open = pattern.indexOf(u'{', at);
        const qsizetype stray = pattern.indexOf(u'}', at);
        // The search starts after the last field's own brace, so a "}" ahead of the next "{" has
        // no partner: "a}b{w}" has them at 1 and 3 and is refused.
        if (stray >= 0 && (open < 0 || stray < open))
            return QStringLiteral("Im Muster „%1“ steht eine „}“ ohne „{“.").arg(pattern);
        if (open < 0) {
            piece(pattern.mid(at), false);
            return std::nullopt;
        }
        piece(pattern.mid(at, open - at), false);
        const qsizetype close = pattern.indexOf(u'}', open);
        if (close < 0)
            return QStringLiteral("Im Muster „%1“ fehlt eine „}“.").arg(pattern);
        // Braces cannot be escaped: "{{name}" yields the field "{name", which is unknown.
        const QString field = pattern.mid(open + 1, close - open - 1);
        if (!fieldNames.contains(field))
            return QStringLiteral("Unbekanntes Feld „{%1}“ im Muster; möglich sind {name}, "
                                  "{ext}, {w}, {h} und {scale}.")
                .arg(field);
        piece(field, true);
        at = close + 1;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> namePatternProblem(const QString& pattern) {
    if (pattern.isEmpty())
        return QStringLiteral("--name braucht ein Muster, etwa „{name}_x2“.");
    if (pattern.contains(u'/'))
        return QStringLiteral("Das Muster „%1“ enthält „/“: --name benennt nur die Datei, "
                              "Unterordner entstehen allein mit -r.")
            .arg(pattern);
    return walkPattern(pattern, [](const QString&, bool) {});
}

std::optional<QString> expandNamePattern(const QString& pattern, const NameFields& fields) {
    QString name;
    if (walkPattern(pattern, [&](const QString& text, bool isField) {
            name += isField ? fieldValue(text, fields) : text;
        }))
        return std::nullopt;
    // Tested after filling in, since field values decide it: ".{ext}" becomes "." for a source
    // without extension.
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') ||
        name.contains(QChar(0)))
        return std::nullopt;
    return name;
}

QString scaleField(qint64 resultWidth, qint64 sourceWidth) {
    if (sourceWidth <= 0)
        return {};
    // Three fixed decimals guarantee a point, which stops the loop before it reaches zeros of the
    // whole part: 10 goes from "10.000" over "10." to "10".
    QString text = QString::number(double(resultWidth) / double(sourceWidth), 'f', 3);
    while (text.endsWith(u'0'))
        text.chop(1);
    if (text.endsWith(u'.'))
        text.chop(1);
    return text;
}

} // namespace skalora::cli
