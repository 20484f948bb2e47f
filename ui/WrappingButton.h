// A push button whose caption wraps onto further lines when it is wider than the button.
#pragma once

#include <QPushButton>

namespace skalora::ui {

class WrappingButton : public QPushButton {
    Q_OBJECT

public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace skalora::ui
