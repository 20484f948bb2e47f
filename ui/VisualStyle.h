// The program's visual styles: each is a Qt resource (a description naming the style, its
// palette and its style sheet) found by the name held in its data.
#pragma once

#include <QPalette>
#include <QString>
#include <optional>

class QApplication;

namespace skalora::ui {

class UserDialogs;

inline constexpr auto defaultStyleName = "Slate Classico";
inline constexpr auto builtInStyleFolder = ":/skalora/styles";

struct VisualStyle {
    QString name;
    QString baseStyle;
    QPalette palette;
    QString styleSheet;
};

// Looks through the style descriptions (*.json) in the folder for the one whose name equals
// `name` without regard to case.
std::optional<VisualStyle> findVisualStyle(const QString& name,
                                           const QString& folder = builtInStyleFolder);

// Applies the named style to the application. When it cannot be found, shows "Stil '<name>'
// nicht gefunden" and leaves the default look; returns whether the style was applied.
bool applyVisualStyle(QApplication& app, const QString& name, UserDialogs& dialogs,
                      const QString& folder = builtInStyleFolder);

} // namespace skalora::ui
