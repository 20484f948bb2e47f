// How quickly the window shows a big picture and answers a keystroke in a size field.
// Runs on the offscreen platform, so it needs no display.
#include "ImageView.h"
#include "LabeledEdit.h"
#include "PictureLevels.h"
#include "PictureLoading.h"
#include "ResultTabs.h"
#include "TForm1.h"
#include "UserDialogs.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QTabWidget>
#include <QTest>
#include <benchmark/benchmark.h>

using namespace skalora::ui;

namespace {

QImage bigPicture() {
    QImage image(6000, 4000, QImage::Format_RGBA8888);
    for (int y = 0; y < image.height(); ++y) {
        auto* row = image.scanLine(y);
        for (int x = 0; x < image.width() * 4; ++x)
            row[x] = static_cast<uchar>((x * 7 + y * 3) & 0xff);
    }
    return image;
}

// The first paint after a resize scales the whole picture down to the view.
void BM_ImageViewPaintAfterResize(benchmark::State& state) {
    ImageView view;
    view.setPicture(bigPicture());
    QPixmap target(800, 600);
    int step = 0;
    for (auto _ : state) {
        view.resize(800 - (step++ & 1), 600);
        view.render(&target);
    }
}
BENCHMARK(BM_ImageViewPaintAfterResize)->Unit(benchmark::kMillisecond);

// Later paints at the same size use the scaled copy.
void BM_ImageViewRepaint(benchmark::State& state) {
    ImageView view;
    view.setPicture(bigPicture());
    view.resize(800, 600);
    QPixmap target(800, 600);
    view.render(&target);
    for (auto _ : state)
        view.render(&target);
}
BENCHMARK(BM_ImageViewRepaint)->Unit(benchmark::kMicrosecond);

// Decoding a 24-megapixel PNG into the image the view shows.
void BM_LoadPicture(benchmark::State& state) {
    const QString file = QDir::temp().filePath(QStringLiteral("skalora-bench-6000x4000.png"));
    bigPicture().save(file, "PNG", 10);
    for (auto _ : state)
        benchmark::DoNotOptimize(loadPicture(file));
    QFile::remove(file);
}
BENCHMARK(BM_LoadPicture)->Unit(benchmark::kMillisecond);

// What the window's thread does when a 6000x4000 result arrives: add its tab and paint it once.
// With the reader's levels (arg 1) every halving is made already, as the job's reading thread
// now does; with the bare picture (arg 0) the first paint makes them, as the window did before.
void BM_ResultTabAppears(benchmark::State& state) {
    const bool fromReader = state.range(0) != 0;
    const QImage picture = bigPicture();
    QTabWidget pages;
    pages.addTab(new QWidget, QStringLiteral("Original"));
    pages.resize(800, 600);
    pages.show();
    QtUserDialogs dialogs;
    ResultTabs tabs(pages, dialogs);
    QPixmap target(pages.size());
    for (auto _ : state) {
        state.PauseTiming();
        auto levels = std::make_shared<PictureLevels>(picture);
        if (fromReader)
            levels->makeAllHalvings();
        state.ResumeTiming();
        tabs.addResultTab(std::move(levels));
        pages.render(&target);
        state.PauseTiming();
        tabs.closeFrontResult();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ResultTabAppears)
    ->ArgName("levels_from_reader")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// One keystroke in the width field with the aspect lock on: handler, rounding, other field.
void BM_WidthKeystroke(benchmark::State& state) {
    TForm1 form;
    form.Image1->setPicture(QImage(800, 600, QImage::Format_RGBA8888));
    form.LabeledEdit2->setText(QStringLiteral("1000"));
    for (auto _ : state) {
        QTest::keyClick(form.LabeledEdit2, Qt::Key_Backspace);
        QTest::keyClick(form.LabeledEdit2, Qt::Key_5);
    }
}
BENCHMARK(BM_WidthKeystroke)->Unit(benchmark::kMicrosecond);

} // namespace
