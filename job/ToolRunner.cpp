/*
 * Runs a tool to its end from one parameter string, handling events in the meantime. The string is
 * split into arguments, a ToolProcess starts the tool, and the loop turns until that object has
 * noticed the end. Only a failed start reaches the reporter; how the tool ended is not passed on.
 */
#include "job/ToolRunner.h"

#include "job/ToolProcess.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <cstring>
#include <utility>

namespace skalora::job {
namespace {

bool isTrimmedAtEnd(QChar c) {
    return c.isSpace() || c.category() == QChar::Other_Control || c == u'.';
}

} // namespace

QStringList splitShellWords(const QString& parameters) {
    QStringList words;
    QString word;
    // Kept apart from the word's text so that '' or "" still yields an empty argument. Quotes do
    // not end a word: a'b c'd becomes the single word "ab cd".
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
            // Before other characters the backslash stays in the text, so "C:\data" in double
            // quotes keeps it.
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
    // The end of the string closes the last word, even inside an open quote.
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
    // The object's notifiers and timers are served by this thread's event loop, so the end is
    // noticed only while the loop below processes events.
    ToolProcess tool;
    if (const int error = tool.start(file, splitShellWords(parameters))) {
        reportFailure(systemErrorText(error));
        return;
    }
    // Sleeps until an event arrives (the tool's end is one), so waiting costs nothing while
    // every window event is still handled. A request to quit the application does not end the
    // wait: the tool is never abandoned.
    while (tool.isRunning())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

} // namespace skalora::job
