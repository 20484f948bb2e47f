/*
 * Shows a running job as a bar, a line of text and a cancel button at fixed places. begin() clears
 * what the last job left, setProgress() feeds the time estimate and moves the bar, and end() hides
 * the strip. A click on the button is only passed on as cancelRequested(); the strip stays up
 * until end() is called.
 */
#include "ProgressStrip.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace skalora::ui {
namespace {

// Steps of the bar: per mille, so its percentage moves smoothly and reads 100 % only when
// everything is done.
constexpr int barSteps = 1000;

} // namespace

// Seconds are dropped from one hour on, and the smaller unit is padded to two digits: 65 gives "1
// min 05 s", 3720 gives "1 h 02 min".
QString timeLeftText(std::optional<std::chrono::seconds> timeLeft) {
    if (!timeLeft)
        return QStringLiteral("Restzeit wird geschätzt …");
    const auto seconds = timeLeft->count();
    if (seconds < 60)
        return QStringLiteral("Restzeit: ca. %1 s").arg(seconds);
    if (seconds < 3600)
        return QStringLiteral("Restzeit: ca. %1 min %2 s")
            .arg(seconds / 60)
            .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("Restzeit: ca. %1 h %2 min")
        .arg(seconds / 3600)
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'));
}

ProgressStrip::ProgressStrip(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("ProgressStrip"));
    resize(stripWidth, stripHeight);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("ProgressBar"));
    bar_->setGeometry(0, 0, stripWidth, 18);
    bar_->setFormat(QStringLiteral("%p %"));
    bar_->setAccessibleName(QStringLiteral("Fortschritt"));
    timeLeft_ = new QLabel(this);
    timeLeft_->setObjectName(QStringLiteral("TimeLeftLabel"));
    timeLeft_->setGeometry(0, 21, stripWidth, 16);
    cancel_ = new QPushButton(QStringLiteral("Abbrechen"), this);
    cancel_->setObjectName(QStringLiteral("CancelButton"));
    cancel_->setGeometry(0, 42, stripWidth, 25);
    // The key acts only while the button can be clicked, that is while a job runs.
    cancel_->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(cancel_, &QPushButton::clicked, this, &ProgressStrip::cancelRequested);
    hide();
}

void ProgressStrip::begin() {
    estimate_ = {};
    // An empty range makes QProgressBar show its moving busy state. The value has to go back to 0
    // as well, because setProgress() keeps the larger of the old and new values.
    bar_->setRange(0, 0);
    bar_->setValue(0);
    timeLeft_->setText(QStringLiteral("Berechnung läuft …"));
    show();
}

void ProgressStrip::setProgress(qint64 done, qint64 total) {
    // Without a known total there is nothing to divide by, so the bar stays in the state it was
    // in.
    if (total <= 0)
        return;
    const double fraction = double(done) / double(total);
    estimate_.update(fraction, job::TimeLeftEstimate::Clock::now());
    bar_->setRange(0, barSteps);
    // Never backwards, and full only when all is done.
    const int value = done >= total ? barSteps : std::min(int(fraction * barSteps), barSteps - 1);
    bar_->setValue(std::max(bar_->value(), value));
    timeLeft_->setText(done >= total ? QStringLiteral("Ergebnis wird geladen …")
                                     : timeLeftText(estimate_.timeLeft()));
}

void ProgressStrip::end() {
    hide();
}

} // namespace skalora::ui
