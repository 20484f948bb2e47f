// Dialog answers for the window benchmarks: the picture to open and the file to save to are
// fixed, and every message is collected instead of shown, so a benchmark runs without a person.
#pragma once

#include "UserDialogs.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

namespace skalora::bench {

class FixedDialogs : public ui::QtUserDialogs {
public:
    explicit FixedDialogs(QString picture) : picture_(std::move(picture)) {}
    std::optional<QString> chooseSourcePicture(QWidget*, const QString&) override {
        return picture_;
    }
    // The save dialog answers `saveFile`; left empty, the real dialog is shown.
    std::optional<ui::SaveTarget> chooseSaveFile(QWidget* parent,
                                                 const QString& suggestedFile) override {
        if (saveFile.isEmpty())
            return QtUserDialogs::chooseSaveFile(parent, suggestedFile);
        return saveFile;
    }
    // Closing a result tab the benchmark made is always meant.
    bool askYesNo(const QString&) override { return true; }
    void showPlainMessage(const QString& text) override { messages << text; }
    void showMessageWithDetails(const QString& text, const QString& details) override {
        messages << text + u'\n' + details;
    }
    void showErrorReport(const QString& text) override { messages << text; }
    void showErrorReportWithDetails(const QString& text, const QString& details) override {
        messages << text + u'\n' + details;
    }
    QString saveFile;
    QStringList messages;

private:
    QString picture_;
};

} // namespace skalora::bench
