/*
 * Paints the button in two passes, first the style's button without text, then the caption,
 * word-wrapped and centred in the contents area.
 */
#include "WrappingButton.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace skalora::ui {

void WrappingButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString caption = option.text;
    // Cleared after copying, or the style would also draw the caption unwrapped.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    const QRect area = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
    painter.drawItemText(area, Qt::AlignCenter | Qt::TextWordWrap | Qt::TextShowMnemonic, palette(),
                         isEnabled(), caption, QPalette::ButtonText);
}

} // namespace skalora::ui
