// The window's rules that need no window: the integer reader, rounding, the size coupling,
// the fitting rule and the error report's full stop.
#include "FitRule.h"
#include "TargetSize.h"
#include "UserDialogs.h"
#include "WindowFit.h"

#include <QTest>

using namespace skalora::ui;

// Each test function with a _data partner runs once per row of its table; the rows hold the input
// and the expected result, and a row's name appears in a failure. The functions under test are
// called directly and the rows share no state, so they can be added or reordered freely.
class RulesTest : public QObject {
    Q_OBJECT

private slots:
    void readsIntegersLikeTheSizeFields_data();
    void readsIntegersLikeTheSizeFields();
    void roundsHalvesToEven_data();
    void roundsHalvesToEven();
    void aspectRatioIsExtendedPrecisionKeptAsDouble();
    void computesTheOtherField_data();
    void computesTheOtherField();
    void fitsPictureIntoView_data();
    void fitsPictureIntoView();
    void errorReportAddsFullStop_data();
    void errorReportAddsFullStop();
    void windowFitsTheScreensRoom_data();
    void windowFitsTheScreensRoom();
};

void RulesTest::windowFitsTheScreensRoom_data() {
    QTest::addColumn<QSize>("room");
    QTest::addColumn<QSize>("minimum");

    // A 1366 x 768 screen at 100 %, 125 % and 150 % (in the window's own pixels), less a frame.
    QTest::newRow("100 %") << QSize(1366, 740) << QSize(1017, 665);
    // Each dimension is handled on its own: the width 1017 fits into 1093 and stays, while the
    // height 665 is cut to the room's 586.
    QTest::newRow("125 %") << QSize(1093, 586) << QSize(1017, 586);
    // The width is cut to 910, but the height stops at the lower bound of 493 although the room
    // has only 484.
    QTest::newRow("150 %") << QSize(910, 484) << QSize(910, 493);
    // A default QSize is invalid, with -1 for both sides. It must leave the wanted size alone
    // instead of pushing it down to the lower bound.
    QTest::newRow("no screen known") << QSize() << QSize(1017, 665);
    QTest::newRow("tiny screen: never below the smallest") << QSize(640, 400) << QSize(800, 493);
}

void RulesTest::windowFitsTheScreensRoom() {
    QFETCH(QSize, room);
    QFETCH(QSize, minimum);
    // The arguments are the wanted size, the room and the lower bound, in that order; only the
    // room varies.
    QCOMPARE(fittedMinimumSize(QSize(1017, 665), room, QSize(800, 493)), minimum);
}

// Text that can't be read gives 0, the same as a typed zero, so the result alone doesn't tell the
// two apart. Leading blanks are skipped, but a trailing one makes the whole text invalid.
void RulesTest::readsIntegersLikeTheSizeFields_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");

    QTest::newRow("plain") << "640" << 640;
    QTest::newRow("leading zeros") << "000123" << 123;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("only blanks") << "   " << 0;
    QTest::newRow("leading blanks") << "  42" << 42;
    QTest::newRow("trailing blank") << "42 " << 0;
    QTest::newRow("inner blank") << "4 2" << 0;
    QTest::newRow("tab is no blank") << "\t42" << 0;
    QTest::newRow("plus") << "+17" << 17;
    QTest::newRow("minus") << "-17" << -17;
    QTest::newRow("blank after sign") << "- 17" << 0;
    QTest::newRow("sign alone") << "-" << 0;
    QTest::newRow("two signs") << "--1" << 0;
    QTest::newRow("dollar hex") << "$1F" << 31;
    QTest::newRow("x hex") << "x1f" << 31;
    QTest::newRow("X hex") << "X10" << 16;
    QTest::newRow("0x hex") << "0x10" << 16;
    QTest::newRow("0X hex") << "0XfF" << 255;
    // The sign stands before the hex prefix: minus, then $10, which is 16.
    QTest::newRow("negative hex") << "-$10" << -16;
    QTest::newRow("blanks then hex") << " $A" << 10;
    QTest::newRow("prefix alone") << "$" << 0;
    QTest::newRow("0x alone") << "0x" << 0;
    QTest::newRow("hex digit in decimal") << "1A" << 0;
    QTest::newRow("bad hex digit") << "$1G" << 0;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("largest") << "2147483647" << 2147483647;
    // One above the largest int gives 0; it neither wraps round nor stops at the limit.
    QTest::newRow("overflow") << "2147483648" << 0;
    // Written as a subtraction because 2147483648 doesn't fit into an int and the minus would be
    // applied only afterwards.
    QTest::newRow("smallest") << "-2147483648" << int(-2147483647 - 1);
    QTest::newRow("negative overflow") << "-2147483649" << 0;
    // This exceeds even 64 bits, so a reader that only checks the range at the end could already
    // have wrapped.
    QTest::newRow("many digits") << "99999999999999999999" << 0;
    // Hex digits are taken as a 32-bit pattern, so eight F give -1 and $80000000 the smallest int.
    // A decimal number of that size would be an overflow, and a ninth significant hex digit is one
    // too.
    QTest::newRow("hex fills 32 bits") << "$FFFFFFFF" << -1;
    QTest::newRow("hex high bit") << "$80000000" << int(-2147483647 - 1);
    QTest::newRow("hex overflow") << "$100000000" << 0;
    QTest::newRow("decimal point") << "1.5" << 0;
    // Unicode counts these characters as digits, but the reader accepts only the ASCII ones.
    QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0661\u0662") << 0;
}

void RulesTest::readsIntegersLikeTheSizeFields() {
    QFETCH(QString, text);
    QFETCH(int, value);
    QCOMPARE(textToInteger(text), value);
}

// An exact half goes to the even neighbour, so 2.5 gives 2 but 3.5 gives 4, and likewise below
// zero. The rows just beside 7.5 show that only a true half is treated this way.
void RulesTest::roundsHalvesToEven_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<qint64>("rounded");

    QTest::newRow("2.5") << 2.5 << qint64(2);
    QTest::newRow("3.5") << 3.5 << qint64(4);
    QTest::newRow("0.5") << 0.5 << qint64(0);
    QTest::newRow("1.5") << 1.5 << qint64(2);
    QTest::newRow("-2.5") << -2.5 << qint64(-2);
    QTest::newRow("-3.5") << -3.5 << qint64(-4);
    QTest::newRow("below half") << 7.49999 << qint64(7);
    QTest::newRow("above half") << 7.50001 << qint64(8);
    QTest::newRow("7.33") << 7.33 << qint64(7);
    QTest::newRow("integer") << 75.0 << qint64(75);
    // This is 2 to the power of 62, which a double holds exactly; it checks that the result isn't
    // squeezed through 32 bits.
    QTest::newRow("large") << 4611686018427387904.0 << qint64(4611686018427387904);
}

void RulesTest::roundsHalvesToEven() {
    QFETCH(double, value);
    QFETCH(qint64, rounded);
    QCOMPARE(roundHalfEven(value), rounded);
}

// The ratio is width divided by height. QCOMPARE allows doubles a tiny relative difference, so
// these lines don't pin down the last bits.
void RulesTest::aspectRatioIsExtendedPrecisionKeptAsDouble() {
    QCOMPARE(aspectRatio(800, 600), 800.0 / 600.0);
    QCOMPARE(aspectRatio(3, 2), 1.5);
    QCOMPARE(aspectRatio(1, 3), 1.0 / 3.0);
    // A height of 0 gives the ratio 0 instead of a division by zero.
    QCOMPARE(aspectRatio(640, 0), 0.0);
    QCOMPARE(aspectRatio(0, 0), 0.0);
}

// A height is the given width divided by the ratio, a width is the given height times the ratio,
// and both are rounded half to even. For 3 x 2 the ratio is 1.5: width 11 gives 7.33 and so 7,
// height 7 gives 10.5 and so 10.
void RulesTest::computesTheOtherField_data() {
    QTest::addColumn<int>("pictureWidth");
    QTest::addColumn<int>("pictureHeight");
    QTest::addColumn<QString>("given");
    QTest::addColumn<bool>("givenIsWidth");
    QTest::addColumn<QString>("computed");

    QTest::newRow("800x600 width 1") << 800 << 600 << "1" << true << "1";
    QTest::newRow("800x600 width 10 (7.5 up to even)") << 800 << 600 << "10" << true << "8";
    QTest::newRow("800x600 width 100") << 800 << 600 << "100" << true << "75";
    // Empty text is read as 0, and so the other field becomes 0 rather than empty.
    QTest::newRow("empty width") << 800 << 600 << "" << true << "0";
    QTest::newRow("3x2 width 11") << 3 << 2 << "11" << true << "7";
    QTest::newRow("3x2 height 7 (10.5 down to even)") << 3 << 2 << "7" << false << "10";
    QTest::newRow("4x2 width 5 (2.5 down)") << 4 << 2 << "5" << true << "2";
    QTest::newRow("4x2 width 7 (3.5 up)") << 4 << 2 << "7" << true << "4";
    QTest::newRow("600x300 height 480") << 600 << 300 << "480" << false << "960";
    // The fields accept hex as well: $64 is 100, which gives 75 as in the decimal row.
    QTest::newRow("hex width") << 800 << 600 << "$64" << true << "75";
    QTest::newRow("invalid width") << 800 << 600 << "12 " << true << "0";
    // 32 times the ratio 3200 is 102400.
    QTest::newRow("large result beyond typing") << 6400 << 2 << "32" << false << "102400";
    QTest::newRow("result beyond 32 bits")
        << 100000 << 1 << "2147483647" << false << "214748364700000";
    QTest::newRow("negative") << 3 << 2 << "-11" << true << "-7";
}

void RulesTest::computesTheOtherField() {
    QFETCH(int, pictureWidth);
    QFETCH(int, pictureHeight);
    QFETCH(QString, given);
    QFETCH(bool, givenIsWidth);
    QFETCH(QString, computed);
    const double aspect = aspectRatio(pictureWidth, pictureHeight);
    QCOMPARE(givenIsWidth ? heightTextForWidth(given, aspect) : widthTextForHeight(given, aspect),
             computed);
}

// A picture that fits keeps its size and is centred; a larger one is shrunk in proportion until
// both sides fit. Sizes and offsets drop their fractions instead of rounding.
void RulesTest::fitsPictureIntoView_data() {
    QTest::addColumn<QSize>("picture");
    QTest::addColumn<QSize>("view");
    QTest::addColumn<QRect>("shown");

    QTest::newRow("fits, centred") << QSize(640, 480) << QSize(800, 600) << QRect(80, 60, 640, 480);
    QTest::newRow("same size") << QSize(800, 600) << QSize(800, 600) << QRect(0, 0, 800, 600);
    // The spare 7 pixels are halved to 3, so the extra one ends up at the right and at the bottom.
    QTest::newRow("odd difference truncates offset")
        << QSize(3, 3) << QSize(10, 10) << QRect(3, 3, 3, 3);
    QTest::newRow("never enlarged") << QSize(1, 1) << QSize(800, 600) << QRect(399, 299, 1, 1);
    QTest::newRow("wide takes view width")
        << QSize(1600, 900) << QSize(800, 600) << QRect(0, 75, 800, 450);
    // 100 * 800 / 900 is 88.9 and becomes 88; the offset is (600 - 88) / 2 = 256.
    QTest::newRow("wide, height truncated")
        << QSize(900, 100) << QSize(800, 600) << QRect(0, 256, 800, 88);
    // Filling the width would need a height of 720, more than 600. So the height decides: 1000 *
    // 600 / 900 gives 666, and the offset is (800 - 666) / 2 = 67.
    QTest::newRow("wide but still too high")
        << QSize(1000, 900) << QSize(800, 600) << QRect(67, 0, 666, 600);
    QTest::newRow("slightly wide falls back to height")
        << QSize(1001, 1000) << QSize(800, 600) << QRect(100, 0, 600, 600);
    QTest::newRow("square takes view height")
        << QSize(1000, 1000) << QSize(800, 600) << QRect(100, 0, 600, 600);
    QTest::newRow("tall takes view height")
        << QSize(300, 1200) << QSize(800, 600) << QRect(325, 0, 150, 600);
    // The reverse case: the full height would need a width of 540, more than 400. The width
    // decides, and 1000 * 400 / 900 gives 444.
    QTest::newRow("tall but still too wide")
        << QSize(900, 1000) << QSize(400, 600) << QRect(0, 78, 400, 444);
    QTest::newRow("only width too big")
        << QSize(801, 10) << QSize(800, 600) << QRect(0, 295, 800, 9);
    QTest::newRow("only height too big")
        << QSize(10, 601) << QSize(800, 600) << QRect(395, 0, 9, 600);
    // The height of half a pixel is cut to 0, so a shown rectangle can be empty even though
    // picture and view are not.
    QTest::newRow("view of one pixel") << QSize(100, 50) << QSize(1, 1) << QRect(0, 0, 1, 0);
    QTest::newRow("empty view") << QSize(100, 50) << QSize(0, 0) << QRect(0, 0, 0, 0);
    QTest::newRow("no picture") << QSize(0, 0) << QSize(800, 600) << QRect();
}

void RulesTest::fitsPictureIntoView() {
    QFETCH(QSize, picture);
    QFETCH(QSize, view);
    QFETCH(QRect, shown);
    const QRect rect = fitPictureRect(picture, view);
    QCOMPARE(rect.topLeft(), shown.topLeft());
    QCOMPARE(rect.size(), shown.size());
}

// The last character's code decides: a stop is added only if it is above the full stop's own.
// Letters, digits and the slash are above it, while the closing parenthesis, exclamation mark,
// hyphen and blank are below.
void RulesTest::errorReportAddsFullStop_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::newRow("letter") << "Bitmap ist ungültig"
                            << "Bitmap ist ungültig.";
    QTest::newRow("umlaut") << QString::fromUtf8("Datei ungültig: ä")
                            << QString::fromUtf8("Datei ungültig: ä.");
    QTest::newRow("digit") << "JPEG-Fehler #53"
                           << "JPEG-Fehler #53.";
    QTest::newRow("closing parenthesis") << "Unbekannte Bilddateierweiterung (.xyz)"
                                         << "Unbekannte Bilddateierweiterung (.xyz)";
    QTest::newRow("exclamation mark") << "Fehler!"
                                      << "Fehler!";
    QTest::newRow("full stop") << "Fertig."
                               << "Fertig.";
    QTest::newRow("slash is above full stop") << "Pfad /"
                                              << "Pfad /.";
    QTest::newRow("hyphen is below") << "Ende -"
                                     << "Ende -";
    QTest::newRow("blank is below") << "Ende "
                                    << "Ende ";
    // There is no last character to look at, and the text must stay empty instead of becoming a
    // lone full stop.
    QTest::newRow("empty") << ""
                           << "";
}

void RulesTest::errorReportAddsFullStop() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(withErrorFullStop(text), shown);
}

// Runs with a QCoreApplication only, so these tests need no display; a test that creates a widget
// can't be added here.
QTEST_GUILESS_MAIN(RulesTest)
#include "test_ui_rules.moc"
