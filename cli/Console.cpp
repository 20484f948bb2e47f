/*
 * Turns the events of a picture batch into what the user sees: a bar redrawn in place, a text or
 * JSON line per picture and a closing summary. The pictureStarted, pictureProgressed and
 * pictureFinished calls keep one BatchState, in which a picture sits in the running map until it
 * moves to one of the counters. A timer draws that state through progressLine. Whole lines pass
 * through writeLine, which takes the bar away first and puts it back while the timer runs.
 */
#include "cli/Console.h"

#include "job/NativeNames.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>
#include <sys/ioctl.h>
#include <unistd.h>

namespace skalora::cli {
namespace {

constexpr int barWidth = 20;

// The query fails when the stream is no terminal, and a terminal may report a width of 0; both
// give 80. Each redraw asks again, so a resized window is noticed.
int terminalColumns(std::FILE* stream) {
    winsize size{};
    if (::ioctl(::fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

// A path as short as it can be said from where the call was made.
QString shownPath(const QString& path) {
    // Seen from /data, /data/in/a.png becomes in/a.png, while /other/a.png would need
    // ../other/a.png and stays as it was given.
    const QString relative = QDir::current().relativeFilePath(path);
    return relative.startsWith(QStringLiteral("../")) ? path : relative;
}

QString statusWord(PictureReport::Status status) {
    switch (status) {
    case PictureReport::Status::Done:
        return QStringLiteral("ok");
    case PictureReport::Status::Failed:
        return QStringLiteral("failed");
    case PictureReport::Status::Skipped:
        return QStringLiteral("skipped");
    case PictureReport::Status::Cancelled:
        return QStringLiteral("cancelled");
    }
    return {};
}

QString percent(double fraction) {
    return QStringLiteral("%1 %").arg(int(std::clamp(fraction, 0.0, 1.0) * 100.0));
}

QString counts(const BatchState& state) {
    QString text = QStringLiteral("%1 fertig, %2 fehlgeschlagen, %3 übersprungen")
                       .arg(state.done)
                       .arg(state.failed)
                       .arg(state.skipped);
    if (state.cancelled > 0)
        text += QStringLiteral(", %1 abgebrochen").arg(state.cancelled);
    return text;
}

} // namespace

double BatchState::fraction() const {
    if (total <= 0)
        return 0.0;
    // Held as a double so that the division below keeps its fraction: with 2 of 4 pictures ended
    // and one half done, (2 + 0.5) / 4 = 0.625.
    double sum = ended();
    for (const auto& [index, picture] : running)
        sum += std::clamp(picture.fraction, 0.0, 1.0);
    return std::min(sum / total, 1.0);
}

QString durationText(std::chrono::seconds duration) {
    const long long all = std::max<long long>(duration.count(), 0);
    const long long hours = all / 3600;
    // Evaluated from the left: 3723 s are 62 whole minutes, of which 62 % 60 = 2 remain beside the
    // hour, giving 1:02:03.
    const long long minutes = all / 60 % 60;
    const long long seconds = all % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3")
            .arg(hours)
            .arg(minutes, 2, 10, QLatin1Char('0'))
            .arg(seconds, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
}

QString progressLine(const BatchState& state, int columns) {
    // The most telling parts first, since a narrow terminal cuts the end off; counts that are
    // still 0 are left out for the same reason.
    const double fraction = state.fraction();
    // A fraction of 0.625 fills 12 of the 20 cells, 12.5 cut down. fraction() stays within 0 to 1,
    // so neither repeat count can be negative.
    const int filled = int(fraction * barWidth);
    QString line = u'[' + QString(filled, u'#') + QString(barWidth - filled, u'.') + u']' + u' ' +
                   percent(fraction);
    if (state.timeLeft)
        line += QStringLiteral("  noch %1").arg(durationText(*state.timeLeft));
    line += QStringLiteral("  %1/%2 Bilder: %3 fertig")
                .arg(state.ended())
                .arg(state.total)
                .arg(state.done);
    if (state.failed > 0)
        line += QStringLiteral(", %1 fehlgeschlagen").arg(state.failed);
    if (state.skipped > 0)
        line += QStringLiteral(", %1 übersprungen").arg(state.skipped);
    for (const auto& [index, picture] : state.running)
        line += QStringLiteral("  %1 %2").arg(picture.name, percent(picture.fraction));
    // One column stays free: a line that fills the last one can wrap, and the carriage return in
    // redraw would then reach only the lower row. With 80 columns room is 79, so a longer text
    // becomes 78 characters and the ellipsis.
    const int room = std::max(columns - 1, 8);
    if (line.size() > room)
        line = line.left(room - 1) + u'…';
    return line;
}

QString jsonLine(const PictureReport& report) {
    // JSON text is Unicode: a name's bytes that are not UTF-8 are shown as U+FFFD, as on the
    // terminal.
    QJsonObject object;
    object[QStringLiteral("input")] = job::shownName(report.input);
    object[QStringLiteral("output")] =
        report.output.isEmpty() ? QJsonValue() : QJsonValue(job::shownName(report.output));
    if (report.size.width > 0 && report.size.height > 0)
        object[QStringLiteral("size")] =
            QJsonObject{{QStringLiteral("width"), qint64(report.size.width)},
                        {QStringLiteral("height"), qint64(report.size.height)}};
    else
        object[QStringLiteral("size")] = QJsonValue();
    object[QStringLiteral("seconds")] = std::round(report.seconds * 1000.0) / 1000.0;
    object[QStringLiteral("status")] = statusWord(report.status);
    QStringList why = report.messages;
    if (!report.details.isEmpty())
        why << report.details;
    const bool failed = report.status == PictureReport::Status::Failed;
    const QString whyText = job::shownName(why.join(u'\n'));
    // The key is there for every status, null unless the picture failed; reason is added for
    // skipped pictures alone.
    object[QStringLiteral("error")] = failed ? QJsonValue(whyText) : QJsonValue();
    if (report.status == PictureReport::Status::Skipped)
        object[QStringLiteral("reason")] = whyText;
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString reportText(const PictureReport& report) {
    const QString input = shownPath(report.input);
    switch (report.status) {
    case PictureReport::Status::Done:
        return QStringLiteral("fertig: %1 -> %2 (%3x%4, %5 s)")
            .arg(input, shownPath(report.output))
            .arg(report.size.width)
            .arg(report.size.height)
            .arg(QLocale(QLocale::German).toString(report.seconds, 'f', 1));
    case PictureReport::Status::Skipped:
        // One arg call fills both places in a single pass, so a file name that contains %2 is not
        // filled in again.
        return QStringLiteral("übersprungen: %1: %2").arg(input, report.messages.join(u' '));
    case PictureReport::Status::Cancelled:
        return QStringLiteral("abgebrochen: %1").arg(input);
    case PictureReport::Status::Failed:
        break;
    }
    QString text = QStringLiteral("Fehler: %1: %2").arg(input, report.messages.join(u' '));
    if (!report.details.isEmpty())
        for (const QString& line : report.details.split(u'\n'))
            text += QStringLiteral("\n    ") + line;
    return text;
}

Console::Console(Options options, int total, std::FILE* out, std::FILE* err, QObject* parent)
    : QObject(parent), options_(options), out_(out), err_(err) {
    state_.total = total;
    clock_.start();
    if (options_.progressBar) {
        redrawTimer_ = new QTimer(this);
        redrawTimer_->setInterval(200);
        connect(redrawTimer_, &QTimer::timeout, this, &Console::redraw);
        redrawTimer_->start();
    }
}

void Console::pictureStarted(int index, const QString& input) {
    state_.running[index] = {QFileInfo(input).fileName(), 0.0};
}

void Console::pictureProgressed(int index, double fraction) {
    // Progress for a picture that is not running, such as a late call after its end, is dropped;
    // operator[] would put it back into the map.
    const auto found = state_.running.find(index);
    if (found == state_.running.end())
        return;
    found->second.fraction = fraction;
    estimate_.update(state_.fraction(), job::TimeLeftEstimate::Clock::now());
    state_.timeLeft = estimate_.timeLeft();
}

void Console::pictureFinished(int index, const PictureReport& report) {
    // Removed before a counter goes up, or the picture would count twice in the fraction. For an
    // index that never started, erase does nothing.
    state_.running.erase(index);
    switch (report.status) {
    case PictureReport::Status::Done:
        ++state_.done;
        break;
    case PictureReport::Status::Failed:
        ++state_.failed;
        break;
    case PictureReport::Status::Skipped:
        ++state_.skipped;
        break;
    case PictureReport::Status::Cancelled:
        ++state_.cancelled;
        break;
    }
    estimate_.update(state_.fraction(), job::TimeLeftEstimate::Clock::now());
    state_.timeLeft = estimate_.timeLeft();

    if (options_.json) {
        writeLine(out_, jsonLine(report));
        return;
    }
    if (report.status == PictureReport::Status::Failed || !options_.quiet)
        writeLine(err_, reportText(report));
}

void Console::batchFinished(int stopSignal) {
    clearBar();
    // Stopped before the first writeLine below, which would otherwise draw the bar again.
    if (redrawTimer_ != nullptr)
        redrawTimer_->stop();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::nanoseconds(clock_.nsecsElapsed()));
    // sigabbrev_np leaves out the prefix, SIGINT being just INT, so the text supplies it. This
    // line appears in quiet and JSON mode too.
    if (stopSignal != 0)
        writeLine(err_, QStringLiteral("Abgebrochen durch das Signal SIG%1.")
                            .arg(QString::fromLatin1(::sigabbrev_np(stopSignal))));
    if (!options_.quiet && !options_.json)
        writeLine(err_,
                  QStringLiteral("%1 %2 in %3: %4.")
                      .arg(state_.total)
                      .arg(state_.total == 1 ? QStringLiteral("Bild") : QStringLiteral("Bilder"))
                      .arg(durationText(seconds), counts(state_)));
}

void Console::error(const QString& text) {
    writeLine(err_, text);
}

void Console::note(const QString& text) {
    if (!options_.quiet)
        writeLine(err_, text);
}

void Console::redraw() {
    const QByteArray line = progressLine(state_, terminalColumns(err_)).toLocal8Bit();
    // The carriage return goes back to the start of the row, and the escape sequence erases what a
    // longer earlier line left behind. No line end follows, so the next redraw lands on the same
    // row.
    std::fprintf(err_, "\r%s\x1b[K", line.constData());
    std::fflush(err_);
    barShown_ = true;
}

void Console::clearBar() {
    if (!barShown_)
        return;
    std::fputs("\r\x1b[K", err_);
    barShown_ = false;
}

void Console::writeLine(std::FILE* stream, const QString& text) {
    // The bar goes even when the line is for out_, since both streams may share one terminal.
    clearBar();
    const QByteArray bytes = text.toLocal8Bit();
    std::fprintf(stream, "%s\n", bytes.constData());
    std::fflush(stream);
    if (options_.progressBar && redrawTimer_ != nullptr && redrawTimer_->isActive())
        redraw();
}

} // namespace skalora::cli
