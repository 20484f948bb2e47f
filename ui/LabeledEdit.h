// An edit field with its label above it, the label being a sibling in the same parent so
// that the field's own position is the one given for it.
#pragma once

#include <QClipboard>
#include <QLineEdit>

class QLabel;

namespace skalora::ui {

class LabeledEdit : public QLineEdit {
    Q_OBJECT

public:
    explicit LabeledEdit(QWidget* parent);

    QLabel* editLabel() const { return label_; }

    // Sets the label's caption; it also becomes the field's buddy caption and accessible
    // name unless an accessible name is set afterwards.
    void setLabelCaption(const QString& caption);
    // A label that keeps a fixed width instead of following its caption.
    void setFixedLabelWidth(int width);

    // Limits what the user can type: at most maxCharacters (0: no limit) and, with
    // digitsOnly, only the digits 0 to 9. Texts set by code are never limited, and pasted
    // text is cut to the room left but not filtered.
    void setTypingLimit(int maxCharacters, bool digitsOnly);

    void setVisible(bool visible) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    bool limited() const { return maxCharacters_ > 0 || digitsOnly_; }
    bool acceptsTyped(const QString& typed) const;
    int roomLeft() const;
    void pasteWithinLimit(QClipboard::Mode mode);
    void placeLabel();

    QLabel* label_;
    int fixedLabelWidth_ = -1;
    int maxCharacters_ = 0;
    bool digitsOnly_ = false;
};

} // namespace skalora::ui
