// SIGINT, SIGTERM and SIGHUP (a closed SSH session) turn into a Qt signal on the event loop,
// so that the running tools are ended and their scratch folders removed before the program
// ends with 128 + the signal's number.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace skalora::cli {

class StopSignals : public QObject {
    Q_OBJECT

public:
    // One object per process. A signal the caller set to be ignored (nohup, a background job
    // of a non-interactive shell) stays ignored.
    explicit StopSignals(QObject* parent = nullptr);
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The first stop signal that arrived, or 0; safe to ask at any moment.
    static int received();

signals:
    void stopRequested(int signalNumber);

private:
    void readPipe();

    QSocketNotifier* notifier_ = nullptr;
};

} // namespace skalora::cli
