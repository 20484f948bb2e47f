/*
 * Finds a style by reading the JSON descriptions of a folder one after another, then sets its base
 * style, palette and style sheet on the application. A description gives only the colours that
 * differ from the base style's standard palette. The lookup finishes before the application is
 * touched, so a failed one changes nothing.
 */
#include "VisualStyle.h"

#include "UserDialogs.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QStyle>
#include <QStyleFactory>

namespace skalora::ui {
namespace {

std::optional<QByteArray> readFile(const QString& path) {
    QFile file(path);
    // No value means the file could not be opened; an empty file still yields an empty array.
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Keys are colour roles ("Window") for every group, or "Disabled:WindowText" for one group.
QPalette paletteFrom(const QJsonObject& colours, const QPalette& base) {
    QPalette palette = base;
    const QMetaEnum roles = QMetaEnum::fromType<QPalette::ColorRole>();
    const QMetaEnum groups = QMetaEnum::fromType<QPalette::ColorGroup>();
    for (auto it = colours.begin(); it != colours.end(); ++it) {
        const QColor colour = QColor::fromString(it.value().toString());
        const QStringList parts = it.key().split(u':');
        bool roleOk = false;
        // The role is the last part, which for a key without a colon is the whole key.
        const int role = roles.keyToValue(parts.constLast().toLatin1().constData(), &roleOk);
        // An unknown role or unreadable colour skips just this entry, and the base palette's
        // colour stays.
        if (!roleOk || !colour.isValid())
            continue;
        if (parts.size() == 2) {
            bool groupOk = false;
            const int group =
                groups.keyToValue(parts.constFirst().toLatin1().constData(), &groupOk);
            // With an unknown group the entry is dropped, not spread over the other groups.
            if (groupOk)
                palette.setColor(static_cast<QPalette::ColorGroup>(group),
                                 static_cast<QPalette::ColorRole>(role), colour);
        } else {
            palette.setColor(static_cast<QPalette::ColorRole>(role), colour);
        }
    }
    return palette;
}

std::optional<VisualStyle> readStyle(const QDir& folder, const QString& descriptionFile) {
    const auto data = readFile(folder.filePath(descriptionFile));
    if (!data)
        return std::nullopt;
    // Malformed JSON gives an empty object here, not a failure: the style then has an empty name,
    // the Fusion base and no sheet.
    const QJsonObject description = QJsonDocument::fromJson(*data).object();
    VisualStyle style;
    style.name = description.value(u"name").toString();
    style.baseStyle = description.value(u"baseStyle").toString(QStringLiteral("Fusion"));
    QPalette standard;
    // The factory returns null for an unknown style name, which leaves the default palette as the
    // base. The created style belongs to the caller and serves only to supply its palette, hence
    // the delete.
    if (QStyle* base = QStyleFactory::create(style.baseStyle)) {
        standard = base->standardPalette();
        delete base;
    }
    style.palette = paletteFrom(description.value(u"palette").toObject(), standard);
    const QString sheetFile = description.value(u"styleSheet").toString();
    if (!sheetFile.isEmpty()) {
        const auto sheet = readFile(folder.filePath(sheetFile));
        // A sheet that is named but cannot be read rejects the whole style, while a description
        // naming no sheet is accepted.
        if (!sheet)
            return std::nullopt;
        style.styleSheet = QString::fromUtf8(*sheet);
    }
    return style;
}

} // namespace

std::optional<VisualStyle> findVisualStyle(const QString& name, const QString& folder) {
    const QDir dir(folder);
    const QStringList descriptions =
        dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name);
    // Files come in name order, so of two styles with the same name the first file wins.
    // Unreadable descriptions are passed over.
    for (const QString& description : descriptions) {
        auto style = readStyle(dir, description);
        if (style && style->name.compare(name, Qt::CaseInsensitive) == 0)
            return style;
    }
    return std::nullopt;
}

bool applyVisualStyle(QApplication& app, const QString& name, UserDialogs& dialogs,
                      const QString& folder) {
    const auto style = findVisualStyle(name, folder);
    if (!style) {
        dialogs.showStartupError(QStringLiteral("Fehler"),
                                 QStringLiteral("Stil '%1' nicht gefunden").arg(name),
                                 QStringLiteral("S&chließen"));
        return false;
    }
    // The application takes ownership of the style. It is set before the palette because changing
    // the style can reset the application's palette. An unknown base style keeps the current one,
    // and palette and sheet still apply.
    if (QStyle* base = QStyleFactory::create(style->baseStyle))
        app.setStyle(base);
    app.setPalette(style->palette);
    app.setStyleSheet(style->styleSheet);
    return true;
}

} // namespace skalora::ui
