// How long the window's event loop stalls while a job makes a 6000x4000 picture and while its
// result is decoded and shown, through the real toolchain of this build.
//
// A 1 ms timer runs throughout; each gap between its ticks beyond the timer's own period is
// time in which the window could not answer. Reported in milliseconds:
//   stall_running_ms  the longest gap from the click until the job has ended (the tool's run
//                     and the decoding of its result, which happens off the window's thread);
//   stall_end_ms      the longest gap from the last second of the job to half a second after
//                     the tab appeared (adding the tab and its first paint included);
//   busy_end_ms       the window thread's processor time within its longest gap of that same
//                     span: what the gap would be on an idle machine;
//   job_s             the job's wall time;
//   half_at           the share of that wall time that had passed when the progress bar
//                     first showed 50 % (1.0 would be a bar that is exactly right).
//
// BM_EventLoopStallWhileLoading loads a 15000x11250 PNG through "Bild Laden":
//   stall_load_ms     the longest gap from the click until half a second after the picture,
//                     its label, the size fields and the panel appeared (first paint included);
//   busy_load_ms      the window thread's processor time within its longest gap of that span;
//   load_s            the time from the click until the picture was shown.
// off_thread:0 reads the picture on the window's thread, as every load once did.
// Runs on the offscreen platform, where widgets paint into memory as they would on screen.
#include "LabeledEdit.h"
#include "ProgressStrip.h"
#include "TForm1.h"
#include "UserDialogs.h"
#include "WrappingButton.h"
#include "ZoomableView.h"
#include "bench/FixedDialogs.h"
#include "skalora/imageio.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cmath>
#include <ctime>
#include <limits>

namespace {

using namespace skalora::ui;

using skalora::bench::FixedDialogs;

// A smooth, textured picture so that the result compresses like a photograph would.
QString sourcePicture(const QTemporaryDir& folder, int width, int height) {
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = &rgba[(std::size_t(y) * width + x) * 4];
            const double shade = 0.5 + 0.5 * std::sin(x * 0.013) * std::cos(y * 0.007);
            pixel[0] = std::uint8_t(40 + 180 * shade);
            pixel[1] = std::uint8_t((x * 3 + y * 5) & 0xff);
            pixel[2] = std::uint8_t(((x / 16 + y / 16) % 2) * 120 + 60);
            pixel[3] = 255;
        }
    }
    const QString file = folder.filePath("quelle.png");
    skalora::imageio::writePng(file.toStdString(), width, height, rgba.data(), width * 4);
    return file;
}

qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Records the gaps between the ticks of a 1 ms timer, with the time each gap ended and the
// window thread's own processor time within it: on a loaded machine a gap may be time the
// thread was not scheduled, while its processor time is work an idle machine would show too.
class StallRecorder {
public:
    struct Gap {
        qint64 end;
        qint64 wall;
        qint64 busy;
    };
    StallRecorder() {
        clock_.start();
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            gaps_.push_back({now, now - last_, cpu - lastCpu_});
            last_ = now;
            lastCpu_ = cpu;
        });
        last_ = clock_.nsecsElapsed();
        lastCpu_ = threadCpuNs();
        timer_.start(1);
    }
    qint64 now() const { return clock_.nsecsElapsed(); }
    // The longest gap that ended within [from, to], in milliseconds beyond the timer's period.
    double longestGapMs(qint64 from, qint64 to) const {
        qint64 longest = 0;
        for (const Gap& gap : gaps_) {
            if (gap.end >= from && gap.end - gap.wall <= to)
                longest = std::max(longest, gap.wall);
        }
        return std::max(0.0, longest / 1e6 - 1.0);
    }
    // The most processor time the window thread spent between two ticks within [from, to].
    double longestBusyMs(qint64 from, qint64 to) const {
        qint64 longest = 0;
        for (const Gap& gap : gaps_) {
            if (gap.end >= from && gap.end - gap.wall <= to)
                longest = std::max(longest, gap.busy);
        }
        return longest / 1e6;
    }

private:
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_ = 0;
    qint64 lastCpu_ = 0;
    std::vector<Gap> gaps_;
};

void waitMs(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void BM_EventLoopStallDuringJob(benchmark::State& state) {
    const int factor = int(state.range(0));
    const int level = int(state.range(1));
    QTemporaryDir folder;
    auto dialogs =
        std::make_unique<FixedDialogs>(sourcePicture(folder, 6000 / factor, 4000 / factor));
    FixedDialogs& answers = *dialogs;
    TForm1 form(std::move(dialogs));
    form.setProgramDir(SKALORA_PROGRAM_DIR);
    form.show();
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    while (form.isLoadingSource())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    form.CheckBox1->setChecked(false);
    form.LabeledEdit2->setText(QStringLiteral("6000"));
    form.LabeledEdit3->setText(QStringLiteral("4000"));
    form.ComboBox2->setCurrentIndex(level);
    form.ComboBox3->setCurrentIndex(level);
    waitMs(200);

    double running = 0, atTheEnd = 0, busyAtTheEnd = 0, seconds = 0, halfAt = 0;
    for (auto _ : state) {
        StallRecorder recorder;
        const qint64 started = recorder.now();
        qint64 half = 0;
        QProgressBar* bar = form.Progress1->bar();
        const auto connection = QObject::connect(bar, &QProgressBar::valueChanged, [&] {
            if (half == 0 && bar->maximum() > 0 && bar->value() * 2 >= bar->maximum())
                half = recorder.now();
        });
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        while (form.isCalculating())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        const qint64 ended = recorder.now();
        waitMs(500);
        if (!answers.messages.isEmpty() || form.PageControl1->count() != 2) {
            state.SkipWithError(answers.messages.join(' ').toStdString().c_str());
            break;
        }
        running = std::max(running, recorder.longestGapMs(started, ended));
        atTheEnd = std::max(atTheEnd, recorder.longestGapMs(ended - 1'000'000'000, recorder.now()));
        busyAtTheEnd =
            std::max(busyAtTheEnd, recorder.longestBusyMs(ended - 1'000'000'000, recorder.now()));
        seconds = (ended - started) / 1e9;
        halfAt = half > 0 ? double(half - started) / double(ended - started) : 0.0;
        QObject::disconnect(connection);
        state.PauseTiming();
        form.Button3Click(nullptr); // close the tab again, so memory stays flat
        state.ResumeTiming();
    }
    state.counters["stall_running_ms"] = running;
    state.counters["stall_end_ms"] = atTheEnd;
    state.counters["busy_end_ms"] = busyAtTheEnd;
    state.counters["job_s"] = seconds;
    state.counters["half_at"] = halfAt;
}

void BM_EventLoopStallWhileLoading(benchmark::State& state) {
    QTemporaryDir folder;
    auto dialogs = std::make_unique<FixedDialogs>(sourcePicture(folder, 15000, 11250));
    FixedDialogs& answers = *dialogs;
    TForm1 form(std::move(dialogs));
    // 0 reads on the window's thread, as every load once did, for comparison.
    if (state.range(0) == 0)
        form.setReadAtOnceLimits(
            {std::numeric_limits<qint64>::max(), std::numeric_limits<qint64>::max()});
    form.show();
    waitMs(200);

    double stall = 0, busy = 0, seconds = 0;
    for (auto _ : state) {
        StallRecorder recorder;
        const qint64 started = recorder.now();
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        while (form.isLoadingSource())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        const qint64 shown = recorder.now();
        waitMs(500);
        if (!answers.messages.isEmpty() || form.Image1->pictureSize() != QSize(15000, 11250)) {
            state.SkipWithError(answers.messages.join(' ').toStdString().c_str());
            break;
        }
        stall = std::max(stall, recorder.longestGapMs(started, recorder.now()));
        busy = std::max(busy, recorder.longestBusyMs(started, recorder.now()));
        seconds = (shown - started) / 1e9;
    }
    state.counters["stall_load_ms"] = stall;
    state.counters["busy_load_ms"] = busy;
    state.counters["load_s"] = seconds;
}

BENCHMARK(BM_EventLoopStallWhileLoading)
    ->ArgName("off_thread")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kSecond)
    ->Iterations(3)
    ->UseRealTime();

BENCHMARK(BM_EventLoopStallDuringJob)
    ->ArgNames({"factor", "noise_and_sharpen"})
    ->Args({2, 0})
    ->Args({4, 0})
    ->Args({2, 5})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
