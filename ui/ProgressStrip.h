// The strip above "Berechnung starten" while a job runs: how much is done, how long it will
// still take, and "Abbrechen" (also Esc).
#pragma once

#include "job/TimeLeft.h"

#include <QWidget>
#include <chrono>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;

namespace skalora::ui {

// "Restzeit: ca. 1 min 05 s", or that it is still being judged.
QString timeLeftText(std::optional<std::chrono::seconds> timeLeft);

class ProgressStrip : public QWidget {
    Q_OBJECT

public:
    static constexpr int stripWidth = 185;
    static constexpr int stripHeight = 67;

    explicit ProgressStrip(QWidget* parent = nullptr);

    QProgressBar* bar() const { return bar_; }
    QLabel* timeLeftLabel() const { return timeLeft_; }
    QPushButton* cancelButton() const { return cancel_; }

public slots:
    // Shows the strip for a new job: a moving bar until the tool tells its progress.
    void begin();
    void setProgress(qint64 done, qint64 total);
    void end();

signals:
    void cancelRequested();

private:
    QProgressBar* bar_;
    QLabel* timeLeft_;
    QPushButton* cancel_;
    job::TimeLeftEstimate estimate_;
};

} // namespace skalora::ui
