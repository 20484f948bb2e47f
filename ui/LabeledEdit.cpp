/*
 * A line edit that keeps a caption label just above itself and limits what the user enters. The
 * label is a separate widget, so position, caption and visibility changes are passed on to it
 * here. Input arrives through key presses, input method commits, the middle mouse button and the
 * context menu; these handlers apply the limit first and leave the rest to QLineEdit. Typed text
 * that does not fit is refused whole, while both paste routes meet in pasteWithinLimit.
 */
#include "LabeledEdit.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>
#include <climits>

namespace skalora::ui {
namespace {

constexpr int labelHeight = 13;
constexpr int labelSpacing = 3;

bool isAsciiDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// The standard menu's actions carry no names; "Einfügen" is the one showing the paste
// shortcut after its text.
QAction* pasteActionOf(const QMenu& menu) {
    // Qt's standard edit menu puts a tab and the native shortcut text after the caption, so
    // matching that ending works in whatever language the menu is shown.
    const QString shortcut =
        u'\t' + QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText);
    for (QAction* action : menu.actions()) {
        if (action->text().endsWith(shortcut))
            return action;
    }
    return nullptr;
}

} // namespace

LabeledEdit::LabeledEdit(QWidget* parent) : QLineEdit(parent), label_(new QLabel(parent)) {
    label_->setBuddy(this);
    placeLabel();
}

void LabeledEdit::setLabelCaption(const QString& caption) {
    label_->setText(caption);
    setAccessibleName(caption.trimmed());
    placeLabel();
}

void LabeledEdit::setFixedLabelWidth(int width) {
    fixedLabelWidth_ = width;
    placeLabel();
}

// A negative maximum counts as no limit, just like 0. Text already in the field is not shortened.
void LabeledEdit::setTypingLimit(int maxCharacters, bool digitsOnly) {
    maxCharacters_ = maxCharacters;
    digitsOnly_ = digitsOnly;
    // Dropped text would bypass the limit; a number field has no use for it.
    setAcceptDrops(!limited());
}

void LabeledEdit::setVisible(bool visible) {
    QLineEdit::setVisible(visible);
    label_->setVisible(visible);
}

void LabeledEdit::placeLabel() {
    const int width = fixedLabelWidth_ >= 0
                          ? fixedLabelWidth_
                          : label_->fontMetrics().horizontalAdvance(label_->text());
    // With the field at y = 40 the label starts at 40 - 13 - 3 = 24 and ends at 37, which leaves
    // the gap of 3 above the field.
    label_->setGeometry(x(), y() - labelHeight - labelSpacing, width, labelHeight);
}

void LabeledEdit::moveEvent(QMoveEvent* event) {
    placeLabel();
    QLineEdit::moveEvent(event);
}

int LabeledEdit::roomLeft() const {
    if (maxCharacters_ <= 0)
        return INT_MAX;
    // Typing or pasting replaces the selection, so selected characters do not count: with a limit
    // of 5 and two of four characters selected, three may still come in.
    const auto kept = text().size() - selectedText().size();
    return static_cast<int>(std::max<qsizetype>(0, maxCharacters_ - kept));
}

bool LabeledEdit::acceptsTyped(const QString& typed) const {
    if (digitsOnly_ && !std::all_of(typed.begin(), typed.end(), isAsciiDigit))
        return false;
    return typed.size() <= roomLeft();
}

void LabeledEdit::pasteWithinLimit(QClipboard::Mode mode) {
    if (isReadOnly())
        return;
    const QString pasted = QGuiApplication::clipboard()->text(mode);
    const int room = roomLeft();
    // insert() deletes the selection even when given an empty string, so it must not be reached
    // with nothing to insert.
    if (!pasted.isEmpty() && room > 0)
        insert(pasted.left(room));
}

void LabeledEdit::keyPressEvent(QKeyEvent* event) {
    if (limited() && !isReadOnly()) {
        if (event->matches(QKeySequence::Paste)) {
            pasteWithinLimit(QClipboard::Clipboard);
            event->accept();
            return;
        }
        const QString typed = event->text();
        // Keys such as Backspace and Tab carry text too, but not printable text; they have to
        // pass, or a full field could no longer be edited.
        const bool insertsText =
            !typed.isEmpty() && typed.front().isPrint() &&
            !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
        if (insertsText && !acceptsTyped(typed)) {
            event->accept();
            return;
        }
    }
    QLineEdit::keyPressEvent(event);
}

void LabeledEdit::inputMethodEvent(QInputMethodEvent* event) {
    if (limited() && !event->commitString().isEmpty() && !acceptsTyped(event->commitString())) {
        // Only the commit is dropped. The preedit text and its attributes still reach QLineEdit,
        // so the display of a running composition stays up to date.
        QInputMethodEvent refused(event->preeditString(), event->attributes());
        QLineEdit::inputMethodEvent(&refused);
        return;
    }
    QLineEdit::inputMethodEvent(event);
}

void LabeledEdit::mouseReleaseEvent(QMouseEvent* event) {
    if (limited() && event->button() == Qt::MiddleButton &&
        QGuiApplication::clipboard()->supportsSelection()) {
        pasteWithinLimit(QClipboard::Selection);
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void LabeledEdit::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = createStandardContextMenu();
    // popup() returns at once and the menu belongs to the caller, so it has to delete itself on
    // closing.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    if (limited()) {
        if (QAction* paste = pasteActionOf(*menu)) {
            // The action is wired to QLineEdit's own paste, which knows nothing of the limit; left
            // connected, it would insert the full text as well.
            paste->disconnect();
            connect(paste, &QAction::triggered, this,
                    [this] { pasteWithinLimit(QClipboard::Clipboard); });
        }
    }
    menu->popup(event->globalPos());
}

} // namespace skalora::ui
