// A whole x16 enlargement of a 2000x1500 photograph in the real window with the real toolchain
// of this build, as a person would do it: open the picture, press "x16", refuse a job that the
// memory cannot hold, run it, wait for the tab, look at it at 100 % in every corner and the
// centre, save it, and compare the saved file with the tool's PNG. Meanwhile a thread samples
// the window's memory (and the tool's, a child process) every 100 ms.
//
// Meant for a real display (run it through e2e-large-result.sh, which starts Xvfb); it takes
// about a minute of both cores and some 6 GB for the tool (longer on a loaded machine),
// and some 200 MB of disk.
//   e2e_large_result <work folder> <screenshot folder>
// Exits 0 only when every check passed; prints a summary either way.
#include "LabeledEdit.h"
#include "ResultTabs.h"
#include "TForm1.h"
#include "UserDialogs.h"
#include "ViewZoom.h"
#include "WrappingButton.h"
#include "ZoomControls.h"
#include "ZoomableView.h"
#include "bench/FixedDialogs.h"
#include "skalora/png_rows.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <png.h>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace skalora::ui;
using skalora::bench::FixedDialogs;

const QString refusalMessage =
    QStringLiteral("Berechnung nicht möglich! Evtl. ist die Ziel-Auflösung zu hoch.");

// A field of /proc/<pid>/status in KiB, or -1 when the process or the field is gone.
long statusKib(const std::string& pid, const char* field) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    const std::string prefix = std::string(field) + ':';
    while (std::getline(status, line))
        if (line.rfind(prefix, 0) == 0)
            return std::stol(line.substr(prefix.size()));
    return -1;
}

// Processor time of this whole process (every thread), user and system.
double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

// A process's user and system time in seconds, from /proc/<pid>/stat (0 when it is gone).
double processorSecondsOf(const std::string& pid) {
    std::ifstream statFile("/proc/" + pid + "/stat");
    std::string stat;
    std::getline(statFile, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    // state is field 3; utime and stime are fields 14 and 15.
    for (int number = 3; number <= 15 && fields >> field; ++number)
        if (number >= 14)
            ticks += std::stod(field);
    return ticks / double(::sysconf(_SC_CLK_TCK));
}

// The living (not yet exited) children of this process.
std::vector<std::string> livingChildren() {
    std::vector<std::string> children;
    const std::string self = std::to_string(::getpid());
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream statFile(entry.path() / "stat");
        std::string stat;
        std::getline(statFile, stat);
        // pid (comm) state ppid ...; the command may hold spaces, so read after its ')'.
        const auto close = stat.rfind(')');
        if (close == std::string::npos || close + 4 >= stat.size())
            continue;
        const char state = stat[close + 2];
        const std::string ppid = stat.substr(close + 4, stat.find(' ', close + 4) - close - 4);
        if (ppid == self && state != 'Z')
            children.push_back(name);
    }
    return children;
}

// Samples the window's resident memory, and the tool's, every 100 ms on a thread of its own,
// so that a stalled event loop cannot hide a peak.
class MemorySampler {
public:
    MemorySampler() {
        clock_.start();
        thread_ = std::thread([this] { loop(); });
    }
    ~MemorySampler() {
        stop_ = true;
        thread_.join();
    }
    long windowPeakRssKib() const { return windowPeakRss_; }
    long toolPeakKib() const { return toolPeak_; }
    // The tool's processor time as last seen, in seconds.
    double toolCpuSeconds() const { return toolCpu_; }
    // When a tool was last seen running and first seen running, in ms since the start.
    qint64 toolLastSeenMs() const { return toolLastSeen_; }
    qint64 toolFirstSeenMs() const { return toolFirstSeen_; }
    // The window process's processor time when a tool was last seen running.
    double cpuAtToolLastSeen() const { return cpuAtToolLastSeen_; }
    qint64 nowMs() const { return clock_.elapsed(); }
    void forgetTool() {
        toolFirstSeen_ = -1;
        toolLastSeen_ = -1;
        toolPeak_ = 0;
        toolCpu_ = 0;
    }

private:
    void loop() {
        while (!stop_) {
            windowPeakRss_ = std::max(windowPeakRss_.load(), statusKib("self", "VmRSS"));
            for (const std::string& child : livingChildren()) {
                const long peak = statusKib(child, "VmHWM");
                if (peak < 0)
                    continue;
                toolPeak_ = std::max(toolPeak_.load(), peak);
                toolCpu_ = std::max(toolCpu_.load(), processorSecondsOf(child));
                if (toolFirstSeen_ < 0)
                    toolFirstSeen_ = clock_.elapsed();
                toolLastSeen_ = clock_.elapsed();
                cpuAtToolLastSeen_ = processCpuSeconds();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }

    QElapsedTimer clock_;
    std::atomic<bool> stop_{false};
    std::atomic<long> windowPeakRss_{0};
    std::atomic<long> toolPeak_{0};
    std::atomic<qint64> toolFirstSeen_{-1};
    std::atomic<qint64> toolLastSeen_{-1};
    std::atomic<double> cpuAtToolLastSeen_{0};
    std::atomic<double> toolCpu_{0};
    std::thread thread_;
};

// Counts the paints of one view, to tell when it has settled (its tiles all drawn).
class PaintWatch : public QObject {
public:
    QElapsedTimer sinceLastPaint;
    int paints = 0;
    PaintWatch() { sinceLastPaint.start(); }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
            sinceLastPaint.restart();
        }
        return false;
    }
};

// Waits in the event loop until `done`, checking it at least every 10 ms. processEvents()
// blocks until something happens, so the wait costs the window thread no processor time (a
// loop of processEvents with a time limit would poll all the time and take a core from the
// tool).
template <typename Condition> bool spinUntil(Condition done, int timeoutMs) {
    QTimer tick;
    tick.start(10);
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void spin(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    spinUntil([&] { return clock.elapsed() >= milliseconds; }, milliseconds + 1000);
}

// The 2000x1500 source: the middle 4:3 of a photograph, scaled smoothly, saved as a JPEG as a
// camera would.
QString makeSource(const QString& folder) {
    QImage photo(QStringLiteral("/usr/share/backgrounds/mate/nature/Garden.jpg"));
    if (photo.isNull())
        return {};
    const int width = std::min(photo.width(), photo.height() * 4 / 3);
    const int height = width * 3 / 4;
    photo = photo.copy((photo.width() - width) / 2, (photo.height() - height) / 2, width, height)
                .scaled(2000, 1500, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QString file = QDir(folder).filePath(QStringLiteral("Garten.jpg"));
    return photo.save(file, "JPEG", 92) ? file : QString();
}

// Every file in the scratch folders of this program under the base (Qt keeps a runtime folder
// of its own there too, since the run has no XDG_RUNTIME_DIR).
QStringList filesUnder(const QString& base) {
    QStringList files;
    std::error_code error;
    for (const auto& folder : fs::directory_iterator(base.toStdString(), error)) {
        if (!folder.path().filename().string().starts_with("skalora-"))
            continue;
        files << QString::fromStdString(folder.path().string());
        for (const auto& entry : fs::recursive_directory_iterator(folder.path(), error))
            files << QString::fromStdString(entry.path().string());
    }
    return files;
}

QString toolResultUnder(const QString& base) {
    for (const QString& file : filesUnder(base))
        if (file.endsWith(QStringLiteral(".png")))
            return file;
    return {};
}

bool sameBytes(const QString& a, const QString& b) {
    std::ifstream first(a.toStdString(), std::ios::binary);
    std::ifstream second(b.toStdString(), std::ios::binary);
    std::vector<char> bufferA(1 << 20), bufferB(1 << 20);
    while (first && second) {
        first.read(bufferA.data(), std::streamsize(bufferA.size()));
        second.read(bufferB.data(), std::streamsize(bufferB.size()));
        if (first.gcount() != second.gcount() ||
            !std::equal(bufferA.begin(), bufferA.begin() + first.gcount(), bufferB.begin()))
            return false;
    }
    return first.eof() && second.eof();
}

// Decodes the saved file whole with libpng, row by row, and compares the given rows with the
// same rows of the tool's file as the window's own reader decodes them: the saved file is a
// complete PNG of the right size whose pixels are the ones the window shows.
bool rowsAgree(const QString& saved, const QString& tool, int& width, int& height) {
    FILE* in = std::fopen(saved.toStdString().c_str(), "rb");
    if (in == nullptr)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(in);
        return false;
    }
    png_init_io(png, in);
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_read_info(png, info);
    width = int(png_get_image_width(png, info));
    height = int(png_get_image_height(png, info));
    png_set_expand(png);
    png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(png, info);

    auto reader = skalora::imageio::PngRowReader::open(
        std::make_shared<skalora::imageio::PositionedFile>(tool.toStdString()));
    if (!reader || reader->width() != width || reader->height() != height) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(in);
        return false;
    }
    const std::vector<int> compared = {0, 1, height / 3, height / 2, height - 2, height - 1};
    std::vector<std::uint8_t> row(std::size_t(width) * 4), toolRow(row.size());
    bool agree = true;
    for (int y = 0; y < height; ++y) {
        png_read_row(png, row.data(), nullptr);
        if (std::find(compared.begin(), compared.end(), y) == compared.end())
            continue;
        while (reader->nextRow() <= y)
            reader->readRow(toolRow.data());
        agree = agree && row == toolRow;
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(in);
    return agree;
}

class Checks {
public:
    void check(bool passed, const QString& what) {
        std::printf("%s %s\n", passed ? "ok  " : "FAIL", qPrintable(what));
        std::fflush(stdout);
        failed_ = failed_ || !passed;
    }
    bool failed() const { return failed_; }

private:
    bool failed_ = false;
};

QImage screenshot(TForm1& form) {
    QImage shot;
    if (QScreen* screen = form.screen())
        shot = screen->grabWindow(form.winId()).toImage();
    return shot.isNull() ? form.grab().toImage() : shot;
}

// What the window showed at one place: its screenshot, where the view lies in it, and where
// the view drew the picture's top left pixel (at 100 % on a whole view pixel, as the view
// rounds it); then how far the shown pixels were from the file's.
struct ShownPlace {
    QString name;
    QImage shot;
    QPoint viewOrigin;
    QSize viewSize;
    QPoint pictureOrigin;
    int largestDifference = 0;
    long compared = 0;
};

// Compares a few rows of view pixels in each screenshot with the same pixels of the tool's PNG,
// decoded by the window's own reader in one pass from the top: at 100 % every view pixel is a
// picture pixel, so they must be equal. Notes each place's largest difference of a channel;
// false when the file cannot be read so.
bool compareShownPixels(std::vector<ShownPlace>& places, const QString& toolFile) {
    struct Wanted {
        int pictureRow;
        ShownPlace* place;
        int shotRow;
    };
    std::vector<Wanted> wanted;
    for (ShownPlace& place : places) {
        // Rows away from the top, where "Speichern" and "X" lie over the picture.
        for (int viewRow : {place.viewSize.height() / 2, place.viewSize.height() - 20}) {
            const int row = viewRow - place.pictureOrigin.y();
            wanted.push_back({row, &place, place.viewOrigin.y() + viewRow});
        }
    }
    std::sort(wanted.begin(), wanted.end(),
              [](const Wanted& a, const Wanted& b) { return a.pictureRow < b.pictureRow; });
    auto reader = skalora::imageio::PngRowReader::open(
        std::make_shared<skalora::imageio::PositionedFile>(toolFile.toStdString()));
    if (!reader)
        return false;
    std::vector<std::uint8_t> row(std::size_t(reader->width()) * 4);
    for (const Wanted& want : wanted) {
        if (want.pictureRow < 0 || want.pictureRow >= reader->height())
            continue;
        while (reader->nextRow() <= want.pictureRow)
            reader->readRow(row.data());
        ShownPlace& place = *want.place;
        for (int x = 0; x < place.viewSize.width(); ++x) {
            const int pictureX = x - place.pictureOrigin.x();
            if (pictureX < 0 || pictureX >= reader->width())
                continue;
            const QRgb shown = place.shot.pixel(place.viewOrigin.x() + x, want.shotRow);
            const std::uint8_t* pixel = &row[std::size_t(pictureX) * 4];
            place.largestDifference =
                std::max({place.largestDifference, std::abs(qRed(shown) - pixel[0]),
                          std::abs(qGreen(shown) - pixel[1]), std::abs(qBlue(shown) - pixel[2])});
            ++place.compared;
        }
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <work folder> <screenshot folder>\n", argv[0]);
        return 2;
    }
    const QString work = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    const QString shots = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    const QString scratch = QDir(work).filePath(QStringLiteral("scratch"));
    QDir().mkpath(scratch);
    QDir().mkpath(shots);
    // The scratch folders go to a folder of this run's own, so that what is left there is
    // this run's; without a runtime folder the temporary folder is where they go.
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", scratch.toLocal8Bit());

    QApplication app(argc, argv);
    MemorySampler memory;
    Checks checks;
    const QString source = makeSource(work);
    checks.check(!source.isEmpty(), QStringLiteral("source picture made: ") + source);
    if (source.isEmpty())
        return 1;

    auto answers = std::make_unique<FixedDialogs>(source);
    FixedDialogs& dialogs = *answers;
    dialogs.saveFile = QDir(work).filePath(QStringLiteral("gespeichert/Garten_32000x24000.png"));
    QDir().mkpath(QFileInfo(dialogs.saveFile).absolutePath());
    QFile::remove(dialogs.saveFile);
    TForm1 form(std::move(answers));
    form.setProgramDir(SKALORA_PROGRAM_DIR);
    form.resize(1400, 950);
    form.show();
    checks.check(QTest::qWaitForWindowExposed(&form),
                 QStringLiteral("window shown on ") + QGuiApplication::platformName());

    QTest::mouseClick(form.Button1, Qt::LeftButton);
    spinUntil([&] { return !form.isLoadingSource(); }, 60000);
    spin(300);
    QTest::mouseClick(form.Button8, Qt::LeftButton);
    spin(100);
    checks.check(form.LabeledEdit2->text() == QStringLiteral("32000") &&
                     form.LabeledEdit3->text() == QStringLiteral("24000"),
                 QStringLiteral("x16 sets %1 x %2")
                     .arg(form.LabeledEdit2->text(), form.LabeledEdit3->text()));

    // The refusal: with a few megabytes standing in for the memory available the tool refuses
    // the job before it makes a frame.
    qputenv("SKALORA_AVAILABLE_MEMORY", QByteArray::number(4 << 20));
    QElapsedTimer refusalClock;
    refusalClock.start();
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    spinUntil([&] { return !form.isCalculating(); }, 60000);
    const qint64 refusalMs = refusalClock.elapsed();
    spin(300);
    qunsetenv("SKALORA_AVAILABLE_MEMORY");
    checks.check(dialogs.messages.size() == 1 &&
                     dialogs.messages.value(0).startsWith(refusalMessage),
                 QStringLiteral("refused with the job's message in %1 ms: %2")
                     .arg(refusalMs)
                     .arg(dialogs.messages.join(QStringLiteral(" | "))));
    checks.check(form.PageControl1->count() == 1, QStringLiteral("no tab after the refusal"));
    checks.check(filesUnder(scratch).isEmpty(),
                 QStringLiteral("scratch folder empty after the refusal: ") +
                     filesUnder(scratch).join(' '));
    dialogs.messages.clear();
    memory.forgetTool();

    // The real job.
    std::printf("running the x16 job...\n");
    std::fflush(stdout);
    const qint64 jobStart = memory.nowMs();
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    ZoomableView* view = nullptr;
    PaintWatch paints;
    const bool tabShown = spinUntil(
        [&] {
            if (view == nullptr && form.PageControl1->count() == 2) {
                view = form.PageControl1->widget(1)->findChild<ZoomableView*>();
                if (view != nullptr)
                    view->installEventFilter(&paints);
            }
            return (view != nullptr && paints.paints > 0) ||
                   (!form.isCalculating() && form.PageControl1->count() < 2);
        },
        15 * 60 * 1000);
    const qint64 tabAt = memory.nowMs();
    const double readingCpu = processCpuSeconds() - memory.cpuAtToolLastSeen();
    const qint64 toolEnd = memory.toolLastSeenMs();
    checks.check(tabShown && view != nullptr && dialogs.messages.isEmpty(),
                 QStringLiteral("result tab shown; messages: ") +
                     dialogs.messages.join(QStringLiteral(" | ")));
    if (view == nullptr)
        return 1;
    checks.check(view->pictureSize() == QSize(32000, 24000),
                 QStringLiteral("result is %1 x %2")
                     .arg(view->pictureSize().width())
                     .arg(view->pictureSize().height()));
    const QString toolFile = toolResultUnder(scratch);
    checks.check(!toolFile.isEmpty(), QStringLiteral("tool's PNG kept: ") + toolFile);

    // 100 % and a tour of the corners and the centre, each looked at once its tiles are drawn.
    spinUntil([&] { return !form.isCalculating(); }, 10000);
    QTest::mouseClick(form.Zoom1->actualSizeButton(), Qt::LeftButton);
    spin(200);
    checks.check(std::abs(view->scale() - 1.0) < 1e-9,
                 QStringLiteral("scale after \"100 %\": %1").arg(view->scale()));
    const QSize picture = view->pictureSize();
    // Panning as a drag would: a positive step shows more of the top left.
    const double far = 1e9;
    const QPointF toCentre((view->width() - picture.width()) / 2.0,
                           (picture.height() - view->height()) / 2.0);
    struct Place {
        const char* name;
        QPointF delta;
    };
    const Place places[] = {{"oben-links", {far, far}},
                            {"oben-rechts", {-far, 0}},
                            {"unten-rechts", {0, -far}},
                            {"unten-links", {far, 0}},
                            {"mitte", toCentre}};
    qint64 slowestSettleMs = 0;
    std::vector<ShownPlace> shown;
    for (const Place& place : places) {
        view->zoom()->panBy(picture, view->size(), place.delta);
        QElapsedTimer settle;
        settle.start();
        const int paintsBefore = paints.paints;
        spinUntil([&] { return paints.paints > paintsBefore; }, 5000);
        const bool settled =
            spinUntil([&] { return paints.sinceLastPaint.elapsed() >= 700; }, 30000);
        slowestSettleMs = std::max(slowestSettleMs, settle.elapsed() - 700);
        const QString shot =
            QDir(shots).filePath(QStringLiteral("e2e-100pct-%1.png").arg(place.name));
        const QImage image = screenshot(form);
        checks.check(settled && image.save(shot), QStringLiteral("%1 at 100 % drawn in %2 ms: %3")
                                                      .arg(place.name)
                                                      .arg(settle.elapsed() - 700)
                                                      .arg(shot));
        shown.push_back({QString::fromLatin1(place.name), image, view->mapTo(&form, QPoint()),
                         view->size(),
                         view->zoom()->pictureRect(picture, view->size()).topLeft().toPoint()});
    }
    const bool compared = compareShownPixels(shown, toolFile);
    for (const ShownPlace& place : shown)
        checks.check(compared && place.compared > 0 && place.largestDifference == 0,
                     QStringLiteral("%1: shown pixels equal the tool's PNG (%2 compared, largest "
                                    "difference %3)")
                         .arg(place.name)
                         .arg(place.compared)
                         .arg(place.largestDifference));
    QFile::remove(QDir(shots).filePath(QStringLiteral("e2e-100pct.png")));
    QFile::copy(QDir(shots).filePath(QStringLiteral("e2e-100pct-mitte.png")),
                QDir(shots).filePath(QStringLiteral("e2e-100pct.png")));

    // "Speichern".
    auto* tabs = form.findChild<ResultTabs*>();
    bool saveEnded = false, saved = false;
    QObject::connect(tabs, &ResultTabs::saveEnded, [&](bool ok) {
        saveEnded = true;
        saved = ok;
    });
    QElapsedTimer saveClock;
    saveClock.start();
    QTest::mouseClick(form.Button4, Qt::LeftButton);
    spinUntil([&] { return saveEnded; }, 10 * 60 * 1000);
    const qint64 saveMs = saveClock.elapsed();
    checks.check(saved && dialogs.messages.isEmpty(),
                 QStringLiteral("saved in %1 ms; messages: %2")
                     .arg(saveMs)
                     .arg(dialogs.messages.join(QStringLiteral(" | "))));
    const bool identical = sameBytes(dialogs.saveFile, toolFile);
    checks.check(identical, QStringLiteral("saved file identical to the tool's PNG (%1 bytes)")
                                .arg(QFileInfo(dialogs.saveFile).size()));
    int width = 0, height = 0;
    const bool rows = rowsAgree(dialogs.saveFile, toolFile, width, height);
    checks.check(rows && width == 32000 && height == 24000,
                 QStringLiteral("saved file decodes whole as %1 x %2, sample rows agree")
                     .arg(width)
                     .arg(height));

    // Closing the tab takes the tool's file with it.
    QTest::mouseClick(form.Button3, Qt::LeftButton);
    const bool cleaned = spinUntil([&] { return filesUnder(scratch).isEmpty(); }, 30000);
    checks.check(cleaned && form.PageControl1->count() == 1,
                 QStringLiteral("tab closed, scratch folder empty"));

    const long windowHwm = statusKib("self", "VmHWM");
    const double gib = 1024.0 * 1024.0;
    checks.check(windowHwm < 1024 * 1024 && memory.windowPeakRssKib() < 1024 * 1024,
                 QStringLiteral("window peak under 1 GiB"));
    std::printf("\nsummary (%s platform)\n", qPrintable(QGuiApplication::platformName()));
    std::printf("  refusal:            %lld ms from the click to the job's end\n",
                (long long)refusalMs);
    std::printf("  job (click -> tool end): %.1f s\n", (toolEnd - jobStart) / 1000.0);
    std::printf("  tool end -> tab painted: %.2f s (+-0.1 s sampling), window process CPU "
                "meanwhile %.2f s\n",
                (tabAt - toolEnd) / 1000.0, readingCpu);
    std::printf("  slowest 100 %% place drawn: %lld ms\n", (long long)slowestSettleMs);
    std::printf("  save:               %.2f s\n", saveMs / 1000.0);
    std::printf("  window peak:        VmHWM %.3f GiB, sampled VmRSS max %.3f GiB\n",
                windowHwm / gib, memory.windowPeakRssKib() / gib);
    std::printf("  tool:               VmHWM %.2f GiB, %.1f s user+sys (sampled every 100 ms)\n",
                memory.toolPeakKib() / gib, memory.toolCpuSeconds());
    std::printf("  identical:          %s\n", identical ? "yes" : "no");
    std::printf("  result:             %s\n", checks.failed() ? "FAILED" : "all checks passed");
    return checks.failed() ? 1 : 0;
}
