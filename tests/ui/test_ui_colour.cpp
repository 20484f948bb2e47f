// The window's colours: every picture is shown converted from its colour profile to sRGB (the
// source, the results and the tiles of large ones), a picture without a profile as it is; and
// "Speichern" keeps the source's profile in the saved result, whose pixel numbers stay the
// source's. Qt's own colour management is the reference for the conversion.
#include "AnsweringDialogs.h"
#include "DisplayColour.h"
#include "PictureLevels.h"
#include "PictureTiles.h"
#include "ResultReading.h"
#include "ResultTabs.h"
#include "TForm1.h"
#include "ZoomableView.h"
#include "job/ResultFile.h"
#include "job/ScratchFolder.h"
#include "skalora/PictureMetadata.h"
#include "skalora/imageio.h"

#include <QColorSpace>
#include <QFile>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <iterator>

using namespace skalora::ui;
namespace io = skalora::imageio;
namespace job = skalora::job;

Q_DECLARE_METATYPE(QColorSpace)

namespace {

// A wide gamut (Adobe RGB's primaries), under which sRGB shows the same numbers duller.
QColorSpace wideGamut() {
    return QColorSpace(QColorSpace::Primaries::AdobeRgb, 2.2f);
}

QImage colourful(QSize size) {
    QImage picture(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            picture.setPixelColor(
                x, y, QColor(x * 255 / size.width(), 40 + y * 7 % 200, 200 - x % 150, 255));
    return picture;
}

// The picture's numbers under `space`, as Qt converts them to sRGB.
QImage shownByQt(QImage picture, const QColorSpace& space) {
    if (!space.isValid())
        return picture;
    picture.setColorSpace(space);
    picture.convertToColorSpace(QColorSpace::SRgb);
    return picture.convertToFormat(QImage::Format_RGBA8888);
}

bool closeTo(const QImage& a, const QImage& b, int tolerance) {
    if (a.size() != b.size())
        return false;
    const QImage left = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage right = b.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < left.height(); ++y)
        for (int x = 0; x < left.width() * 4; ++x)
            if (std::abs(int(left.constScanLine(y)[x]) - int(right.constScanLine(y)[x])) >
                tolerance)
                return false;
    return true;
}

// A PNG with the profile as Qt's own writer embeds it (iCCP).
void writeTagged(const QString& file, QImage picture, const QColorSpace& space) {
    if (space.isValid())
        picture.setColorSpace(space);
    QVERIFY(picture.save(file, "PNG"));
}

io::PictureColour colourOf(const QColorSpace& space) {
    const QByteArray icc = space.iccProfile();
    return io::PictureColour{{icc.begin(), icc.end()}, {}};
}

std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

class ColourTest : public QObject {
    Q_OBJECT

private slots:
    void sourceIsShownInSrgb_data();
    void sourceIsShownInSrgb();
    void resultsAndTheirTilesAreShownInTheSourcesColours_data();
    void resultsAndTheirTilesAreShownInTheSourcesColours();
    void saveKeepsTheSourcesProfileAndNumbers_data();
    void saveKeepsTheSourcesProfileAndNumbers();
};

void ColourTest::sourceIsShownInSrgb_data() {
    QTest::addColumn<QColorSpace>("space");
    QTest::addColumn<bool>("changes");
    QTest::newRow("wide gamut") << wideGamut() << true;
    QTest::newRow("Display P3") << QColorSpace(QColorSpace::DisplayP3) << true;
    QTest::newRow("sRGB") << QColorSpace(QColorSpace::SRgb) << false;
    QTest::newRow("no profile, taken as sRGB") << QColorSpace() << false;
}

void ColourTest::sourceIsShownInSrgb() {
    QFETCH(QColorSpace, space);
    QFETCH(bool, changes);
    QTemporaryDir folder;
    const QString file = folder.filePath("Foto.png");
    const QImage numbers = colourful(QSize(40, 30));
    writeTagged(file, numbers, space);

    auto dialogs = std::make_unique<AnsweringDialogs>();
    dialogs->sourcePictureAnswers << file;
    TForm1 form(std::move(dialogs));
    form.Button1Click(form.Button1);
    const QImage shown = form.Image1->picture();
    QVERIFY(closeTo(shown, shownByQt(numbers, space), 2));
    QCOMPARE(shown == numbers.convertToFormat(shown.format()), !changes);
}

void ColourTest::resultsAndTheirTilesAreShownInTheSourcesColours_data() {
    QTest::addColumn<bool>("large");
    QTest::newRow("held whole") << false;
    QTest::newRow("held in reduced copies and tiles") << true;
}

void ColourTest::resultsAndTheirTilesAreShownInTheSourcesColours() {
    QFETCH(bool, large);
    QTemporaryDir folder;
    // The tool's PNG holds the source's numbers and no profile.
    const QString file = folder.filePath("temp_000000.png");
    const QImage numbers = colourful(QSize(600, 400));
    QVERIFY(numbers.save(file, "PNG"));
    const QImage expected = shownByQt(numbers, wideGamut());
    if (large)
        setResultPictureBudget({150 * 100 * 4, 64 << 20});
    const auto levels = readResultPicture(file, displayConversion(colourOf(wideGamut())));
    setResultPictureBudget({});
    if (!large) {
        QVERIFY(closeTo(levels->picture(), expected, 2));
        return;
    }
    QVERIFY(levels->picture().isNull());
    PictureTiles& tiles = *levels->tiles();
    const std::vector<QPoint> wanted = {{0, 0}, {2, 1}};
    tiles.request(wanted);
    for (const QPoint index : wanted) {
        QTRY_VERIFY(!tiles.tile(index).isNull());
        QVERIFY(closeTo(tiles.tile(index), expected.copy(tiles.tileRect(index)), 2));
    }
    // The reduced copies too: the halving of the shown colours, give or take rounding.
    const QImage& reduced = levels->levelFor(0.25);
    QVERIFY(closeTo(
        reduced, expected.scaled(reduced.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation),
        8));
}

void ColourTest::saveKeepsTheSourcesProfileAndNumbers_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("inBackground");
    QTest::newRow("PNG") << "Ergebnis.png" << false;
    QTest::newRow("PNG, off the window's thread") << "Ergebnis.png" << true;
    QTest::newRow("JPEG") << "Ergebnis.jpg" << false;
    QTest::newRow("TIFF, off the window's thread") << "Ergebnis.tif" << true;
}

void ColourTest::saveKeepsTheSourcesProfileAndNumbers() {
    QFETCH(QString, name);
    QFETCH(bool, inBackground);
    QTemporaryDir folder;
    const QString source = folder.filePath("Foto.png");
    writeTagged(source, colourful(QSize(8, 6)), wideGamut());
    auto metadata =
        std::make_shared<const io::PictureMetadata>(io::readPictureMetadata(source.toStdString()));
    QVERIFY(!metadata->colour.iccProfile.empty());

    // A finished job's tool file: the numbers as the tool wrote them.
    auto scratch = std::make_shared<job::ScratchFolder>(folder.path().toStdString());
    const QImage numbers = colourful(QSize(16, 12));
    QVERIFY(numbers.save(QString::fromStdString(scratch->resultFile().string()), "PNG"));
    const job::ResultFile toolFile(std::move(scratch));

    QTabWidget pages;
    pages.addTab(new QWidget, QStringLiteral("Original"));
    AnsweringDialogs dialogs;
    ResultTabs tabs(pages, dialogs);
    tabs.setBackgroundCopySize(inBackground ? 0 : qint64{1} << 40);
    ResultSource from;
    from.metadata = metadata;
    tabs.addResultTab(readResultPicture(QString::fromStdString(toolFile.path().string()),
                                        displayConversion(metadata->colour)),
                      from, toolFile);
    const QString target = folder.filePath(name);
    dialogs.saveFileAnswers << target;
    QSignalSpy ended(&tabs, &ResultTabs::saveEnded);
    tabs.saveFrontResult(nullptr);
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(dialogs.errorReports, QStringList());

    const io::PictureMetadata saved = io::readPictureMetadata(target.toStdString());
    QVERIFY(saved.colour.iccProfile == metadata->colour.iccProfile);
    // Qt reads the saved file in the source's colours too.
    QCOMPARE(QImage(target).colorSpace(), wideGamut());
    if (name.endsWith(u".png")) {
        // The numbers are the tool's, not the shown sRGB ones: its picture data, byte for byte.
        const std::string tool = readAll(toolFile.path());
        const std::string written = readAll(target.toStdString());
        const std::size_t idat = tool.find("IDAT") - 4;
        QVERIFY(written.size() > tool.size());
        QVERIFY(written.compare(written.size() - (tool.size() - idat), std::string::npos, tool,
                                idat) == 0);
    }
}

QTEST_MAIN(ColourTest)
#include "test_ui_colour.moc"
