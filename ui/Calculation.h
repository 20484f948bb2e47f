// "Berechnung starten": runs the upscaling job for the window, keeps the window busy while it
// runs, hands its result to the result tabs and puts off closing the window until it ends.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <string>

namespace skalora::job {
struct JobInputs;
}

namespace skalora::ui {

class ResultTabs;
struct ResultSource;

class Calculation : public QObject {
    Q_OBJECT

public:
    // Messages of the job go to showMessage.
    Calculation(ResultTabs& results, std::function<void(const QString&)> showMessage,
                QObject* parent = nullptr);

    // The folder whose data/ holds the toolchain; the executable's folder unless set.
    void setProgramDir(const std::string& programDir) { programDir_ = programDir; }
    bool isRunning() const { return running_; }

    // Runs the job to its end; the event loop goes on meanwhile. Throws the errors the job does
    // not foresee, after the window is idle again.
    void run(const job::JobInputs& inputs, const ResultSource& source);

    // Asked while running: the window closes once the job has ended, and the job's messages
    // are no longer shown (they would only keep the program open). False when idle.
    bool putOffClosing();

signals:
    void busyChanged(bool busy);
    // The job has ended, however it ended.
    void ended();
    // The job has ended after putOffClosing.
    void closingMayGoOn();

private:
    class BusyWindow;
    class JobWindowForTabs;

    void finish();

    ResultTabs& results_;
    std::function<void(const QString&)> showMessage_;
    std::string programDir_;
    bool running_ = false;
    bool closeRequested_ = false;
};

} // namespace skalora::ui
