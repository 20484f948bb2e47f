/*
 * Builds and runs the modal boxes and file dialogs behind QtUserDialogs, each call blocking until
 * the user has answered. Messages, errors and start-up failures pass through execBox, which sets
 * up one box with a single button; the yes/no question builds its own box because it needs two.
 * Both use the message box subclass that handles Ctrl+C. The file choosers configure a picture
 * dialog first and then hand it to execFileDialog, which turns cancelling into an empty optional.
 * No state is kept between calls.
 */
#include "UserDialogs.h"

#include "PictureDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTextEdit>
#include <algorithm>

namespace skalora::ui {
namespace {

// Ctrl+C puts the whole box on the clipboard, caption and button included, as users of
// message boxes are used to pasting them into a bug report.
class CopyableMessageBox : public QMessageBox {
public:
    using QMessageBox::QMessageBox;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Other keys keep QMessageBox's handling, such as Esc and Return.
        if (!event->matches(QKeySequence::Copy)) {
            QMessageBox::keyPressEvent(event);
            return;
        }
        const QString rule = QStringLiteral("---------------------------\n");
        QStringList buttonTexts;
        // Button texts carry "&" before their shortcut letter; it is removed, so "&OK" is copied
        // as "OK".
        for (QAbstractButton* button : buttons())
            buttonTexts << QString(button->text()).remove(u'&');
        // Without details this stays empty, so the copy ends at the rule below the buttons.
        const QString details =
            detailedText().isEmpty() ? QString() : detailedText() + u'\n' + rule;
        QGuiApplication::clipboard()->setText(rule + windowTitle() + u'\n' + rule + text() + u'\n' +
                                              rule + buttonTexts.join(u' ') + u'\n' + rule +
                                              details);
        event->accept();
    }
};

// QMessageBox folds its details into a narrow box of a few wrapped lines. A tool's or a
// decoder's lines are read as they stand: unwrapped, the box wide and tall enough for them up
// to a part of the screen, and scrollable beyond that.
void fitDetailsToTheirLines(QMessageBox& box) {
    auto* details = box.findChild<QTextEdit*>();
    // QMessageBox creates the text field only for non-empty details, so a box without them is left
    // as it is.
    if (details == nullptr)
        return;
    details->setLineWrapMode(QTextEdit::NoWrap);
    details->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    details->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    const QStringList lines = box.detailedText().split(u'\n');
    const QFontMetrics metrics(details->font());
    int widest = 0;
    for (const QString& line : lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const QRect screen = box.screen()->availableGeometry();
    // Frame and document margin count on both sides, plus one scroll bar's thickness; the same
    // allowance serves width and height.
    const int frame = 2 * details->frameWidth() + 2 * int(details->document()->documentMargin()) +
                      details->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // The inner max keeps the upper bound from falling below the lower one, which std::clamp
    // requires. On a screen 1920 wide the limit is 1280, so lines needing 1500 scroll; on one 480
    // wide, two thirds would be 320, and the width becomes 360.
    const int width = std::clamp(widest + frame, 360, std::max(360, screen.width() * 2 / 3));
    const int height = std::clamp(int(lines.size()) * metrics.lineSpacing() + frame, 80,
                                  std::max(80, screen.height() / 2));
    details->setMinimumSize(width, height);
}

// Parentless so that the box is centred on the screen; application-modal like the window.
void execBox(QMessageBox::Icon icon, const QString& caption, const QString& text,
             const QString& buttonText, const QString& details = {}) {
    CopyableMessageBox box(icon, caption, text, QMessageBox::NoButton);
    // Plain text keeps Qt from reading tag-like parts of a message or file name as markup.
    box.setTextFormat(Qt::PlainText);
    // Must come before the fitting, which looks for the text field this call creates.
    box.setDetailedText(details);
    fitDetailsToTheirLines(box);
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* button = box.addButton(buttonText, QMessageBox::AcceptRole);
    box.setDefaultButton(button);
    // Esc and the window's close button then count as pressing the only button.
    box.setEscapeButton(button);
    box.exec();
}

std::optional<QString> execFileDialog(QFileDialog& dialog) {
    // Checks the list as well as the result, since constFirst needs at least one entry.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

} // namespace

std::optional<QString> QtUserDialogs::chooseSourcePicture(QWidget* parent, const QString& folder) {
    auto dialog = createOpenPictureDialog(parent);
    if (!folder.isEmpty())
        dialog->setDirectory(folder);
    return execFileDialog(*dialog);
}

std::optional<SaveTarget> QtUserDialogs::chooseSaveFile(QWidget* parent,
                                                        const QString& suggestedFile) {
    auto dialog = createSavePictureDialog(parent);
    if (!suggestedFile.isEmpty()) {
        // Splits the suggestion for the dialog: "/a/b/c.webp" opens folder "/a/b" with "c.webp"
        // filled in.
        const QFileInfo suggestion(suggestedFile);
        dialog->setDirectory(suggestion.absolutePath());
        dialog->selectFile(suggestion.fileName());
    }
    const auto file = execFileDialog(*dialog);
    if (!file)
        return std::nullopt;
    // The lossless choice exists only in the selected type filter, so it is read from the dialog
    // after it closes.
    return SaveTarget(*file, isLosslessWebpType(dialog->selectedNameFilter()));
}

bool QtUserDialogs::askYesNo(const QString& question) {
    CopyableMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(), question,
                           QMessageBox::NoButton);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* yes = box.addButton(QStringLiteral("Ja"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("Nein"), QMessageBox::NoRole);
    // "Nein" is the safe answer to a slip of the Return key and to Esc.
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    // Buttons added with their own text have no standard result code, so the clicked button is
    // compared by pointer while the box still owns it.
    return box.clickedButton() == yes;
}

void QtUserDialogs::showPlainMessage(const QString& text) {
    execBox(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QStringLiteral("OK"));
}

void QtUserDialogs::showMessageWithDetails(const QString& text, const QString& details) {
    execBox(QMessageBox::NoIcon, QCoreApplication::applicationName(), text, QStringLiteral("OK"),
            details);
}

void QtUserDialogs::showErrorReport(const QString& text) {
    execBox(QMessageBox::Critical, QCoreApplication::applicationName(), text, QStringLiteral("OK"));
}

void QtUserDialogs::showErrorReportWithDetails(const QString& text, const QString& details) {
    execBox(QMessageBox::Critical, QCoreApplication::applicationName(), text, QStringLiteral("OK"),
            details);
}

// Takes its own caption and button text, where the other boxes use the application name and "OK".
void QtUserDialogs::showStartupError(const QString& caption, const QString& text,
                                     const QString& buttonText) {
    execBox(QMessageBox::Critical, caption, text, buttonText);
}

} // namespace skalora::ui
