// What a call shows while it runs: on a terminal one line with a bar for the batch, the
// running pictures and the time left; a line per picture that failed (and, unless quiet, per
// picture done or skipped); or, with --json, one JSON line per picture on standard output.
#pragma once

#include "cli/PictureRun.h"
#include "job/TimeLeft.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>

class QTimer;

namespace skalora::cli {

// The batch as the progress line shows it.
struct BatchState {
    int total = 0;
    int done = 0;
    int failed = 0;
    int skipped = 0;
    int cancelled = 0;
    struct Running {
        QString name;
        double fraction = 0.0;
    };
    std::map<int, Running> running; // by picture index
    std::optional<std::chrono::seconds> timeLeft;

    int ended() const { return done + failed + skipped + cancelled; }
    // Pictures ended count whole, running ones by their tool's progress.
    double fraction() const;
};

// One terminal line of at most `columns` characters (at least a few are always kept).
QString progressLine(const BatchState& state, int columns);
// "0:42", "12:05", "1:02:03".
QString durationText(std::chrono::seconds duration);
// One compact JSON object, without a line end.
QString jsonLine(const PictureReport& report);
// The lines a person reads about one picture, without the last line end.
QString reportText(const PictureReport& report);

class Console : public QObject {
    Q_OBJECT

public:
    struct Options {
        bool quiet = false;
        bool json = false;
        bool progressBar = false; // standard error is a terminal and not quiet
    };
    Console(Options options, int total, std::FILE* out = stdout, std::FILE* err = stderr,
            QObject* parent = nullptr);

    void pictureStarted(int index, const QString& input);
    void pictureProgressed(int index, double fraction);
    void pictureFinished(int index, const PictureReport& report);
    // The closing summary; `stopSignal` is the signal that stopped the batch, or 0.
    void batchFinished(int stopSignal);
    // A message about the call itself (not a picture), always shown.
    void error(const QString& text);
    void note(const QString& text); // shown unless quiet

    const BatchState& state() const { return state_; }

private:
    void redraw();
    void clearBar();
    void writeLine(std::FILE* stream, const QString& text);

    Options options_;
    std::FILE* out_;
    std::FILE* err_;
    BatchState state_;
    job::TimeLeftEstimate estimate_;
    QElapsedTimer clock_;
    QTimer* redrawTimer_ = nullptr;
    bool barShown_ = false;
};

} // namespace skalora::cli
