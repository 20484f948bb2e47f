// The zoom controls beside the tabs: "Vergleichen" (the before/after comparison of a result),
// "Einpassen", "100 %" and the scale of the page in front, and the keys Ctrl+plus and
// Ctrl+minus. They act on the view of the page in front, which they follow by themselves.
#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;
class QTabWidget;

namespace skalora::ui {

class ZoomableView;

class ZoomControls : public QWidget {
    Q_OBJECT

public:
    explicit ZoomControls(QTabWidget& pages, QWidget* parent = nullptr);

    QPushButton* compareButton() const { return compareButton_; }
    QPushButton* fitButton() const { return fitButton_; }
    QPushButton* actualSizeButton() const { return actualSizeButton_; }
    QLabel* scaleLabel() const { return scaleLabel_; }

private:
    void followFrontPage();
    void showState();

    QTabWidget& pages_;
    QPointer<ZoomableView> view_;
    QMetaObject::Connection viewConnection_;
    QPushButton* compareButton_;
    QPushButton* fitButton_;
    QPushButton* actualSizeButton_;
    QLabel* scaleLabel_;
};

} // namespace skalora::ui
