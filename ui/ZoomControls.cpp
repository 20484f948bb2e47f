/*
 * Connects a row of controls to the view found in the tab widget's current page. Clicks and
 * shortcuts go to that view or its zoom, whose viewChanged signal leads back to showState, which
 * refreshes the controls. A page change runs followFrontPage, which moves this connection to the
 * new view. With no view in front, the actions do nothing.
 */
#include "ZoomControls.h"

#include "ViewZoom.h"
#include "ZoomableView.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTabBar>
#include <QTabWidget>
#include <cmath>

namespace skalora::ui {
namespace {

constexpr int controlHeight = 19;

QPushButton* smallButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedHeight(controlHeight);
    // Without focus a click leaves the keyboard where it was, so the space bar still reaches the
    // view or the tabs.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

ZoomControls::ZoomControls(QTabWidget& pages, QWidget* parent)
    : QWidget(parent), pages_(pages),
      compareBox_(new QCheckBox(QStringLiteral("Vergleichen"), this)),
      fitButton_(smallButton(QStringLiteral("Einpassen"), "FitButton", this)),
      actualSizeButton_(smallButton(QStringLiteral("100 %"), "ActualSizeButton", this)),
      scaleLabel_(new QLabel(this)) {
    setObjectName(QStringLiteral("ZoomControls"));
    compareBox_->setObjectName(QStringLiteral("CompareBox"));
    compareBox_->setFocusPolicy(Qt::NoFocus);
    compareBox_->setToolTip(
        QStringLiteral("Original und Ergebnis nebeneinander; die Trennlinie lässt sich ziehen. "
                       "Leertaste: Original an gleicher Stelle"));
    scaleLabel_->setObjectName(QStringLiteral("ScaleLabel"));
    // Sized for the text at ViewZoom::largestScale, 32 times or 3200 %, so the row does not shift
    // as the number grows.
    scaleLabel_->setMinimumWidth(
        scaleLabel_->fontMetrics().horizontalAdvance(QStringLiteral("Zoom: 3200 %")) + 8);
    scaleLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 6, 0);
    row->setSpacing(4);
    row->addWidget(compareBox_);
    row->addSpacing(8);
    row->addWidget(fitButton_);
    row->addWidget(actualSizeButton_);
    row->addWidget(scaleLabel_);
    setFixedHeight(controlHeight);

    connect(compareBox_, &QCheckBox::toggled, this, [this](bool on) {
        // The pointer is null when the front page holds no view, and also once the view has been
        // destroyed.
        if (view_)
            view_->zoom()->setComparing(on);
    });
    connect(fitButton_, &QPushButton::clicked, this, [this] {
        if (view_)
            view_->zoom()->fit();
    });
    connect(actualSizeButton_, &QPushButton::clicked, this, [this] {
        if (view_)
            view_->zoom()->showActualSize(view_->pictureSize(), view_->size());
    });
    const auto zoomKey = [this](const QKeySequence& keys, double steps) {
        auto* shortcut = new QShortcut(keys, this);
        // Window context lets the keys work wherever the focus is in this window.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, steps] {
            if (view_)
                view_->zoomBySteps(steps);
        });
    };
    zoomKey(QKeySequence::ZoomIn, 1);
    zoomKey(QKeySequence(Qt::CTRL | Qt::Key_Equal), 1); // where plus needs the shift key
    zoomKey(QKeySequence::ZoomOut, -1);

    connect(&pages_, &QTabWidget::currentChanged, this, [this] { followFrontPage(); });
    pages_.tabBar()->installEventFilter(this);
    // Pages added before this point send no further signal, so the first view is picked up here.
    followFrontPage();
}

bool ZoomControls::eventFilter(QObject* watched, QEvent* event) {
    // The type is tested before the cast, as other events are not key events. Press and release
    // are both forwarded because the view shows the source from one to the other. The view's
    // answer decides whether the tab bar still receives the key.
    if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && view_ &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Space)
        return QCoreApplication::sendEvent(view_, event);
    return QWidget::eventFilter(watched, event);
}

void ZoomControls::followFrontPage() {
    // Otherwise a view left behind on a hidden page would keep triggering refreshes.
    disconnect(viewConnection_);
    QWidget* page = pages_.currentWidget();
    // Searches the page's descendants at any depth, not the page itself.
    view_ = page ? page->findChild<ZoomableView*>() : nullptr;
    if (view_)
        viewConnection_ = connect(view_, &ZoomableView::viewChanged, this, [this] { showState(); });
    showState();
}

void ZoomControls::showState() {
    const bool hasPicture = view_ && view_->hasPicture();
    fitButton_->setEnabled(hasPicture);
    actualSizeButton_->setEnabled(hasPicture);
    compareBox_->setVisible(view_ && view_->canCompare());
    if (view_) {
        // setChecked would emit toggled and send the value back to the zoom as if the user had
        // clicked.
        const QSignalBlocker quiet(compareBox_);
        compareBox_->setChecked(view_->zoom()->comparing());
    }
    // Rounded to whole percent: a scale of 0.666 reads 67 %. Without a picture the label is empty.
    scaleLabel_->setText(hasPicture
                             ? QStringLiteral("Zoom: %1 %").arg(std::lround(view_->scale() * 100))
                             : QString());
}

} // namespace skalora::ui
