#include "job/ToolProcess.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace skalora::job {
namespace {

// Reads at most this much per wake-up, so a tool that floods its standard error cannot hold
// up the event loop.
constexpr int readsPerWakeUp = 16;

struct SpawnActions {
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t actions;
};

// A descriptor that becomes readable when the child ends, or -1 where the system has none.
// (The glibc 2.36 header declares pidfd_open without C linkage, so the call goes direct.)
int processEndDescriptor(pid_t pid) {
    return int(::syscall(SYS_pidfd_open, pid, 0));
}

ToolEnding endingFrom(int status, bool cancelled) {
    if (cancelled)
        return {ToolEnding::Kind::Cancelled, 0};
    if (WIFSIGNALED(status))
        return {ToolEnding::Kind::Crashed, WTERMSIG(status)};
    return {ToolEnding::Kind::Exited, WEXITSTATUS(status)};
}

} // namespace

ToolProcess::ToolProcess(QObject* parent) : QObject(parent) {}

ToolProcess::~ToolProcess() {
    if (isRunning()) {
        const auto grace = forceTimer_ != nullptr && forceTimer_->isActive()
                               ? std::chrono::milliseconds(forceTimer_->remainingTime())
                               : defaultGrace;
        if (!cancelled_)
            ::kill(pid_, SIGTERM);
        if (!waitForEnd(grace))
            ::kill(pid_, SIGKILL);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
    }
    endWatching();
}

int ToolProcess::start(const QString& file, const QStringList& arguments) {
    std::vector<QByteArray> encoded;
    encoded.push_back(file.toLocal8Bit());
    for (const QString& argument : arguments)
        encoded.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Both ends close on exec, so tools of other runs never hold this pipe open; the child gets
    // the write end as its standard error through dup2, which clears that flag.
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return errno;
    SpawnActions spawn;
    posix_spawn_file_actions_addopen(&spawn.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&spawn.actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, pipeEnds[1], STDERR_FILENO);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], &spawn.actions, nullptr, argv.data(), environ);
    ::close(pipeEnds[1]);
    if (error != 0) {
        ::close(pipeEnds[0]);
        return error;
    }
    pid_ = pid;
    errorPipe_ = pipeEnds[0];
    ::fcntl(errorPipe_, F_SETFL, ::fcntl(errorPipe_, F_GETFL) | O_NONBLOCK);
    errorNotifier_ = new QSocketNotifier(errorPipe_, QSocketNotifier::Read, this);
    connect(errorNotifier_, &QSocketNotifier::activated, this, &ToolProcess::readErrorOutput);

    // The child stays unreaped until reapIfEnded(), so its process id cannot pass to another
    // process meanwhile: every signal sent by that id reaches this tool.
    endSignal_ = processEndDescriptor(pid);
    if (endSignal_ >= 0) {
        endNotifier_ = new QSocketNotifier(endSignal_, QSocketNotifier::Read, this);
        connect(endNotifier_, &QSocketNotifier::activated, this, &ToolProcess::reapIfEnded);
    } else {
        endPoll_ = new QTimer(this);
        connect(endPoll_, &QTimer::timeout, this, &ToolProcess::reapIfEnded);
        endPoll_->start(50);
    }
    return 0;
}

void ToolProcess::cancel(std::chrono::milliseconds grace) {
    if (!isRunning() || cancelled_)
        return;
    cancelled_ = true;
    ::kill(pid_, SIGTERM);
    forceTimer_ = new QTimer(this);
    forceTimer_->setSingleShot(true);
    forceTimer_->setTimerType(Qt::PreciseTimer);
    connect(forceTimer_, &QTimer::timeout, this, &ToolProcess::forceEnd);
    forceTimer_->start(grace);
}

void ToolProcess::forceEnd() {
    if (isRunning())
        ::kill(pid_, SIGKILL);
}

void ToolProcess::readErrorOutput() {
    if (errorPipe_ < 0)
        return;
    bool moved = false;
    char buffer[4096];
    for (int i = 0; i < readsPerWakeUp; ++i) {
        const ssize_t size = ::read(errorPipe_, buffer, sizeof buffer);
        if (size > 0) {
            moved |= report_.take(std::string_view(buffer, std::size_t(size)));
            continue;
        }
        if (size < 0 && errno == EINTR)
            continue;
        if (size == 0 && errorNotifier_ != nullptr)
            errorNotifier_->setEnabled(false); // every writer has closed it
        break;
    }
    if (moved && !cancelled_)
        emit progressed(report_.progress()->done, report_.progress()->total);
}

void ToolProcess::reapIfEnded() {
    if (!isRunning())
        return;
    int status = 0;
    const pid_t result = ::waitpid(pid_, &status, WNOHANG);
    if (result == 0 || (result < 0 && errno == EINTR))
        return;
    // Otherwise it has ended (or, should another part of the program have reaped it, is gone).
    pid_ = 0;
    // What the tool wrote last is in the pipe now; whatever it left running may still hold the
    // pipe open, so the rest is read without waiting for its end.
    for (int i = 0; i < 64 && errorPipe_ >= 0; ++i) {
        pollfd readable{errorPipe_, POLLIN, 0};
        if (::poll(&readable, 1, 0) <= 0 || (readable.revents & POLLIN) == 0)
            break;
        readErrorOutput();
    }
    report_.finish();
    endWatching();
    emit finished(endingFrom(result == pid_t(-1) ? 0 : status, cancelled_));
}

bool ToolProcess::waitForEnd(std::chrono::milliseconds timeout) {
    if (endSignal_ >= 0) {
        pollfd ended{endSignal_, POLLIN, 0};
        return ::poll(&ended, 1, int(timeout.count())) > 0;
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
        siginfo_t info{};
        if (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
            info.si_pid != 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    return false;
}

void ToolProcess::endWatching() {
    // This may run inside a signal of one of them, so they go once control is back in the
    // event loop; disabled, they no longer watch the descriptors closed below.
    for (QSocketNotifier** notifier : {&errorNotifier_, &endNotifier_}) {
        if (*notifier != nullptr) {
            (*notifier)->setEnabled(false);
            (*notifier)->deleteLater();
        }
        *notifier = nullptr;
    }
    for (QTimer** timer : {&endPoll_, &forceTimer_}) {
        if (*timer != nullptr) {
            (*timer)->stop();
            (*timer)->deleteLater();
        }
        *timer = nullptr;
    }
    for (int* descriptor : {&errorPipe_, &endSignal_}) {
        if (*descriptor >= 0)
            ::close(*descriptor);
        *descriptor = -1;
    }
}

} // namespace skalora::job
