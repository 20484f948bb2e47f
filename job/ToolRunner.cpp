#include "job/ToolRunner.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

extern char** environ;

namespace skalora::job {
namespace {

bool isTrimmedAtEnd(QChar c) {
    return c.isSpace() || c.category() == QChar::Other_Control || c == u'.';
}

// Starts the program with its output discarded; returns the process id, or the error code as
// a negative number.
pid_t spawnHidden(const QString& file, const QStringList& arguments) {
    std::vector<QByteArray> encoded;
    encoded.reserve(static_cast<std::size_t>(arguments.size()) + 1);
    encoded.push_back(file.toLocal8Bit());
    for (const QString& argument : arguments)
        encoded.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& argument : encoded)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -error;
}

bool hasEnded(pid_t pid) {
    int status = 0;
    const pid_t result = ::waitpid(pid, &status, WNOHANG);
    return result == pid || (result < 0 && errno != EINTR);
}

} // namespace

QStringList splitShellWords(const QString& parameters) {
    QStringList words;
    QString word;
    bool inWord = false;
    enum class Quote { None, Single, Double } quote = Quote::None;
    for (qsizetype i = 0; i < parameters.size(); ++i) {
        const QChar c = parameters[i];
        const bool hasNext = i + 1 < parameters.size();
        switch (quote) {
        case Quote::Single:
            if (c == u'\'')
                quote = Quote::None;
            else
                word += c;
            break;
        case Quote::Double:
            if (c == u'"')
                quote = Quote::None;
            else if (c == u'\\' && hasNext && QStringView(u"\\\"$`").contains(parameters[i + 1]))
                word += parameters[++i];
            else
                word += c;
            break;
        case Quote::None:
            if (c == u' ' || c == u'\t' || c == u'\n') {
                if (inWord)
                    words << std::exchange(word, QString());
                inWord = false;
                continue;
            }
            inWord = true;
            if (c == u'\'')
                quote = Quote::Single;
            else if (c == u'"')
                quote = Quote::Double;
            else if (c == u'\\' && hasNext)
                word += parameters[++i];
            else
                word += c;
            break;
        }
    }
    if (inWord)
        words << word;
    return words;
}

QString systemErrorText(int errorCode) {
    QString text = QString::fromLocal8Bit(std::strerror(errorCode));
    while (!text.isEmpty() && isTrimmedAtEnd(text.back()))
        text.chop(1);
    return text;
}

void RunToolHidden(const QString& file, const QString& parameters,
                   const MessageReporter& reportFailure) {
    const pid_t pid = spawnHidden(file, splitShellWords(parameters));
    if (pid < 0) {
        reportFailure(systemErrorText(static_cast<int>(-pid)));
        return;
    }
    // Sleeps until an event arrives, at the latest when the timer fires, so waiting costs
    // nothing while every window event is still handled. A request to quit the application
    // does not end the wait: the tool is never abandoned.
    QTimer wakeUp;
    wakeUp.start(50);
    while (!hasEnded(pid))
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace skalora::job
