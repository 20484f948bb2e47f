// The window's handlers driven as a user drives them: loading pictures (and failing to),
// the coupled size fields, the aspect box, the multiplier buttons, the page control and the
// guard around every handler.
#include "AnsweringDialogs.h"
#include "ImageView.h"
#include "LabeledEdit.h"
#include "TForm1.h"
#include "job/NativeNames.h"

#include <QCheckBox>
#include <QFile>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

using namespace skalora::ui;

// Drives a real TForm1 through clicks and key presses and checks its fields, labels, picture and
// collected error reports. init() builds a new window for every test function and data row, with
// an AnsweringDialogs in place of real dialogs: load() queues a file name there, clicks Button1
// and waits until loading is over. Pictures come from picture() and fileWithBytes(), which write
// into one temporary directory shared by the whole run. A slot with the suffix _data supplies the
// rows for the slot of the same name. Tests that provoke errors must set reportsExpected_, or
// cleanup() fails them.
class HandlersTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cancellingTheDialogChangesNothing();
    void firstLoadFillsFieldsAndShowsPanel();
    void firstLoadWorksWhileTheWindowIsHidden();
    void secondPictureWithAspectBox_data();
    void secondPictureWithAspectBox();

    void typingWidthRecomputesHeightOnEachKey();
    void typingHeightRecomputesWidth();
    void clearingWidthSetsHeightToZero();
    void withoutAspectBoxTypingChangesNothingElse();
    void changeHandlerRunsOncePerRealChange();
    void recheckingRecomputesHeightFromWidth();
    void recheckingCanChangeTypedWidth();
    void halfwayHeightsRoundToEven_data();
    void halfwayHeightsRoundToEven();

    void multipliersWriteProducts_data();
    void multipliersWriteProducts();

    void loadsEveryListedFormat_data();
    void loadsEveryListedFormat();
    void failedLoadReportsAndKeepsShownPicture_data();
    void specialFilesAreRefusedWithoutWaiting_data();
    void specialFilesAreRefusedWithoutWaiting();
    void namesThatAreNotUtf8AreLoadedAndShownWithReplacementCharacters();
    void failedLoadReportsAndKeepsShownPicture();

    void undecodablePictureReportCarriesTheDecodersWords_data();
    void undecodablePictureReportCarriesTheDecodersWords();
    void guardTurnsUnforeseenErrorsIntoReports_data();
    void guardTurnsUnforeseenErrorsIntoReports();
    void resultButtonsFollowTheActivePage();

private:
    // Returns the path of a single-coloured picture of that size. Equal arguments give the same
    // path, so tests also call it to get the text they expect in the path field.
    QString picture(int width, int height, const QString& extension = QStringLiteral("png"));
    QString fileWithBytes(const QString& name, const QByteArray& bytes);
    QByteArray bmpBytes();
    void load(const QString& file);
    void typeInto(LabeledEdit* field, const QString& text);

    // Lives as long as the test object, so files written by one test are still there for the next.
    // Names chosen by different tests share this one directory.
    QTemporaryDir dir_;
    std::unique_ptr<TForm1> form_;
    // Borrowed from form_, which owns the object. It is valid only between init() and the reset in
    // cleanup().
    AnsweringDialogs* dialogs_ = nullptr;
    // Must be set before the first action that may report an error. init() clears it again, so the
    // permission never carries over to the next test or row.
    bool reportsExpected_ = false;
};

// A failure here makes Qt Test skip all the test functions, which could not write their pictures
// without the directory.
void HandlersTest::initTestCase() {
    QVERIFY(dir_.isValid());
}

void HandlersTest::init() {
    auto dialogs = std::make_unique<AnsweringDialogs>();
    // The pointer has to be taken before the move in the next line, which leaves the local
    // unique_ptr empty.
    dialogs_ = dialogs.get();
    form_ = std::make_unique<TForm1>(std::move(dialogs));
    // Child widgets count as visible only while their window is shown, and several tests check
    // isVisible().
    form_->show();
    reportsExpected_ = false;
}

// Runs after each test function and each data row. If the check fails, the macro returns before
// the reset, and the next init() then replaces the old window.
void HandlersTest::cleanup() {
    // No handler may fail where a test does not expect it.
    if (!reportsExpected_)
        QVERIFY2(dialogs_->errorReports.isEmpty(), qPrintable(dialogs_->errorReports.join(u'|')));
    // Destroys the window together with the dialogs it owns, so the reports have to be checked
    // before it.
    form_.reset();
}

QString HandlersTest::picture(int width, int height, const QString& extension) {
    // For example, 640, 480 and "png" give "640x480.png". Size and extension are all that tells
    // two pictures apart.
    const QString file =
        dir_.filePath(QStringLiteral("%1x%2.%3").arg(width).arg(height).arg(extension));
    // Written at the first request only. A test that moves the file away does no harm, because the
    // next call writes it again.
    if (!QFile::exists(file)) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(QColor(90, 140, 190));
        // Qt picks the writer from the file's extension. Without a writer for it, save() returns
        // false and the whole run is aborted.
        if (!image.save(file))
            qFatal("cannot write %s", qPrintable(file));
    }
    return file;
}

// Opening with WriteOnly empties an existing file, so rows and tests may reuse a name such as
// "kaputt.png". An empty array is allowed: zero bytes written equals its size. The file is closed
// on return, before a caller loads it.
QString HandlersTest::fileWithBytes(const QString& name, const QByteArray& bytes) {
    const QString file = dir_.filePath(name);
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(file));
    return file;
}

// Gives the bytes of a valid 4 x 4 BMP, which a test can then store under another extension.
QByteArray HandlersTest::bmpBytes() {
    QFile file(picture(4, 4, QStringLiteral("bmp")));
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qPrintable(file.fileName()));
    return file.readAll();
}

// An EMF file is read off the window's thread; the checks come when it is done.
void HandlersTest::load(const QString& file) {
    // The answer has to be queued before the click, because the click is what makes the window ask
    // for a file. A click with no queued answer stands for a cancelled dialog.
    dialogs_->sourcePictureAnswers << file;
    form_->Button1->click();
    // Checks at once and then keeps processing events until the condition holds or the time limit
    // passes. On failure the macro returns from load() only; the calling test runs on but is
    // already marked as failed.
    QTRY_VERIFY(!form_->isLoadingSource());
}

// Selecting everything first makes the first key replace the old text. The keys arrive one by one,
// so a coupled field is recomputed for each intermediate number as well, unlike with a single
// setText().
void HandlersTest::typeInto(LabeledEdit* field, const QString& text) {
    field->selectAll();
    QTest::keyClicks(field, text);
}

// A macro rather than a function, so that a failing QCOMPARE leaves the test itself and is
// reported at the test's own line. QStringLiteral needs literals, which is why tests with fetched
// columns compare the fields directly.
#define COMPARE_FIELDS(widthText, heightText)                                                      \
    do {                                                                                           \
        QCOMPARE(form_->LabeledEdit2->text(), QStringLiteral(widthText));                          \
        QCOMPARE(form_->LabeledEdit3->text(), QStringLiteral(heightText));                         \
    } while (false)

void HandlersTest::cancellingTheDialogChangesNothing() {
    // Nothing has been queued, so this is a cancelled dialog in a window that has not shown a
    // picture yet.
    form_->Button1->click();
    QVERIFY(form_->LabeledEdit1->text().isEmpty());
    QVERIFY(form_->Image1->picture().isNull());
    QCOMPARE(form_->Label1->text(), QString::fromUtf8("Auflösung (Original): 0x0 Pixel"));
    QVERIFY(form_->Panel2->isHidden());

    load(picture(640, 480));
    // The same cancellation with a picture shown: path, picture and sizes must all stay.
    form_->Button1->click();
    QCOMPARE(form_->LabeledEdit1->text(), picture(640, 480));
    QCOMPARE(form_->Image1->picture().size(), QSize(640, 480));
    COMPARE_FIELDS("640", "480");
}

void HandlersTest::firstLoadFillsFieldsAndShowsPanel() {
    load(picture(640, 480));
    QCOMPARE(form_->LabeledEdit1->text(), picture(640, 480));
    QCOMPARE(form_->Image1->picture().size(), QSize(640, 480));
    QCOMPARE(form_->Label1->text(), QString::fromUtf8("Auflösung (Original): 640 x 480 Pixel"));
    // The label has to be exactly as wide as its text, so it must be resized when the text
    // changes.
    QCOMPARE(form_->Label1->width(),
             form_->Label1->fontMetrics().horizontalAdvance(form_->Label1->text()));
    COMPARE_FIELDS("640", "480");
    QVERIFY(form_->Panel2->isVisible());
    QCOMPARE(form_->PageControl1->geometry(), QRect(217, 65, 800, 600));
    // Shown at its own size, centred on the page.
    const QRect shown = form_->Image1->pictureRect();
    QCOMPARE(shown.size(), QSize(640, 480));
    // Integer division, so an odd remainder puts the picture half a pixel towards the top left.
    QCOMPARE(shown.topLeft(),
             QPoint((form_->Image1->width() - 640) / 2, (form_->Image1->height() - 480) / 2));
}

void HandlersTest::firstLoadWorksWhileTheWindowIsHidden() {
    form_->hide();
    load(picture(800, 600));
    COMPARE_FIELDS("800", "600");
    // isVisible() would be false for every child of a hidden window. isHidden() tells whether the
    // panel itself was hidden, which is what loading has to change.
    QVERIFY(!form_->Panel2->isHidden());
}

void HandlersTest::secondPictureWithAspectBox_data() {
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");

    // The second picture is 600 x 300. The height field keeps 480 from the first one, and the
    // width becomes 480 * 600 / 300 = 960.
    QTest::newRow("checked: width from height") << true << "960"
                                                << "480";
    QTest::newRow("unchecked: both kept") << false << "640"
                                          << "480";
}

void HandlersTest::secondPictureWithAspectBox() {
    QFETCH(bool, checked);
    QFETCH(QString, width);
    QFETCH(QString, height);
    load(picture(640, 480));
    // Set between the two loads, so the first picture fills both fields in either row and only the
    // second load depends on the box.
    form_->CheckBox1->setChecked(checked);
    load(picture(600, 300));
    QCOMPARE(form_->Label1->text(), QString::fromUtf8("Auflösung (Original): 600 x 300 Pixel"));
    QCOMPARE(form_->LabeledEdit2->text(), width);
    QCOMPARE(form_->LabeledEdit3->text(), height);
}

// The ratio is 800 x 600, so the height is the width times 0.75: 1 gives 0.75 and rounds to 1, 10
// gives 7.5 and rounds to the even 8, 100 gives exactly 75.
void HandlersTest::typingWidthRecomputesHeightOnEachKey() {
    load(picture(800, 600));
    // Starts from an empty field, so that each key appends one digit to the number checked in the
    // loop.
    form_->LabeledEdit2->clear();
    const struct {
        char key;
        const char* width;
        const char* height;
    } steps[] = {{'1', "1", "1"}, {'0', "10", "8"}, {'0', "100", "75"}};
    for (const auto& step : steps) {
        QTest::keyClick(form_->LabeledEdit2, step.key);
        QCOMPARE(form_->LabeledEdit2->text(), QString::fromLatin1(step.width));
        QCOMPARE(form_->LabeledEdit3->text(), QString::fromLatin1(step.height));
    }
}

void HandlersTest::typingHeightRecomputesWidth() {
    load(picture(800, 600));
    typeInto(form_->LabeledEdit3, QStringLiteral("75"));
    // 75 * 800 / 600 = 100. The width computed for the first key, 7, is overwritten when the
    // second key arrives.
    COMPARE_FIELDS("100", "75");
}

void HandlersTest::clearingWidthSetsHeightToZero() {
    load(picture(800, 600));
    form_->LabeledEdit2->selectAll();
    QTest::keyClick(form_->LabeledEdit2, Qt::Key_Backspace);
    // An empty width counts as zero for the height, but the width field itself stays empty and is
    // not filled with "0".
    COMPARE_FIELDS("", "0");
}

void HandlersTest::withoutAspectBoxTypingChangesNothingElse() {
    load(picture(800, 600));
    // The box is checked in a new window, so tests of the unlocked state have to clear it first.
    form_->CheckBox1->setChecked(false);
    typeInto(form_->LabeledEdit2, QStringLiteral("123"));
    COMPARE_FIELDS("123", "600");
    typeInto(form_->LabeledEdit3, QStringLiteral("9"));
    COMPARE_FIELDS("123", "9");
}

void HandlersTest::changeHandlerRunsOncePerRealChange() {
    load(picture(800, 600));
    // Both spies are created after the load, so the texts written by loading are not counted.
    QSignalSpy heightChanges(form_->LabeledEdit3, &QLineEdit::textChanged);
    QSignalSpy widthChanges(form_->LabeledEdit2, &QLineEdit::textChanged);

    // Setting the same text from code raises nothing.
    form_->LabeledEdit2->setText(QStringLiteral("800"));
    // QLineEdit emits textChanged only if the text differs, and "800" is already there from the
    // load.
    QCOMPARE(heightChanges.size(), 0);
    QCOMPARE(widthChanges.size(), 0);

    // A new text from code raises the handler once; the height it sets does not come back
    // to the width.
    form_->LabeledEdit2->setText(QStringLiteral("400"));
    QCOMPARE(widthChanges.size(), 1);
    QCOMPARE(heightChanges.size(), 1);
    COMPARE_FIELDS("400", "300");
}

void HandlersTest::recheckingRecomputesHeightFromWidth() {
    load(picture(800, 600));
    form_->CheckBox1->setChecked(false);
    typeInto(form_->LabeledEdit3, QStringLiteral("100"));
    COMPARE_FIELDS("800", "100");
    // A click toggles the box as a user would. The width leads when the lock returns: 800 * 600 /
    // 800 = 600 replaces the typed 100.
    form_->CheckBox1->click();
    QVERIFY(form_->CheckBox1->isChecked());
    COMPARE_FIELDS("800", "600");
}

// Rechecking computes the height from the width and then the width from that rounded height. With
// 800 x 600 this leads back to the same width; the ratio 3 x 2 is chosen because it does not.
void HandlersTest::recheckingCanChangeTypedWidth() {
    load(picture(3, 2));
    form_->CheckBox1->click();
    QVERIFY(!form_->CheckBox1->isChecked());
    typeInto(form_->LabeledEdit2, QStringLiteral("11"));
    COMPARE_FIELDS("11", "2");
    form_->CheckBox1->click();
    // Height Round(7.33) = 7, then width Round(10.5) = 10.
    COMPARE_FIELDS("10", "7");
}

// The picture is 4 x 2, so the height is half the width and every odd width lands on a half.
// Rounding halves upwards would break the "down" rows, and cutting off the fraction would break
// the "up" rows.
void HandlersTest::halfwayHeightsRoundToEven_data() {
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");

    QTest::newRow("2.5 down") << "5"
                              << "2";
    QTest::newRow("3.5 up") << "7"
                            << "4";
    QTest::newRow("6.5 down") << "13"
                              << "6";
    QTest::newRow("7.5 up") << "15"
                            << "8";
    QTest::newRow("0.5 down") << "1"
                              << "0";
}

void HandlersTest::halfwayHeightsRoundToEven() {
    QFETCH(QString, width);
    QFETCH(QString, height);
    load(picture(4, 2));
    typeInto(form_->LabeledEdit2, width);
    // The typed width must survive its own rounding. For 5 the height is 2, which would give a
    // width of 4 if it were computed back.
    QCOMPARE(form_->LabeledEdit2->text(), width);
    QCOMPARE(form_->LabeledEdit3->text(), height);
}

// Expected values are the picture's own size times the factor, for example 7 x 3 times 8 = 56 x
// 24.
void HandlersTest::multipliersWriteProducts_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QString>("width");
    QTest::addColumn<QString>("height");

    QTest::newRow("x2") << QSize(800, 600) << "Button5" << true << "1600"
                        << "1200";
    QTest::newRow("x4") << QSize(800, 600) << "Button6" << true << "3200"
                        << "2400";
    QTest::newRow("x8 odd ratio") << QSize(7, 3) << "Button7" << true << "56"
                                  << "24";
    // The locked and unlocked rows expect the same result: 6400 * 16 = 102400, and 2 * 16 = 32
    // also fits the ratio. A button may write a number this long even though the row name puts it
    // beyond what can be typed.
    QTest::newRow("x16 beyond typing, locked") << QSize(6400, 2) << "Button8" << true << "102400"
                                               << "32";
    QTest::newRow("x16 beyond typing, unlocked") << QSize(6400, 2) << "Button8" << false << "102400"
                                                 << "32";
    QTest::newRow("x16 tall") << QSize(3, 6400) << "Button8" << true << "48"
                              << "102400";
}

void HandlersTest::multipliersWriteProducts() {
    QFETCH(QSize, size);
    QFETCH(QString, button);
    QFETCH(bool, checked);
    QFETCH(QString, width);
    QFETCH(QString, height);
    load(picture(size.width(), size.height()));
    form_->CheckBox1->setChecked(checked);
    // Puts a different width in the field first. The x2 row would give 10 instead of 1600 if the
    // button multiplied the field's content rather than the original size.
    typeInto(form_->LabeledEdit2, QStringLiteral("5"));
    // The button is looked up by object name, so the names in the rows must match the window's
    // exactly.
    form_->findChild<QPushButton*>(button)->click();
    QCOMPARE(form_->LabeledEdit2->text(), width);
    QCOMPARE(form_->LabeledEdit3->text(), height);
}

void HandlersTest::failedLoadReportsAndKeepsShownPicture_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("report");

    // The expected text ends with the parenthesis; the other reports in these rows that do not
    // name an extension end with a full stop.
    QTest::newRow("unknown extension, no full stop after parenthesis")
        << "kaputt.xyz" << QByteArray("irrelevant") << "Unbekannte Bilddateierweiterung (.xyz)";
    QTest::newRow("extension shown as given")
        << "Bild.Raw" << QByteArray("irrelevant") << "Unbekannte Bilddateierweiterung (.Raw)";
    QTest::newRow("no extension") << "ohne" << QByteArray("irrelevant")
                                  << "Unbekannte Bilddateierweiterung (.)";
    // Plain text that has no picture signature at its start. The BMP and GIF rows put the format's
    // signature in front of it, so that those files begin correctly and are damaged only after
    // that.
    const QByteArray garbage("Dies ist kein Bild, nur ein wenig Text.");
    QTest::newRow("damaged BMP") << "kaputt.bmp" << QByteArray("BM" + garbage)
                                 << QString::fromUtf8("Bitmap ist ungültig.");
    QTest::newRow("empty BMP") << "leer.bmp" << QByteArray()
                               << QString::fromUtf8("Bitmap ist ungültig.");
    QTest::newRow("damaged JPEG") << "kaputt.jpg" << garbage << "JPEG-Fehler #53.";
    // The reader is found regardless of upper or lower case, while the "Bild.Raw" row shows that a
    // report repeats the extension as written.
    QTest::newRow("extension in capitals") << "KAPUTT.JPEG" << garbage << "JPEG-Fehler #53.";
    QTest::newRow("damaged PNG") << "kaputt.png" << garbage
                                 << QString::fromUtf8("PNG-Bild ist ungültig oder beschädigt.");
    QTest::newRow("damaged GIF") << "kaputt.gif" << QByteArray("GIF89a" + garbage)
                                 << QString::fromUtf8("GIF-Bild ist ungültig oder beschädigt.");
    QTest::newRow("damaged TIFF") << "kaputt.tif" << garbage
                                  << QString::fromUtf8("Ungültiges Bild.");
    QTest::newRow("damaged ICO") << "kaputt.ico" << garbage
                                 << QString::fromUtf8("Ungültiges Symbol.");
    QTest::newRow("damaged WMF") << "kaputt.wmf" << garbage
                                 << QString::fromUtf8("Metadatei ist ungültig.");
    QTest::newRow("damaged EMF") << "kaputt.emf" << garbage
                                 << QString::fromUtf8("Metadatei ist ungültig.");
    // The bytes are a valid BMP. The load must still fail as a PNG, which it would not if the
    // format were recognised from the content.
    QTest::newRow("reader chosen by extension, not content")
        << "eigentlich-bmp.png" << bmpBytes()
        << QString::fromUtf8("PNG-Bild ist ungültig oder beschädigt.");
}

void HandlersTest::loadsEveryListedFormat_data() {
    QTest::addColumn<QString>("extension");

    for (const char* extension : {"png", "jpg", "jpeg", "bmp", "tif", "tiff", "ico", "gif"})
        QTest::newRow(extension) << QString::fromLatin1(extension);
}

void HandlersTest::loadsEveryListedFormat() {
    QFETCH(QString, extension);
    // Qt writes no GIF, so that one is spelt out: 2 x 1 pixels, two colours.
    static const unsigned char gif[] = {'G', 'I',  'F', '8', '9', 'a', 2,    0,    1,    0, 0x80, 0,
                                        0,   0xff, 0,   0,   0,   0,   0xff, ',',  0,    0, 0,    0,
                                        2,   0,    1,   0,   0,   2,   2,    0x44, 0x0a, 0, ';'};
    // The GIF bytes contain zeros, so their length has to be passed explicitly; a QByteArray made
    // from the pointer alone would end at the first zero.
    const QString file =
        extension == u"gif"
            ? fileWithBytes(QStringLiteral("2x1.gif"),
                            QByteArray(reinterpret_cast<const char*>(gif), sizeof gif))
            : picture(48, 32, extension);
    const QSize expected = extension == u"gif" ? QSize(2, 1) : QSize(48, 32);
    load(file);
    QCOMPARE(form_->LabeledEdit1->text(), file);
    // Only the size is compared, not the colours, so formats that store colours inexactly pass as
    // well.
    QCOMPARE(form_->Image1->picture().size(), expected);
    QCOMPARE(form_->LabeledEdit2->text(), QString::number(expected.width()));
    QCOMPARE(form_->LabeledEdit3->text(), QString::number(expected.height()));
}

void HandlersTest::failedLoadReportsAndKeepsShownPicture() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, report);
    reportsExpected_ = true;
    load(picture(640, 480));
    // Moves the fields away from the picture's own size. With the lock on they become 320 x 240,
    // so a failed load that refilled them with 640 x 480 would be noticed.
    typeInto(form_->LabeledEdit2, QStringLiteral("320"));
    const QString shownLabel = form_->Label1->text();

    load(fileWithBytes(name, bytes));
    // Compares the whole list, so a second report for the same failure would also fail the test.
    QCOMPARE(dialogs_->errorReports, QStringList{report});
    // The path field keeps naming the picture that is shown.
    QCOMPARE(form_->LabeledEdit1->text(), picture(640, 480));
    QCOMPARE(form_->Image1->picture().size(), QSize(640, 480));
    QCOMPARE(form_->Label1->text(), shownLabel);
    COMPARE_FIELDS("320", "240");

    // The window goes on working.
    dialogs_->errorReports.clear();
    load(picture(800, 600));
    QCOMPARE(form_->LabeledEdit1->text(), picture(800, 600));
    // The new picture has the same 4:3 ratio, so the width computed from the kept height is again
    // 240 * 800 / 600 = 320.
    COMPARE_FIELDS("320", "240");
}

void HandlersTest::specialFilesAreRefusedWithoutWaiting_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("kind");
    QTest::newRow("FIFO") << "pipe.png"
                          << "eine benannte Pipe (FIFO)";
    QTest::newRow("link to /dev/zero") << "zero.png" << QString::fromUtf8("ein Gerät");
}

// A FIFO would hold the window until something wrote to it, and /dev/zero never ends: both are
// refused before they are opened.
void HandlersTest::specialFilesAreRefusedWithoutWaiting() {
    QFETCH(QString, name);
    QFETCH(QString, kind);
    reportsExpected_ = true;
    load(picture(64, 48));
    const QString file = dir_.filePath(name);
    // mkfifo and symlink take the name as bytes in the file system's encoding, not as a QString.
    const QByteArray native = QFile::encodeName(file);
    // Both calls fail if the name already exists, so each row needs a name of its own that no
    // other test uses.
    if (name == u"pipe.png")
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    else
        QCOMPARE(::symlink("/dev/zero", native.constData()), 0);

    load(file);
    QCOMPARE(dialogs_->errorReports,
             QStringList{QStringLiteral("„%1“ ist keine gewöhnliche Datei, sondern %2; gelesen "
                                        "werden nur Bilddateien.")
                             .arg(file, kind)});
    // A refusal must leave the picture loaded before it in place, as any other failed load does.
    QCOMPARE(form_->LabeledEdit1->text(), picture(64, 48));
    QCOMPARE(form_->Image1->picture().size(), QSize(64, 48));
}

void HandlersTest::undecodablePictureReportCarriesTheDecodersWords_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("report");
    QTest::addColumn<QString>("details");

    const QByteArray garbage("Dies ist kein Bild, nur ein wenig Text.");
    // 0x44 and 0x69 are "D" and "i", the first two bytes of the garbage text. Changing that text
    // changes the expected details.
    QTest::newRow("damaged JPEG") << "kaputt.jpg" << garbage << "JPEG-Fehler #53."
                                  << "Not a JPEG file: starts with 0x44 0x69";
    QTest::newRow("damaged PNG") << "kaputt.png" << garbage
                                 << QString::fromUtf8("PNG-Bild ist ungültig oder beschädigt.")
                                 << "Not a PNG file";
    // Skalora's own refusal has no decoder's words: the plain report, as before.
    QTest::newRow("unknown extension")
        << "kaputt.xyz" << garbage << "Unbekannte Bilddateierweiterung (.xyz)"
        << "";
}

void HandlersTest::undecodablePictureReportCarriesTheDecodersWords() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, report);
    QFETCH(QString, details);
    reportsExpected_ = true;
    load(fileWithBytes(name, bytes));
    QCOMPARE(dialogs_->errorReports, QStringList{report});
    // No decoder's words means an empty list, not a list holding an empty string.
    QCOMPARE(dialogs_->errorDetails, details.isEmpty() ? QStringList() : QStringList{details});
}

// A launcher hands the window the name's bytes; one that is not UTF-8 is opened all the same,
// and the path field shows U+FFFD for its bytes.
void HandlersTest::namesThatAreNotUtf8AreLoadedAndShownWithReplacementCharacters() {
    // The byte 0xE4 would have to be followed by a continuation byte in UTF-8, and "t" is none, so
    // the name is invalid there. The array is declared before the object that unlinks the file
    // through its pointer and therefore outlives it.
    const QByteArray native = QFile::encodeName(dir_.path()) + "/K\xe4tzchen.png";
    // Moves the shared 48 x 32 picture away; picture() writes it anew if it is asked for again.
    QVERIFY(::rename(QFile::encodeName(picture(48, 32)).constData(), native.constData()) == 0);
    // QTemporaryDir finds no file of that name to remove, as the window used not to.
    const std::unique_ptr<const char, void (*)(const char*)> removed(
        native.constData(), [](const char* file) { ::unlink(file); });
    // Goes past the dialog and load(), so the next line has to do the waiting itself.
    form_->openPictureFile(skalora::job::nameFromNative(native));
    QTRY_COMPARE(form_->Image1->picture().size(), QSize(48, 32));
    QVERIFY2(dialogs_->errorReports.isEmpty(), qPrintable(dialogs_->errorReports.join(u'|')));
    // Only the single invalid byte is replaced; the characters around it stay readable.
    QCOMPARE(form_->LabeledEdit1->text(), dir_.path() + QStringLiteral("/K\uFFFDtzchen.png"));
}

void HandlersTest::guardTurnsUnforeseenErrorsIntoReports_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("report");

    // The exception's text has no full stop at the end, and the report must have one.
    QTest::newRow("error text gets full stop") << 0 << "Datei kann nicht gelesen werden.";
    // bad_alloc is a std::exception too, so the guard has to tell it apart before treating it as
    // an error with a text of its own.
    QTest::newRow("out of memory") << 1 << "Zu wenig Arbeitsspeicher.";
    QTest::newRow("anything else") << 2 << "Unbekannter Fehler.";
}

void HandlersTest::guardTurnsUnforeseenErrorsIntoReports() {
    QFETCH(int, kind);
    QFETCH(QString, report);
    reportsExpected_ = true;
    bool after = false;
    form_->guarded([kind] {
        if (kind == 0)
            throw std::runtime_error("Datei kann nicht gelesen werden");
        if (kind == 1)
            throw std::bad_alloc();
        // An int is not a std::exception, so only a handler for everything can stop it.
        throw 42;
    });
    // Reached only if guarded() returns normally; an exception that got through would skip this
    // line.
    after = true;
    QVERIFY(after);
    QCOMPARE(dialogs_->errorReports, QStringList{report});
    // Errors must arrive as error reports and not also as plain messages.
    QVERIFY(dialogs_->plainMessages.isEmpty());
}

void HandlersTest::resultButtonsFollowTheActivePage() {
    auto* result = new QWidget;
    // The tab widget takes ownership of the page. Adding it does not make it the current one, so
    // the buttons stay hidden.
    form_->PageControl1->addTab(result, QStringLiteral("Neu1"));
    QVERIFY(form_->Button3->isHidden());

    form_->PageControl1->setCurrentIndex(1); // as a click on the tab does
    QVERIFY(form_->Button3->isVisible());
    QVERIFY(form_->Button4->isVisible());

    // Switching the page through setActivePage() does not run the change handler, so the buttons
    // still show the state of the page just left.
    form_->setActivePage(0);
    QVERIFY(form_->Button3->isVisible());
    // Called directly, the handler must bring the buttons in line with the active page, and it
    // must manage with a null argument.
    form_->PageControl1Change(nullptr);
    QVERIFY(form_->Button3->isHidden());
    QVERIFY(form_->Button4->isHidden());
}

// Supplies main() with the application object that widgets need and runs the private slots. The
// class is declared in a source file, so the moc output has to be included below it.
QTEST_MAIN(HandlersTest)
#include "test_ui_handlers.moc"
