// Results larger than the memory budget (made small here, so the files stay small): read row
// by row into the halvings that fit, never decoded whole; their own pixels come as tiles from
// the file at 100 %; fit, zoom and the comparison with the source work on them as on any
// result; and the window shows one through the whole job.
#include "AnsweringDialogs.h"
#include "ImageView.h"
#include "LabeledEdit.h"
#include "PictureHalving.h"
#include "PictureLevels.h"
#include "PictureLoading.h"
#include "PictureTiles.h"
#include "ResultReading.h"
#include "TForm1.h"
#include "ViewZoom.h"
#include "WrappingButton.h"
#include "ZoomableView.h"
#include "skalora/imageio.h"

#include <QFile>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

using namespace skalora::ui;

namespace {

// A picture whose every pixel differs from its neighbours, so a pixel out of place shows.
QImage patterned(QSize size) {
    QImage image(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            row[4 * x] = uchar(x * 7 + y);
            row[4 * x + 1] = uchar(y * 5 + (x >> 3));
            row[4 * x + 2] = uchar((x ^ y) * 3);
            row[4 * x + 3] = 255;
        }
    }
    return image;
}

void writeAsPng(const QString& file, const QImage& picture) {
    skalora::imageio::writePng(file.toStdString(), picture.width(), picture.height(),
                               picture.constBits(), picture.bytesPerLine());
}

QImage rendered(QWidget& view) {
    QImage drawn(view.size(), QImage::Format_RGB32);
    drawn.fill(Qt::darkGray);
    view.render(&drawn);
    return drawn;
}

QRgb opaque(QRgb pixel) {
    return pixel | 0xff000000u;
}

// A budget that holds 64 KiB whole: 600 x 400 (938 KiB) is held from its second halving
// (150 x 100, 59 KiB) down. Tiles may hold 4 MiB.
constexpr PictureBudget smallBudget{64 * 1024, 4 * 1024 * 1024};
const QSize largeSize(600, 400);

} // namespace

class LargeResultsTest : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void largeResultIsHeldFromTheHalvingsThatFitNeverWhole();
    void smallResultIsHeldWholeWithEveryHalvingMade();
    void tilesHoldTheFilesOwnPixelsAndStayWithinTheirBudget();
    void tilesLeastRecentlyDrawnGoFirst();
    void actualSizeDrawsTheFilesPixelsOnceTheTilesArrive();
    void comparisonAndSourceInPlaceWorkOnLargeResults();
    void windowShowsALargeResultFromTheTool();

private:
    std::unique_ptr<QTemporaryDir> folder;
    QString largeFile;
    QImage large;
};

void LargeResultsTest::init() {
    folder = std::make_unique<QTemporaryDir>();
    large = patterned(largeSize);
    largeFile = folder->filePath("temp_000000.png");
    writeAsPng(largeFile, large);
    setResultPictureBudget(smallBudget);
}

void LargeResultsTest::cleanup() {
    setResultPictureBudget({});
    skalora::imageio::setPictureByteLimit(std::uint64_t(1) << 30);
    folder.reset();
}

void LargeResultsTest::largeResultIsHeldFromTheHalvingsThatFitNeverWhole() {
    // Any whole decode of the picture would now be refused.
    skalora::imageio::setPictureByteLimit(100 * 1024);
    const auto levels = readResultPicture(largeFile);
    skalora::imageio::setPictureByteLimit(std::uint64_t(1) << 30);

    QCOMPARE(levels->size(), largeSize);
    QVERIFY(levels->picture().isNull());
    QVERIFY(levels->tiles());
    // The largest copy held serves every scale above it; below, the halvings as usual.
    QCOMPARE(levels->levelFor(1.0).size(), QSize(150, 100));
    QCOMPARE(levels->levelFor(0.3).size(), QSize(150, 100));
    QCOMPARE(levels->levelFor(0.2).size(), QSize(150, 100));
    QCOMPARE(levels->levelFor(0.1).size(), QSize(75, 50));
    QCOMPARE(levels->levelFor(1e-9).size(), QSize(1, 1));
    QCOMPARE(levels->scaleOf(levels->levelFor(1.0)), 0.25);
    // Made row by row, yet the same as halving the whole picture.
    const QImage expected = halved(halved(large));
    QCOMPARE(levels->levelFor(1.0), expected);
    QCOMPARE(levels->levelFor(0.1), halved(expected));
}

void LargeResultsTest::smallResultIsHeldWholeWithEveryHalvingMade() {
    setResultPictureBudget({});
    const auto levels = readResultPicture(largeFile);
    QVERIFY(!levels->tiles());
    QCOMPARE(levels->picture().convertToFormat(QImage::Format_RGBA8888), large);
    // Odd sides halve like any picture: 37 x 75 -> 18 x 37 -> 9 x 18 -> ... -> 1 x 1.
    const QString odd = folder->filePath("ungerade.png");
    writeAsPng(odd, patterned(QSize(37, 75)));
    const auto oddLevels = readResultPicture(odd);
    QCOMPARE(oddLevels->levelFor(0.3).size(), QSize(18, 37));
    QCOMPARE(oddLevels->levelFor(1e-9).size(), QSize(1, 1));

    // Held reduced, odd sides and a single row give the same halvings as the whole picture.
    for (const QSize size : {QSize(301, 203), QSize(513, 1), QSize(1, 300)}) {
        const QImage picture = patterned(size);
        const QString file = folder->filePath("streamed.png");
        writeAsPng(file, picture);
        setResultPictureBudget({512, smallBudget.tileBytes});
        const auto streamed = readResultPicture(file);
        QVERIFY(streamed->picture().isNull());
        QImage expected = picture;
        while (std::uint64_t(expected.width()) * expected.height() * 4 > 512)
            expected = halved(expected);
        QCOMPARE(streamed->levelFor(1.0), expected);
        QCOMPARE(streamed->levelFor(1e-9).size(), QSize(1, 1));
    }
}

void LargeResultsTest::tilesHoldTheFilesOwnPixelsAndStayWithinTheirBudget() {
    const auto levels = readResultPicture(largeFile);
    PictureTiles& tiles = *levels->tiles();
    QCOMPARE(tiles.tileRect({2, 1}), QRect(512, 256, 88, 144));
    const std::vector<QPoint> wanted = {{2, 1}, {0, 0}, {1, 1}, {1, 0}};
    QSignalSpy ready(&tiles, &PictureTiles::tileReady);
    tiles.request(wanted);
    for (const QPoint index : wanted) {
        QTRY_VERIFY(!tiles.tile(index).isNull());
        QCOMPARE(tiles.tile(index), large.copy(tiles.tileRect(index)));
    }
    QVERIFY(!ready.isEmpty());
}

void LargeResultsTest::tilesLeastRecentlyDrawnGoFirst() {
    // Room for two whole tiles.
    setResultPictureBudget({smallBudget.heldBytes, 2 * 256 * 256 * 4});
    const auto levels = readResultPicture(largeFile);
    PictureTiles& tiles = *levels->tiles();
    tiles.request({{0, 0}, {1, 0}});
    QTRY_VERIFY(!tiles.tile({0, 0}).isNull() && !tiles.tile({1, 0}).isNull());
    tiles.tile({0, 0}); // drawn again: now {1, 0} is the oldest
    tiles.request({{2, 0}});
    QTRY_VERIFY(!tiles.tile({2, 0}).isNull());
    QVERIFY(tiles.tile({1, 0}).isNull());
    QVERIFY(!tiles.tile({0, 0}).isNull());
}

void LargeResultsTest::actualSizeDrawsTheFilesPixelsOnceTheTilesArrive() {
    ZoomableView view;
    view.setLevels(readResultPicture(largeFile));
    view.resize(200, 150);
    // Fitting looks as it does for any picture: drawn from the halvings held.
    QCOMPARE(view.pictureSize(), largeSize);
    QVERIFY(rendered(view).pixel(100, 75) != QColor(Qt::darkGray).rgb());

    view.zoom()->showActualSize(view.pictureSize(), view.size());
    view.zoom()->panBy(view.pictureSize(), view.size(), QPointF(-170, -95));
    const QRectF shown = view.zoom()->pictureRect(view.pictureSize(), view.size());
    const QPoint offset = shown.topLeft().toPoint();
    const auto matchesFile = [&](const QImage& drawn) {
        for (int y = 0; y < drawn.height(); y += 3)
            for (int x = 0; x < drawn.width(); x += 3)
                if (drawn.pixel(x, y) != opaque(large.pixel(QPoint(x, y) - offset)))
                    return false;
        return true;
    };
    // First the enlarged halving, then, as the tiles arrive, the file's own pixels.
    QVERIFY(!matchesFile(rendered(view)));
    QTRY_VERIFY(matchesFile(rendered(view)));
}

void LargeResultsTest::comparisonAndSourceInPlaceWorkOnLargeResults() {
    QImage sourcePicture(QSize(150, 100), QImage::Format_RGBA8888);
    sourcePicture.fill(Qt::red);
    ZoomableView view;
    view.setLevels(readResultPicture(largeFile));
    view.compareWith(std::make_shared<PictureLevels>(sourcePicture));
    view.resize(200, 150);
    view.zoom()->showActualSize(view.pictureSize(), view.size());
    view.zoom()->setComparing(true);
    view.zoom()->setSplit(0.5);
    const QPoint offset =
        view.zoom()->pictureRect(view.pictureSize(), view.size()).topLeft().toPoint();
    const QPoint right(160, 40);
    QTRY_COMPARE(rendered(view).pixel(right), opaque(large.pixel(right - offset)));
    QCOMPARE(rendered(view).pixel(30, 40), QColor(Qt::red).rgb());

    QTest::keyPress(&view, Qt::Key_Space);
    QVERIFY(view.showsSourceInPlace());
    QCOMPARE(rendered(view).pixel(right), QColor(Qt::red).rgb());
    QTest::keyRelease(&view, Qt::Key_Space);
    QCOMPARE(rendered(view).pixel(right), opaque(large.pixel(right - offset)));
}

void LargeResultsTest::windowShowsALargeResultFromTheTool() {
    const QString data = folder->filePath("Skalora/data");
    std::filesystem::create_directories(data.toStdString());
    QFile plugin(data + "/nnedi3.so");
    QVERIFY(plugin.open(QIODevice::WriteOnly));
    QFile tool(data + "/avs2pipemod");
    QVERIFY(tool.open(QIODevice::WriteOnly));
    tool.write("#!/bin/sh\ncp '" + largeFile.toUtf8() +
               "' \"$(dirname \"$1\")/temp_000000.png\"\n");
    tool.close();
    tool.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    auto answering = std::make_unique<AnsweringDialogs>();
    AnsweringDialogs& dialogs = *answering;
    TForm1 form(std::move(answering));
    form.setProgramDir(folder->filePath("Skalora").toStdString());
    form.show();
    const QString source = folder->filePath("quelle.png");
    writeAsPng(source, patterned(QSize(150, 100)));
    dialogs.sourcePictureAnswers << source;
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    form.LabeledEdit2->setText(QStringLiteral("600"));
    QTest::mouseClick(form.Button2, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form.isCalculating(), 10000);

    QCOMPARE(dialogs.errorReports, QStringList());
    QCOMPARE(form.PageControl1->count(), 2);
    QCOMPARE(form.PageControl1->tabToolTip(1),
             QStringLiteral("quelle.png, 600 x 400 Pixel, Anti-Rauschfilter 0, Schärfefilter 0"));
    auto* view = form.PageControl1->widget(1)->findChild<ZoomableView*>();
    QVERIFY(view->picture().isNull());
    QCOMPARE(view->pictureSize(), largeSize);
    QVERIFY(view->canCompare());
    view->zoom()->showActualSize(view->pictureSize(), view->size());
    const QPoint offset =
        view->zoom()->pictureRect(view->pictureSize(), view->size()).topLeft().toPoint();
    const QPoint at(view->width() / 2, view->height() / 2);
    QTRY_COMPARE(rendered(*view).pixel(at), opaque(large.pixel(at - offset)));
}

QTEST_MAIN(LargeResultsTest)
#include "test_ui_large_results.moc"
