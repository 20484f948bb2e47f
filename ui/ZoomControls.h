// The zoom controls beside the tabs: "Vergleichen" (the before/after comparison of a result),
// "Einpassen", "100 %" and the scale of the page in front, and the keys Ctrl+plus and
// Ctrl+minus. They act on the view of the page in front, which they follow by themselves. The
// space bar pressed on the tabs reaches that view too, so that a result can be compared right
// after its tab was clicked.
#pragma once

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;
class QPushButton;
class QTabWidget;

namespace skalora::ui {

class ZoomableView;

class ZoomControls : public QWidget {
    Q_OBJECT

public:
    explicit ZoomControls(QTabWidget& pages, QWidget* parent = nullptr);

    QCheckBox* compareBox() const { return compareBox_; }
    QPushButton* fitButton() const { return fitButton_; }
    QPushButton* actualSizeButton() const { return actualSizeButton_; }
    QLabel* scaleLabel() const { return scaleLabel_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void followFrontPage();
    void showState();

    QTabWidget& pages_;
    QPointer<ZoomableView> view_;
    QMetaObject::Connection viewConnection_;
    QCheckBox* compareBox_;
    QPushButton* fitButton_;
    QPushButton* actualSizeButton_;
    QLabel* scaleLabel_;
};

} // namespace skalora::ui
