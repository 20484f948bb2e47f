// Answers the window's dialogs in tests and records every box it was asked to show.
#pragma once

#include "UserDialogs.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace skalora::ui {

class AnsweringDialogs : public UserDialogs {
public:
    struct StartupError {
        QString caption;
        QString text;
        QString buttonText;
    };

    // Answers given in turn; an empty answer, or none left, counts as cancelling the dialog.
    QStringList sourcePictureAnswers;
    QStringList saveFileAnswers;
    // The save dialog's type asked for lossless WebP.
    bool saveLosslessWebp = false;
    // Answers to yes/no questions in turn; none left counts as "Ja".
    QList<bool> yesNoAnswers;

    QStringList saveFileSuggestions;
    // The folder each open-picture dialog started in.
    QStringList sourcePictureFolders;
    QStringList questions;

    QStringList plainMessages;
    // The "Details" part of each plain message that had one.
    QStringList messageDetails;
    QStringList errorReports;
    // The "Details" part of each error report that had one.
    QStringList errorDetails;
    QList<StartupError> startupErrors;

    std::optional<QString> chooseSourcePicture(QWidget*, const QString& folder) override {
        sourcePictureFolders << folder;
        return next(sourcePictureAnswers);
    }
    std::optional<SaveTarget> chooseSaveFile(QWidget*, const QString& suggestedFile) override {
        saveFileSuggestions << suggestedFile;
        const auto answer = next(saveFileAnswers);
        if (!answer)
            return std::nullopt;
        return SaveTarget(*answer, saveLosslessWebp);
    }
    bool askYesNo(const QString& question) override {
        questions << question;
        return yesNoAnswers.isEmpty() || yesNoAnswers.takeFirst();
    }
    void showPlainMessage(const QString& text) override { plainMessages << text; }
    void showMessageWithDetails(const QString& text, const QString& details) override {
        plainMessages << text;
        messageDetails << details;
    }
    void showErrorReport(const QString& text) override { errorReports << text; }
    void showErrorReportWithDetails(const QString& text, const QString& details) override {
        errorReports << text;
        errorDetails << details;
    }
    void showStartupError(const QString& caption, const QString& text,
                          const QString& buttonText) override {
        startupErrors << StartupError{caption, text, buttonText};
    }

private:
    static std::optional<QString> next(QStringList& answers) {
        const QString answer = answers.isEmpty() ? QString() : answers.takeFirst();
        if (answer.isEmpty())
            return std::nullopt;
        return answer;
    }
};

} // namespace skalora::ui
