/*
 * Carries stop signals from a signal handler to the event loop through a pipe. The handler stores
 * the number and writes a byte, the notifier sees that the pipe is readable, and readPipe() emits
 * stopRequested(). A handler gets no object pointer, so the shared state is global.
 */
#include "cli/StopSignals.h"

#include <QSocketNotifier>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace skalora::cli {
namespace {

constexpr std::array stopSignals = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> firstSignal{0};
int wakeUpPipe[2] = {-1, -1};

// Only async-signal-safe work: note the signal and wake the event loop through the pipe.
extern "C" void onStopSignal(int number) {
    // write() may change errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    int expected = 0;
    // Stores the number only while the value is still 0: SIGINT (2) followed by SIGTERM (15)
    // leaves 2.
    firstSignal.compare_exchange_strong(expected, number);
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t ignored = ::write(wakeUpPipe[1], &byte, 1);
    errno = savedErrno;
}

} // namespace

StopSignals::StopSignals(QObject* parent) : QObject(parent) {
    // Non-blocking, so that a full pipe cannot hang the handler and the reading loop ends once the
    // pipe is empty. Close-on-exec keeps both ends out of started programs.
    if (::pipe2(wakeUpPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = new QSocketNotifier(wakeUpPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &StopSignals::readPipe);
    for (const int number : stopSignals) {
        struct sigaction previous {};
        ::sigaction(number, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(number, &action, nullptr);
    }
}

StopSignals::~StopSignals() {
    // The handlers go before the pipe is closed, so that none writes to a closed descriptor.
    for (const int number : stopSignals) {
        struct sigaction current {};
        ::sigaction(number, nullptr, &current);
        if (current.sa_handler == onStopSignal)
            ::signal(number, SIG_DFL);
    }
    delete notifier_;
    for (int& end : wakeUpPipe) {
        if (end >= 0)
            ::close(end);
        end = -1;
    }
}

int StopSignals::received() {
    return firstSignal.load();
}

void StopSignals::readPipe() {
    unsigned char bytes[16];
    // Emptied completely, or the notifier would fire again; several signals may thus lead to one
    // emission.
    while (::read(wakeUpPipe[0], bytes, sizeof bytes) > 0) {
    }
    emit stopRequested(received());
}

} // namespace skalora::cli
