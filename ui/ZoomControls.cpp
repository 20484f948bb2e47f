#include "ZoomControls.h"

#include "ViewZoom.h"
#include "ZoomableView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <cmath>

namespace skalora::ui {
namespace {

constexpr int controlHeight = 19;

QPushButton* smallButton(const QString& text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setFixedHeight(controlHeight);
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

} // namespace

ZoomControls::ZoomControls(QTabWidget& pages, QWidget* parent)
    : QWidget(parent), pages_(pages),
      compareButton_(smallButton(QStringLiteral("Vergleichen"), "CompareButton", this)),
      fitButton_(smallButton(QStringLiteral("Einpassen"), "FitButton", this)),
      actualSizeButton_(smallButton(QStringLiteral("100 %"), "ActualSizeButton", this)),
      scaleLabel_(new QLabel(this)) {
    setObjectName(QStringLiteral("ZoomControls"));
    compareButton_->setCheckable(true);
    compareButton_->setToolTip(
        QStringLiteral("Original und Ergebnis nebeneinander; die Trennlinie lässt sich ziehen. "
                       "Leertaste: Original an gleicher Stelle"));
    scaleLabel_->setObjectName(QStringLiteral("ScaleLabel"));
    scaleLabel_->setMinimumWidth(
        scaleLabel_->fontMetrics().horizontalAdvance(QStringLiteral("3200 %")) + 8);
    scaleLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 6, 0);
    row->setSpacing(4);
    row->addWidget(compareButton_);
    row->addSpacing(8);
    row->addWidget(fitButton_);
    row->addWidget(actualSizeButton_);
    row->addWidget(scaleLabel_);
    setFixedHeight(controlHeight);

    connect(compareButton_, &QPushButton::toggled, this, [this](bool on) {
        if (view_)
            view_->zoom()->setComparing(on);
    });
    connect(fitButton_, &QPushButton::clicked, this, [this] {
        if (view_)
            view_->zoom()->fit();
    });
    connect(actualSizeButton_, &QPushButton::clicked, this, [this] {
        if (view_)
            view_->zoom()->showActualSize(view_->picture().size(), view_->size());
    });
    const auto zoomKey = [this](const QKeySequence& keys, double steps) {
        auto* shortcut = new QShortcut(keys, this);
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
    followFrontPage();
}

void ZoomControls::followFrontPage() {
    disconnect(viewConnection_);
    QWidget* page = pages_.currentWidget();
    view_ = page ? page->findChild<ZoomableView*>() : nullptr;
    if (view_)
        viewConnection_ = connect(view_, &ZoomableView::viewChanged, this, [this] { showState(); });
    showState();
}

void ZoomControls::showState() {
    const bool hasPicture = view_ && !view_->picture().isNull();
    fitButton_->setEnabled(hasPicture);
    actualSizeButton_->setEnabled(hasPicture);
    compareButton_->setVisible(view_ && view_->canCompare());
    if (view_) {
        const QSignalBlocker quiet(compareButton_);
        compareButton_->setChecked(view_->zoom()->comparing());
    }
    scaleLabel_->setText(hasPicture ? QStringLiteral("%1 %").arg(std::lround(view_->scale() * 100))
                                    : QString());
}

} // namespace skalora::ui
