// The whole job as a user sees it: from the click on "Berechnung starten" to the shown result
// tab, through the real toolchain of this build, on a 1-megapixel picture.
//
// Runs on the offscreen platform. Uses the picture named by SKALORA_BENCH_PICTURE, or else a
// made-up photo-like one (smooth shading, hard edges, fine texture).
#include "ImageView.h"
#include "LabeledEdit.h"
#include "TForm1.h"
#include "UserDialogs.h"
#include "WrappingButton.h"
#include "bench/FixedDialogs.h"
#include "skalora/imageio.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <random>

namespace {

using namespace skalora::ui;

using skalora::bench::FixedDialogs;

// A given picture is used where it lies and `folder` stays empty. The made-up one is written into
// `folder`, so its path holds only while that directory object lives.
QString benchPicture(const QTemporaryDir& folder) {
    if (const char* given = std::getenv("SKALORA_BENCH_PICTURE"))
        return QString::fromLocal8Bit(given);
    const int width = 1152, height = 864;
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> grain(-6, 6);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const double shade = 0.5 + 0.5 * std::sin(x * 0.01) * std::cos(y * 0.013);
            const bool disc = std::hypot(x - 600.0, y - 400.0) < 220.0;
            // Diagonal bands, one in five, below row 600: at y = 610, x = 0 gives 1220 / 9 = 135,
            // a stripe, while x = 9 gives 136, none. Where disc and stripe meet, the disc wins.
            const bool stripe = ((x + 2 * y) / 9) % 5 == 0 && y > 600;
            std::uint8_t* pixel = &rgba[(std::size_t(y) * width + x) * 4];
            for (int c = 0; c < 3; ++c) {
                // The disc is coloured (220, 160, 100); stripes and shading are grey. With the
                // grain, values stay between 24 and 226.
                const double base = disc ? 220.0 - 60 * c : stripe ? 30.0 : 40.0 + 160.0 * shade;
                pixel[c] = std::uint8_t(std::clamp(base + grain(random), 0.0, 255.0));
            }
            pixel[3] = 255;
        }
    }
    const QString file = folder.filePath("photo.png");
    skalora::imageio::writePng(file.toStdString(), width, height, rgba.data(), width * 4);
    return file;
}

void BM_WholeJob(benchmark::State& state) {
    const int factor = int(state.range(0));
    const int level = int(state.range(1));
    QTemporaryDir folder;
    auto dialogs = std::make_unique<FixedDialogs>(benchPicture(folder));
    // Taken before the move below, since the form then owns the dialogs. It stays usable as long
    // as the form keeps them.
    FixedDialogs& answers = *dialogs;
    TForm1 form(std::move(dialogs));
    form.setProgramDir(SKALORA_PROGRAM_DIR);
    // The dialogs answer with the benchmark picture. This has to come first, because the sizes
    // below are multiplied from what the fields then hold.
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    const int width = form.LabeledEdit2->text().toInt() * factor;
    form.CheckBox1->setChecked(false);
    form.LabeledEdit2->setText(QString::number(width));
    form.LabeledEdit3->setText(QString::number(form.LabeledEdit3->text().toInt() * factor));
    // One level sets both boxes by position, so 5 picks the sixth entry in each.
    form.ComboBox2->setCurrentIndex(level);
    form.ComboBox3->setCurrentIndex(level);

    for (auto _ : state) {
        QTest::mouseClick(form.Button2, Qt::LeftButton);
        // The job advances through events, so they must be processed here; waiting for more of
        // them sleeps between events instead of spinning.
        while (form.isCalculating())
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        // Any collected message counts as failure, including one from opening the picture. The
        // loop must be left after SkipWithError, or the library would go on timing.
        if (!answers.messages.isEmpty()) {
            state.SkipWithError(answers.messages.join(' ').toStdString().c_str());
            break;
        }
        state.PauseTiming();
        form.Button3Click(nullptr); // close the tab again, so memory stays flat
        state.ResumeTiming();
    }
    // Converting the height first makes the product a double, so a huge picture cannot overflow an
    // int. The made-up one gives 0.995.
    state.counters["source_Mpx"] =
        form.Image1->picture().width() * double(form.Image1->picture().height()) / 1e6;
}

// Wall time counts because this thread sleeps while the toolchain works. Two fixed iterations keep
// these long runs bounded.
BENCHMARK(BM_WholeJob)
    ->ArgNames({"factor", "noise_and_sharpen"})
    ->Args({2, 0})
    ->Args({2, 5})
    ->Args({4, 0})
    ->Args({4, 5})
    ->Unit(benchmark::kSecond)
    ->Iterations(2)
    ->UseRealTime();

} // namespace
