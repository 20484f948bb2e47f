// The source picture read off the window's thread: the window answers and shows the busy
// pointer meanwhile, the picture, its label, the size fields and the panel appear together,
// failures give the reports of a read on the window's thread, a later load replaces one still
// reading, and the picture just loaded comes to the front.
#include "AnsweringDialogs.h"
#include "LabeledEdit.h"
#include "SourceLoading.h"
#include "TForm1.h"
#include "ZoomableView.h"
#include "skalora/imageio.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <sys/stat.h>

using namespace skalora::ui;

namespace {

// A picture with some texture, so that it takes its decoder a while.
QString writePicture(const QString& file, int width, int height) {
    // The cast comes first so that the whole product is worked out in std::size_t rather than int;
    // 3000 x 2000 gives 24,000,000 bytes.
    std::vector<std::uint8_t> rgba(std::size_t(width) * height * 4);
    // Each byte takes bits 24 to 31 of its index times the constant: indices 0, 1 and 2 give 0,
    // 158 and 60. The noise hardly compresses, so a big picture also makes a big file, and the
    // bytes are the same on each run.
    for (std::size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = std::uint8_t((i * 2654435761u) >> 24);
    skalora::imageio::writePng(file.toStdString(), width, height, rgba.data(), width * 4);
    return file;
}

// What the window shows of its source, as one value to compare.
struct Shown {
    QString path;
    QSize picture;
    QString label;
    QString width;
    bool panel = false;
    // The defaulted comparison takes in every member, so a member added here is compared without
    // further code. shownBy() and the expected value in windowAnswersWhileAPictureIsRead() fill
    // the members by position, so both must follow the order of declaration.
    bool operator==(const Shown&) const = default;
};

Shown shownBy(const TForm1& form) {
    return {form.LabeledEdit1->text(), form.Image1->pictureSize(), form.Label1->text(),
            form.LabeledEdit2->text(), form.Panel2->isVisible()};
}

} // namespace

// Every test row gets a fresh window from init() and loses it in cleanup(), while the folder and
// the big picture last for the whole run. A _data function runs before init() is called for its
// rows, so it must not use form or dialogs.
class SourceLoadingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void readsAtOnceOnlyWhatIsQuick_data();
    void readsAtOnceOnlyWhatIsQuick();
    void windowAnswersWhileAPictureIsRead();
    void failuresReportAsAReadOnTheWindowsThread_data();
    void failuresReportAsAReadOnTheWindowsThread();
    void laterLoadReplacesOneStillReading_data();
    void laterLoadReplacesOneStillReading();
    void loadedPictureComesToTheFront();
    void openDialogStartsInTheShownPicturesFolder();

private:
    // The answer has to be queued before the click, because the click itself asks the dialogs for
    // a file. On return a quick file has been dealt with, while a slow one is still being read and
    // isLoadingSource() is true.
    void load(const QString& file) {
        dialogs->sourcePictureAnswers << file;
        QTest::mouseClick(form->Button1, Qt::LeftButton);
    }
    // Waits until no read is left, superseded ones included.
    void waitForEveryRead() {
        // A read's thread is a child of the SourceLoading object, so an empty list means that no
        // read is left. The macro runs the event loop while it waits; when it fails it leaves only
        // this helper, not the calling test.
        auto* loading = form->findChild<SourceLoading*>();
        QTRY_VERIFY(loading->findChildren<QThread*>().isEmpty());
    }

    QTemporaryDir folder;
    QString big;
    // Borrowed: the form owns the dialogs, so this pointer is valid only from init() to cleanup().
    AnsweringDialogs* dialogs = nullptr;
    std::unique_ptr<TForm1> form;
};

void SourceLoadingTest::initTestCase() {
    QVERIFY(folder.isValid());
    // Written once for all tests, as making it is slow. Tests only read it.
    big = writePicture(folder.filePath("gross.png"), 3000, 2000);
}

void SourceLoadingTest::init() {
    auto answering = std::make_unique<AnsweringDialogs>();
    // The plain pointer is taken before the move, after which answering is empty.
    dialogs = answering.get();
    form = std::make_unique<TForm1>(std::move(answering));
    form->show();
}

void SourceLoadingTest::cleanup() {
    // Destroys the window and the dialogs it owns here, so that a read or a changed limit of one
    // row cannot reach into the next.
    form.reset();
}

void SourceLoadingTest::readsAtOnceOnlyWhatIsQuick_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("atOnce");

    QTest::newRow("small picture") << writePicture(folder.filePath("klein.png"), 64, 48) << true;
    QTest::newRow("big file") << big << false;
    // Few bytes, but a picture far too big to decode in a blink.
    {
        // The opposite of the noise: 48,000,000 equal bytes, which compress to very little. The
        // check on the file's size below keeps this row about a small file, whatever the encoder
        // does.
        std::vector<std::uint8_t> grey(std::size_t(4000) * 3000 * 4, 128);
        const QString file = folder.filePath("grau.png");
        skalora::imageio::writePng(file.toStdString(), 4000, 3000, grey.data(), 4000 * 4);
        QVERIFY(QFileInfo(file).size() < (qint64{1} << 20));
        QTest::newRow("small file of a big picture") << file << false;
    }
    const QString fifo = folder.filePath("rohr.png");
    // mkfifo() fails on a name that exists, so a leftover is removed first.
    QFile::remove(fifo);
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QTest::newRow("FIFO, refused at once") << fifo << true;
    QTest::newRow("missing file") << folder.filePath("fehlt.png") << true;
    QFile damaged(folder.filePath("kaputt.png"));
    QVERIFY(damaged.open(QIODevice::WriteOnly));
    damaged.write("kein Bild");
    damaged.close();
    QTest::newRow("damaged small file") << damaged.fileName() << true;
    // Drawn by a program of its own, which may take its time limit on a few bytes.
    QFile metafile(folder.filePath("Zeichnung.EMF"));
    QVERIFY(metafile.open(QIODevice::WriteOnly));
    // The bytes are all alike and tell nothing of a format, so the answer has to come from the
    // name, here with its extension in capitals.
    metafile.write(QByteArray(200, '\x01'));
    metafile.close();
    QTest::newRow("small EMF file") << metafile.fileName() << false;
}

void SourceLoadingTest::readsAtOnceOnlyWhatIsQuick() {
    QFETCH(QString, file);
    QFETCH(bool, atOnce);
    // Asks the deciding function directly with the default limits; no picture is loaded into the
    // window.
    QCOMPARE(readsAtOnce(file, ReadAtOnceLimits{}), atOnce);
}

void SourceLoadingTest::windowAnswersWhileAPictureIsRead() {
    const Shown before = shownBy(*form);
    QList<Shown> seen;
    int ticksWhileReading = 0;
    QTimer tick;
    // The timer lives on the window's thread, so it ticks only while that thread runs its event
    // loop. A read that blocked the window would leave ticksWhileReading at 0.
    connect(&tick, &QTimer::timeout, this, [&] {
        if (form->isLoadingSource())
            ++ticksWhileReading;
        seen << shownBy(*form);
    });
    tick.start(1);
    load(big);
    // The click has returned with the read still going on, and the window must show nothing of the
    // new picture yet.
    QVERIFY(form->isLoadingSource());
    QCOMPARE(form->cursor().shape(), Qt::BusyCursor);
    QCOMPARE(shownBy(*form), before);
    QTRY_VERIFY_WITH_TIMEOUT(!form->isLoadingSource(), 20000);
    tick.stop();

    const Shown after{big, QSize(3000, 2000),
                      QStringLiteral("Auflösung (Original): 3000 x 2000 Pixel"), "3000", true};
    QCOMPARE(shownBy(*form), after);
    QCOMPARE(form->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(ticksWhileReading > 0);
    // Every moment showed the old state or the new one whole, never a mix.
    for (const Shown& moment : seen)
        QVERIFY(moment == before || moment == after);
    QCOMPARE(dialogs->errorReports, QStringList());
}

void SourceLoadingTest::failuresReportAsAReadOnTheWindowsThread_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");

    const QByteArray garbage("Dies ist kein Bild, nur ein wenig Text.");
    QTest::newRow("damaged JPEG") << "kaputt.jpg" << garbage;
    QTest::newRow("damaged PNG") << "kaputt.png" << garbage;
    QTest::newRow("unknown extension") << "notiz.txt" << garbage;
}

void SourceLoadingTest::failuresReportAsAReadOnTheWindowsThread() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    const QString file = folder.filePath(name);
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    const QString shown = writePicture(folder.filePath("gezeigt.png"), 40, 30);
    load(shown);

    // The reference: the same file read on the window's thread.
    load(file);
    const QStringList reports = dialogs->errorReports;
    const QStringList details = dialogs->errorDetails;
    // Exactly one report is required of the reference. Were the list empty, the wait for equal
    // reports further down would succeed at once and prove nothing.
    QCOMPARE(reports.size(), 1);
    dialogs->errorReports.clear();
    dialogs->errorDetails.clear();

    // No file has a size below zero, so with these limits even this tiny file is read off the
    // window's thread.
    form->setReadAtOnceLimits({-1, -1});
    load(file);
    QVERIFY(form->isLoadingSource());
    QCOMPARE(dialogs->errorReports, QStringList());
    QTRY_COMPARE(dialogs->errorReports, reports);
    QCOMPARE(dialogs->errorDetails, details);
    // The failed load must leave the picture loaded first, 40 x 30, together with its path.
    QCOMPARE(form->LabeledEdit1->text(), shown);
    QCOMPARE(form->Image1->pictureSize(), QSize(40, 30));
    QCOMPARE(form->cursor().shape(), Qt::ArrowCursor);
}

void SourceLoadingTest::laterLoadReplacesOneStillReading_data() {
    QTest::addColumn<bool>("laterReadAtOnce");
    QTest::addColumn<bool>("laterFails");

    QTest::newRow("later read at once") << true << false;
    QTest::newRow("later read off the thread too") << false << false;
    QTest::newRow("later fails: nothing of the first shows") << false << true;
}

void SourceLoadingTest::laterLoadReplacesOneStillReading() {
    QFETCH(bool, laterReadAtOnce);
    QFETCH(bool, laterFails);
    const QString later = laterFails ? folder.filePath("fehlt.png")
                                     : writePicture(folder.filePath("spaeter.png"), 30, 20);
    int pictures = 0;
    // Counts the changes as they happen: a replaced picture that showed for a moment would be
    // missed by looking at the end state alone.
    connect(form->Image1, &ImageView::pictureChanged, this, [&] { ++pictures; });
    load(big);
    QVERIFY(form->isLoadingSource());
    if (!laterReadAtOnce)
        form->setReadAtOnceLimits({-1, -1});
    load(later);
    // The replaced read has to end too before anything is checked, or its late result could still
    // arrive after the checks.
    waitForEveryRead();
    QVERIFY(!form->isLoadingSource());
    QCOMPARE(form->cursor().shape(), Qt::ArrowCursor);
    if (laterFails) {
        QCOMPARE(pictures, 0);
        QCOMPARE(dialogs->errorReports.size(), 1);
        QVERIFY(form->LabeledEdit1->text().isEmpty());
        QVERIFY(form->Panel2->isHidden());
        return;
    }
    QCOMPARE(pictures, 1);
    QCOMPARE(form->LabeledEdit1->text(), later);
    QCOMPARE(form->Image1->pictureSize(), QSize(30, 20));
    QCOMPARE(dialogs->errorReports, QStringList());
}

void SourceLoadingTest::loadedPictureComesToTheFront() {
    load(writePicture(folder.filePath("erstes.png"), 20, 10));
    auto* result = new QWidget;
    form->PageControl1->addTab(result, QStringLiteral("Neu1"));
    form->PageControl1->setCurrentIndex(1);
    QVERIFY(form->Button3->isVisible());

    // A file that cannot be read leaves the result in front.
    load(folder.filePath("fehlt.png"));
    QCOMPARE(form->PageControl1->currentIndex(), 1);
    // Drops the report of the missing file, so that the last check covers the loads in the loop
    // alone.
    dialogs->errorReports.clear();

    // The order matters: the limits set for the second round are not put back, so the round that
    // reads at once has to come first.
    for (bool atOnce : {true, false}) {
        form->PageControl1->setCurrentIndex(1);
        if (!atOnce)
            form->setReadAtOnceLimits({-1, -1});
        load(writePicture(folder.filePath("zweites.png"), 30, 15));
        QTRY_COMPARE(form->PageControl1->currentIndex(), 0);
        QCOMPARE(form->Image1->pictureSize(), QSize(30, 15));
        QVERIFY(form->Button3->isHidden());
        QVERIFY(form->Button4->isHidden());
    }
    QCOMPARE(dialogs->errorReports, QStringList());
}

void SourceLoadingTest::openDialogStartsInTheShownPicturesFolder() {
    QTemporaryDir other;
    const QString inOther = writePicture(other.filePath("anderswo.png"), 12, 12);
    form->Button1->click(); // cancelled: nothing shown yet
    load(inOther);
    // A file that cannot be read leaves the folder of the picture still shown.
    load(folder.filePath("fehlt.png"));
    dialogs->errorReports.clear();
    form->Button1->click();
    // One folder for each time the dialog opened: the cancelled one and the first load begin at
    // home, as no picture is shown yet; the missing file and the last click begin in the folder of
    // anderswo.png.
    const QStringList expected{QDir::homePath(), QDir::homePath(), other.path(), other.path()};
    QCOMPARE(dialogs->sourcePictureFolders, expected);
}

// The class with Q_OBJECT is defined in this source file, so the moc output has to be included
// here, after the class.
QTEST_MAIN(SourceLoadingTest)
#include "test_ui_source_loading.moc"
