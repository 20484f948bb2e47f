// The whole road through the toolchain of this build: load a picture with transparency,
// calculate, save, and read the saved PNG back; and a job too large for the memory, refused.
#include "AnsweringDialogs.h"
#include "LabeledEdit.h"
#include "TForm1.h"
#include "WrappingButton.h"
#include "skalora/imageio.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <utility>

using namespace skalora::ui;
namespace fs = std::filesystem;

// The program folder and the source picture are made once, in initTestCase, and shared by the
// tests, while each test builds its own window and dialogs. The source therefore must not be
// changed by a test.
class UiJobToolchainTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void enlargesAndSavesWithAlphaKept_data();
    void enlargesAndSavesWithAlphaKept();
    void refusesAJobTooLargeForTheMemory();

private:
    QTemporaryDir folder;
    QString programDir;
    QString source;
};

void UiJobToolchainTest::initTestCase() {
    const fs::path buildData = qEnvironmentVariable("SKALORA_DATA_DIR").toStdString();
    // Skipping in initTestCase skips all the tests of this class, so a build without the weights
    // does not count as failed.
    if (!fs::exists(buildData / "skalora-nnedi3.weights"))
        QSKIP("the trained nnedi3 weights are not part of this build");
    // A program folder of the test's own, so that its scratch files meet no other test's.
    programDir = folder.filePath("Skalora");
    const fs::path data = programDir.toStdString() + "/data";
    fs::create_directories(data);
    // The toolchain is linked instead of copied, while the data folder itself is the test's own.
    // Entries starting with "temp" are left out: a linked temp_000000.png or temp.avs would make
    // the closing checks for leftovers fail.
    for (const auto& entry : fs::directory_iterator(buildData)) {
        if (!entry.path().filename().string().starts_with("temp"))
            fs::create_symlink(entry.path(), data / entry.path().filename());
    }

    // Opaque gradient with a transparent 8x8 corner at the top left.
    const int width = 24, height = 16;
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Four bytes per pixel, row after row: x = 2, y = 1 starts at byte (1 * 24 + 2) * 4 =
            // 104. The largest colour values are 23 * 10 = 230 and 15 * 15 = 225, so neither wraps
            // in a byte.
            std::uint8_t* pixel = &rgba[(std::size_t(y) * width + x) * 4];
            pixel[0] = std::uint8_t(x * 10);
            pixel[1] = std::uint8_t(y * 15);
            pixel[2] = 128;
            pixel[3] = (x < 8 && y < 8) ? 0 : 255;
        }
    }
    // The spaces in the name take the path through every place where it is handed on to the tools.
    source = folder.filePath("quelle mit Leerzeichen.png");
    skalora::imageio::writePng(source.toStdString(), width, height, rgba.data(), width * 4);
}

void UiJobToolchainTest::enlargesAndSavesWithAlphaKept_data() {
    QTest::addColumn<int>("noise");
    QTest::addColumn<int>("sharpen");
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");
    QTest::newRow("plain x2") << 0 << 0 << "48"
                              << "32";
    QTest::newRow("noise and sharpening") << 3 << 5 << "48"
                                          << "32";
    QTest::newRow("odd width x4 with noise") << 2 << 0 << "97"
                                             << "64";
}

void UiJobToolchainTest::enlargesAndSavesWithAlphaKept() {
    QFETCH(int, noise);
    QFETCH(int, sharpen);
    QFETCH(QString, width);
    QFETCH(QString, height);

    auto answering = std::make_unique<AnsweringDialogs>();
    AnsweringDialogs& dialogs = *answering;
    TForm1 form(std::move(answering));
    form.setProgramDir(programDir.toStdString());
    dialogs.sourcePictureAnswers << source;
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    form.CheckBox1->setChecked(false);
    form.LabeledEdit2->setText(width);
    form.LabeledEdit3->setText(height);
    form.ComboBox2->setCurrentIndex(noise);
    form.ComboBox3->setCurrentIndex(sharpen);

    QTest::mouseClick(form.Button2, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form.isCalculating(), 30000);
    QCOMPARE(dialogs.plainMessages, QStringList());
    QCOMPARE(dialogs.errorReports, QStringList());
    QCOMPARE(form.PageControl1->count(), 2);

    const QString saved = folder.filePath("ergebnis.png");
    dialogs.saveFileAnswers << saved;
    QTest::mouseClick(form.Button4, Qt::LeftButton);
    const auto result = skalora::imageio::readPicture(saved.toStdString());
    // Noise reduction needs an even width, so an odd one comes out one narrower.
    const int expectedWidth = noise > 0 ? width.toInt() / 2 * 2 : width.toInt();
    // In the row with width 97 and noise 2 this expects 97 / 2 * 2 = 96; without noise reduction
    // the width stays as typed.
    QCOMPARE(result.width, expectedWidth);
    QCOMPARE(result.height, height.toInt());
    // Rows are counted with the result's own width, because the requested 97 would shift every row
    // of a 96 pixel wide picture.
    const auto alphaAt = [&](int x, int y) {
        return int(result.rgba[(std::size_t(y) * result.width + x) * 4 + 3]);
    };
    // Both points lie well inside their areas: at x2 the transparent corner covers about 16x16
    // pixels. The margin of 8 at either end allows for small deviations from 0 and 255 through
    // scaling.
    QVERIFY2(alphaAt(1, 1) <= 8, qPrintable(QString::number(alphaAt(1, 1))));
    QVERIFY2(alphaAt(result.width - 2, result.height - 2) >= 247,
             qPrintable(QString::number(alphaAt(result.width - 2, result.height - 2))));
    QVERIFY(!QFile::exists(programDir + "/data/temp_000000.png"));
    QVERIFY(!QFile::exists(programDir + "/data/temp.avs"));
}

void UiJobToolchainTest::refusesAJobTooLargeForTheMemory() {
    // The scratch folders go to a folder of this test's own, to see that none is left behind.
    QTemporaryDir scratch;
    const QByteArray runtimeFolder = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray temporaryFolder = qgetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", scratch.path().toLocal8Bit());
    // 64 KiB stand in for the memory available: no set of frames of a x16 enlargement fits.
    qputenv("SKALORA_AVAILABLE_MEMORY", "65536");
    // A failed check returns from the test early, and the guard restores the environment then too.
    // It is declared before the form, so it runs after the form is destroyed. A variable that was
    // empty before is unset, since qgetenv gives an empty value for an unset one.
    const auto restore = qScopeGuard([&] {
        qunsetenv("SKALORA_AVAILABLE_MEMORY");
        for (const auto& [name, value] :
             {std::pair{"TMPDIR", temporaryFolder}, std::pair{"XDG_RUNTIME_DIR", runtimeFolder}}) {
            if (value.isEmpty())
                qunsetenv(name);
            else
                qputenv(name, value);
        }
    });

    auto answering = std::make_unique<AnsweringDialogs>();
    AnsweringDialogs& dialogs = *answering;
    TForm1 form(std::move(answering));
    form.setProgramDir(programDir.toStdString());
    dialogs.sourcePictureAnswers << source;
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    QTest::mouseClick(form.Button8, Qt::LeftButton);
    // Makes sure the large job is really set: 24 * 16 = 384 wide and 16 * 16 = 256 high. At one
    // byte per pixel a single plane already takes 98304 bytes, more than the 65536 allowed.
    QCOMPARE(form.LabeledEdit2->text(), QStringLiteral("384"));

    QTest::mouseClick(form.Button2, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!form.isCalculating(), 30000);
    QCOMPARE(dialogs.plainMessages,
             QStringList{"Berechnung nicht möglich! Evtl. ist die Ziel-Auflösung zu hoch."});
    QCOMPARE(dialogs.errorReports, QStringList());
    QCOMPARE(form.PageControl1->count(), 1);
    QVERIFY(form.Button2->isEnabled());
    // Hidden entries are listed as well, so a leftover whose name starts with a dot would also be
    // found.
    QCOMPARE(QDir(scratch.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList());
}

QTEST_MAIN(UiJobToolchainTest)
#include "test_ui_job_toolchain.moc"
