// Results of 12, 192 and 768 megapixels in the window: how long from the tool's end until the
// tab has been painted, the window's peak memory, and the longest stall of its event loop while
// the result is read and while the view zooms to 100 % and pans across the whole picture.
//
// The tool is a stand-in that links a PNG made here beforehand, written row by row with the
// pipe tool's own PNG settings, so the time counted is the window's alone (plus a shell's
// start). Run each size in a process of its own so that the peak memory is that size's:
//   bench_ui_large --benchmark_filter=megapixels:768
// Counters: tab_s (click to the tab's first paint), stall_read_ms (longest gap of a 1 ms timer
// from the click to that paint), stall_pan_ms (the same while zooming to 100 % and panning
// corner to corner at 60 steps a second), busy_read_ms and busy_pan_ms (the window thread's
// processor time within its longest gap between ticks, which a loaded machine does not
// inflate), peak_mib (VmHWM from the click on), file_mib.
#include "LabeledEdit.h"
#include "TForm1.h"
#include "UserDialogs.h"
#include "ViewZoom.h"
#include "WrappingButton.h"
#include "ZoomableView.h"
#include "bench/FixedDialogs.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <png.h>
#include <skalora/imageio.h>
#include <string>
#include <zlib.h>

namespace {

using namespace skalora::ui;

// Photograph-like rows: smooth shading with fine grain, so the file compresses like a result.
void fillRow(std::vector<std::uint8_t>& row, int width, int y) {
    std::uint32_t grain = 2166136261u ^ std::uint32_t(y);
    for (int x = 0; x < width; ++x) {
        grain = grain * 1664525u + 1013904223u;
        const double shade = 0.5 + 0.5 * std::sin(x * 0.0021) * std::cos(y * 0.0017);
        std::uint8_t* pixel = &row[std::size_t(x) * 4];
        pixel[0] = std::uint8_t(30 + 190 * shade + (grain >> 29));
        pixel[1] = std::uint8_t(90 + 100 * shade + ((grain >> 26) & 7));
        pixel[2] = std::uint8_t(200 - 150 * shade + ((grain >> 23) & 7));
        pixel[3] = 255;
    }
}

// Written with the settings of the pipe tool's PNG writer (level 1, run-length, "up" filter).
void writeLargePng(const std::string& file, int width, int height) {
    FILE* out = std::fopen(file.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (out == nullptr || setjmp(png_jmpbuf(png)))
        std::abort();
    png_init_io(png, out);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_compression_strategy(png, Z_RLE);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_set_compression_buffer_size(png, 1 << 17);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(std::size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        fillRow(row, width, y);
        png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(out);
}

double peakMib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Records the gaps between the ticks of a 1 ms timer, and the window thread's own processor
// time within each gap: on a loaded machine a gap may be time the thread was not scheduled,
// while its processor time is work it did and the user would feel on an idle machine.
class StallRecorder {
public:
    StallRecorder() {
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 now = clock_.nsecsElapsed();
            const qint64 cpu = threadCpuNs();
            longest_ = std::max(longest_, now - last_);
            longestBusy_ = std::max(longestBusy_, cpu - lastCpu_);
            last_ = now;
            lastCpu_ = cpu;
        });
    }
    void start() {
        clock_.start();
        last_ = 0;
        longest_ = 0;
        lastCpu_ = threadCpuNs();
        longestBusy_ = 0;
        timer_.start(1);
    }
    double longestMs() const { return std::max(0.0, longest_ / 1e6 - 1.0); }
    double longestBusyMs() const { return longestBusy_ / 1e6; }
    double seconds() const { return clock_.nsecsElapsed() / 1e9; }

private:
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
    qint64 lastCpu_ = 0;
    qint64 longestBusy_ = 0;
};

// Notes when a result tab's view is first painted.
class FirstPaint : public QObject {
public:
    bool painted = false;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint && watched->objectName().isEmpty() &&
            qobject_cast<ZoomableView*>(watched) != nullptr)
            painted = true;
        return false;
    }
};

void spin(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < milliseconds)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
}

void BM_LargeResult(benchmark::State& state) {
    const int megapixels = int(state.range(0));
    const int width = int(std::lround(std::sqrt(megapixels * 1e6 * 4 / 3)) / 1000 * 1000);
    const int height = width * 3 / 4;
    QTemporaryDir folder(QDir::temp().filePath(QStringLiteral("skalora-bench-XXXXXX")));
    const QString result = folder.filePath("ergebnis.png");
    writeLargePng(result.toStdString(), width, height);
    const QString data = folder.filePath("Skalora/data");
    std::filesystem::create_directories(data.toStdString());
    QFile(data + "/nnedi3.so").open(QIODevice::WriteOnly);
    QFile tool(data + "/avs2pipemod");
    tool.open(QIODevice::WriteOnly);
    tool.write("#!/bin/sh\nln -s '" + result.toUtf8() +
               "' \"$(dirname \"$1\")/temp_000000.png\"\n");
    tool.close();
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QString source = folder.filePath("quelle.png");
    std::vector<std::uint8_t> small(std::size_t(width / 16) * (height / 16) * 4, 128);
    skalora::imageio::writePng(source.toStdString(), width / 16, height / 16, small.data(),
                               (width / 16) * 4);

    TForm1 form(std::make_unique<skalora::bench::FixedDialogs>(source));
    auto& dialogs = static_cast<skalora::bench::FixedDialogs&>(form.dialogs());
    form.setProgramDir(folder.filePath("Skalora").toStdString());
    form.resize(1280, 900);
    form.show();
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    while (form.isLoadingSource())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    form.LabeledEdit2->setText(QString::number(width));
    spin(300);

    FirstPaint firstPaint;
    qApp->installEventFilter(&firstPaint);
    StallRecorder recorder;
    double tabSeconds = 0, readStall = 0, panStall = 0, readBusy = 0, panBusy = 0, peak = 0;
    for (auto _ : state) {
        resetPeak();
        recorder.start();
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        while (!firstPaint.painted && (form.isCalculating() || form.PageControl1->count() < 2))
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            5);
        while (!firstPaint.painted)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            5);
        tabSeconds = recorder.seconds();
        spin(200);
        readStall = recorder.longestMs();
        readBusy = recorder.longestBusyMs();
        if (!dialogs.messages.isEmpty() || form.PageControl1->count() != 2) {
            state.SkipWithError(dialogs.messages.join(' ').toStdString().c_str());
            break;
        }

        auto* view = form.PageControl1->widget(1)->findChild<ZoomableView*>();
        recorder.start();
        view->zoom()->showActualSize(view->pictureSize(), view->size());
        spin(500);
        // From the top left corner to the bottom right one, at 60 steps a second.
        view->zoom()->panBy(view->pictureSize(), view->size(), QPointF(1e9, 1e9));
        const int steps = 600;
        const QPointF step(-double(width) / steps, -double(height) / steps);
        for (int i = 0; i < steps; ++i) {
            view->zoom()->panBy(view->pictureSize(), view->size(), step);
            spin(16);
        }
        spin(500);
        panStall = recorder.longestMs();
        panBusy = recorder.longestBusyMs();
        peak = peakMib();
    }
    qApp->removeEventFilter(&firstPaint);
    state.counters["tab_s"] = tabSeconds;
    state.counters["stall_read_ms"] = readStall;
    state.counters["stall_pan_ms"] = panStall;
    state.counters["busy_read_ms"] = readBusy;
    state.counters["busy_pan_ms"] = panBusy;
    state.counters["peak_mib"] = peak;
    state.counters["file_mib"] = double(QFileInfo(result).size()) / (1 << 20);
}

BENCHMARK(BM_LargeResult)
    ->ArgName("megapixels")
    ->Arg(12)
    ->Arg(192)
    ->Arg(768)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace
