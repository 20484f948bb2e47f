// Every modal box and file dialog the window shows goes through UserDialogs, so that tests can
// answer them while the program shows the real ones.
#pragma once

#include "job/MessageText.h"

#include <QString>
#include <optional>
#include <utility>

class QWidget;

namespace skalora::ui {

using job::withErrorFullStop;

// What the save dialog answered: the file, and whether its type asked for lossless WebP.
struct SaveTarget {
    // Not explicit: a file name alone is a target, as the answers of tests give it.
    SaveTarget(QString chosenFile, bool lossless = false)
        : file(std::move(chosenFile)), losslessWebp(lossless) {}
    QString file;
    bool losslessWebp = false;
};

class UserDialogs {
public:
    virtual ~UserDialogs() = default;

    // The open-picture dialog, opened in `folder`; the chosen file's full path, or nothing when
    // cancelled.
    virtual std::optional<QString> chooseSourcePicture(QWidget* parent, const QString& folder) = 0;
    // The save-picture dialog, opened in the suggested file's folder with its name filled in;
    // the chosen file name and type, or nothing when cancelled.
    virtual std::optional<SaveTarget> chooseSaveFile(QWidget* parent,
                                                     const QString& suggestedFile) = 0;
    // A question with "Ja" and "Nein"; true for "Ja".
    virtual bool askYesNo(const QString& question) = 0;

    // A foreseen failure or notice: caption is the application title, no icon, one "OK".
    virtual void showPlainMessage(const QString& text) = 0;
    // The same box with a "Details" part that holds `details` (such as the tool's own last
    // messages), folded away until asked for.
    virtual void showMessageWithDetails(const QString& text, const QString& details) = 0;
    // An unforeseen error: caption is the application title, error icon, one "OK". The text
    // arrives as it is to be shown (full stop already added).
    virtual void showErrorReport(const QString& text) = 0;
    // The same report with a "Details" part that holds `details` (such as the decoder's own
    // message), shown as showMessageWithDetails shows its details.
    virtual void showErrorReportWithDetails(const QString& text, const QString& details) = 0;
    // A failure of the start-up itself, before the window exists, with its own caption and
    // button text.
    virtual void showStartupError(const QString& caption, const QString& text,
                                  const QString& buttonText) = 0;
};

// The real dialogs and message boxes.
class QtUserDialogs : public UserDialogs {
public:
    std::optional<QString> chooseSourcePicture(QWidget* parent, const QString& folder) override;
    std::optional<SaveTarget> chooseSaveFile(QWidget* parent,
                                             const QString& suggestedFile) override;
    bool askYesNo(const QString& question) override;
    void showPlainMessage(const QString& text) override;
    void showMessageWithDetails(const QString& text, const QString& details) override;
    void showErrorReport(const QString& text) override;
    void showErrorReportWithDetails(const QString& text, const QString& details) override;
    void showStartupError(const QString& caption, const QString& text,
                          const QString& buttonText) override;
};

} // namespace skalora::ui
