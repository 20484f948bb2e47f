// Batch throughput of skalora-cli as a user sees it: the whole process enlarging 20 pictures of
// 640 x 480 by 2, one at a time (-j 1) and two at a time (-j 2). Wall time is what counts for
// a batch; the tools' processor time is given beside it, since the machine may be shared.
#include "skalora/imageio.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <cmath>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int pictureCount = 20;
constexpr int pictureWidth = 640;
constexpr int pictureHeight = 480;

// A picture with edges and texture at several scales, so that nnedi3's predictor has the kind
// of work a photograph gives it rather than a flat gradient's.
void writeTexturedPicture(const QString& path, int seed) {
    std::vector<std::uint8_t> rgba(std::size_t(pictureWidth) * pictureHeight * 4);
    std::uint32_t noise = 2463534242u + std::uint32_t(seed);
    for (int y = 0; y < pictureHeight; ++y)
        for (int x = 0; x < pictureWidth; ++x) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            const double wave = std::sin(x * 0.05 + seed) * std::cos(y * 0.031) * 80.0;
            const double ring = std::sin(std::hypot(x - 320.0, y - 240.0) * 0.2) * 40.0;
            const int base = int(128 + wave + ring) + int(noise % 24) - 12;
            std::uint8_t* pixel = &rgba[(std::size_t(y) * pictureWidth + std::size_t(x)) * 4];
            pixel[0] = std::uint8_t(std::clamp(base, 0, 255));
            pixel[1] = std::uint8_t(std::clamp(base + (x & 32 ? 40 : -40), 0, 255));
            pixel[2] = std::uint8_t(std::clamp(255 - base, 0, 255));
            pixel[3] = 255;
        }
    skalora::imageio::writePng(path.toStdString(), pictureWidth, pictureHeight, rgba.data(),
                               pictureWidth * 4);
}

double childProcessorSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_CliBatch(benchmark::State& state) {
    const int jobs = int(state.range(0));
    QTemporaryDir work;
    const QString input = work.filePath(QStringLiteral("in"));
    QDir().mkpath(input);
    for (int i = 0; i < pictureCount; ++i)
        writeTexturedPicture(
            QStringLiteral("%1/picture%2.png").arg(input).arg(i, 2, 10, QLatin1Char('0')), i);

    double processorSeconds = 0.0;
    for (auto _ : state) {
        const double before = childProcessorSeconds();
        QProcess cli;
        cli.start(QStringLiteral(SKALORA_CLI_EXECUTABLE),
                  {QStringLiteral("-q"), QStringLiteral("--overwrite"), QStringLiteral("-j"),
                   QString::number(jobs), QStringLiteral("-s"), QStringLiteral("2"),
                   QStringLiteral("-o"), work.filePath(QStringLiteral("out")), input});
        if (!cli.waitForFinished(-1) || cli.exitCode() != 0) {
            state.SkipWithError(cli.readAllStandardError().constData());
            return;
        }
        processorSeconds += childProcessorSeconds() - before;
    }
    state.counters["pictures_per_s"] = benchmark::Counter(
        double(pictureCount) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["cpu_s_per_batch"] = processorSeconds / double(state.iterations());
}
BENCHMARK(BM_CliBatch)->Arg(1)->Arg(2)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
