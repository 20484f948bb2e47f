/*
 * Checks the texts the command line prints: a JSON line or a plain text for one picture, the
 * progress line of a running batch, and clock times. JSON lines are parsed back before they are
 * checked, so the order of keys and the spacing are left open, while the texts for people are
 * compared character by character, apart from the shortened progress line. The picture tests start
 * from the same filled report and change what a failed or skipped picture has different.
 */
#include "cli/Console.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

namespace skalora::cli {
namespace {

// Fills paths, size and time whatever the status and leaves messages and details empty, so a test
// for an unreadable picture has to clear the output and size itself.
PictureReport report(PictureReport::Status status) {
    PictureReport report;
    report.status = status;
    report.input = QStringLiteral("/in/a.jpg");
    report.output = QStringLiteral("/in/a_20x10.png");
    report.size = {20, 10};
    // Has more decimals than the JSON line keeps: 1.23456 comes out as 1.235, rounded to
    // thousandths.
    report.seconds = 1.23456;
    return report;
}

TEST(Console, JsonLinesHoldInputOutputSizeSecondsAndError) {
    const QJsonObject done =
        QJsonDocument::fromJson(jsonLine(report(PictureReport::Status::Done)).toUtf8()).object();
    EXPECT_EQ(done["input"].toString(), "/in/a.jpg");
    EXPECT_EQ(done["output"].toString(), "/in/a_20x10.png");
    EXPECT_EQ(done["size"].toObject()["width"].toInt(), 20);
    EXPECT_EQ(done["size"].toObject()["height"].toInt(), 10);
    EXPECT_DOUBLE_EQ(done["seconds"].toDouble(), 1.235);
    EXPECT_EQ(done["status"].toString(), "ok");
    // The key has to be there with a null value: Qt gives an undefined value for a missing key,
    // and isNull is false for that.
    EXPECT_TRUE(done["error"].isNull());

    PictureReport unreadable = report(PictureReport::Status::Failed);
    // Without an output or a size the line must hold null, not an empty string or a size of 0 x 0.
    unreadable.output.clear();
    unreadable.size = {};
    unreadable.messages = {QStringLiteral("Bitmap ist ungültig.")};
    const QString line = jsonLine(unreadable);
    EXPECT_FALSE(line.contains(u'\n')); // one line per picture, whatever the messages hold
    const QJsonObject failed = QJsonDocument::fromJson(line.toUtf8()).object();
    EXPECT_EQ(failed["status"].toString(), "failed");
    EXPECT_EQ(failed["error"].toString(), QStringLiteral("Bitmap ist ungültig."));
    EXPECT_TRUE(failed["output"].isNull());
    EXPECT_TRUE(failed["size"].isNull());

    PictureReport toolFailed = report(PictureReport::Status::Failed);
    toolFailed.messages = {QStringLiteral("Berechnung nicht möglich!")};
    // The details follow the message after a line break, which JSON escapes inside the string, so
    // the output is still one line.
    toolFailed.details = QStringLiteral("line one\nline two");
    EXPECT_EQ(QJsonDocument::fromJson(jsonLine(toolFailed).toUtf8())["error"].toString(),
              QStringLiteral("Berechnung nicht möglich!\nline one\nline two"));

    PictureReport skipped = report(PictureReport::Status::Skipped);
    skipped.messages = {QStringLiteral("gibt es schon")};
    const QJsonObject skip = QJsonDocument::fromJson(jsonLine(skipped).toUtf8()).object();
    EXPECT_EQ(skip["status"].toString(), "skipped");
    // A skipped picture is no error: its message goes under "reason" and "error" stays null.
    EXPECT_TRUE(skip["error"].isNull());
    EXPECT_EQ(skip["reason"].toString(), "gibt es schon");
}

TEST(Console, ProgressLineShowsBatchCountsRunningPicturesAndTimeLeft) {
    // One done, one failed and half of a running picture make 2.5 of 4, or 62.5 %, shown as 62 %.
    // The bar has 20 places, of which 12.5 are due and 12 are filled. The 83 seconds left read
    // 1:23.
    BatchState state;
    state.total = 4;
    state.done = 1;
    state.failed = 1;
    state.running[2] = {QStringLiteral("c.jpg"), 0.5};
    state.timeLeft = std::chrono::seconds(83);
    EXPECT_EQ(progressLine(state, 200),
              QStringLiteral("[############........] 62 %  noch 1:23  2/4 Bilder: 1 fertig, 1 "
                             "fehlgeschlagen  c.jpg 50 %"));
    // A skipped picture counts towards the progress just as the failed one did, so the 62 % stay.
    // Counts of zero and a missing time estimate drop out of the line altogether.
    state.skipped = 1;
    state.failed = 0;
    state.timeLeft.reset();
    EXPECT_EQ(progressLine(state, 200),
              QStringLiteral("[############........] 62 %  2/4 Bilder: 1 fertig, 1 übersprungen  "
                             "c.jpg 50 %"));
    // One of the 40 columns stays free, and the ellipsis is counted in the 39.
    const QString narrow = progressLine(state, 40);
    EXPECT_EQ(narrow.size(), 39); // never wraps the terminal line
    EXPECT_TRUE(narrow.endsWith(u'…'));
}

// Hours appear only when there are some, and the minutes get two digits only behind them: 725 s is
// 12 * 60 + 5, while 3723 s is 3600 + 2 * 60 + 3.
TEST(Console, DurationsReadAsClockTimes) {
    EXPECT_EQ(durationText(std::chrono::seconds(0)), "0:00");
    EXPECT_EQ(durationText(std::chrono::seconds(42)), "0:42");
    EXPECT_EQ(durationText(std::chrono::seconds(725)), "12:05");
    EXPECT_EQ(durationText(std::chrono::seconds(3723)), "1:02:03");
}

TEST(Console, FailuresReadAsTheWindowWordsThem) {
    PictureReport failed = report(PictureReport::Status::Failed);
    failed.messages = {
        QStringLiteral("Berechnung nicht möglich! Evtl. ist die Ziel-Auflösung zu hoch.")};
    failed.details = QStringLiteral("ImageSource: kaputt");
    // The text names the input and not the output, although the report holds both; the details go
    // on a line of their own, indented by four spaces.
    EXPECT_EQ(reportText(failed),
              QStringLiteral("Fehler: /in/a.jpg: Berechnung nicht möglich! Evtl. ist die "
                             "Ziel-Auflösung zu hoch.\n    ImageSource: kaputt"));
}

} // namespace
} // namespace skalora::cli
