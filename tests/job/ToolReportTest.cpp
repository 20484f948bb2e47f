/*
 * Checks how a tool's error output becomes progress and messages. parseProgressLine judges one
 * whole line, while ToolReport takes the output in pieces of any length and joins them to lines.
 * Its take tells whether the progress moved, and finish closes a last line that has no line end.
 */
#include "job/ToolReport.h"

#include <gtest/gtest.h>
#include <string>

namespace {

using namespace skalora::job;

struct LineCase {
    const char* line;
    // No value means that the line does not count as progress.
    std::optional<ToolProgress> expected;
};

class ProgressLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ProgressLineTest, OnlyTheExactFormCounts) {
    EXPECT_EQ(parseProgressLine(GetParam().line), GetParam().expected) << GetParam().line;
}

// Exactly one space separates the parts, the total is above 0 and the share done lies between 0
// and the total. The number with nineteen nines is more than a signed 64-bit integer holds.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressLineTest,
    testing::Values(LineCase{"skalora-progress 0 1", ToolProgress{0, 1}},
                    LineCase{"skalora-progress 250 1000", ToolProgress{250, 1000}},
                    LineCase{"skalora-progress 1000 1000", ToolProgress{1000, 1000}},
                    LineCase{"skalora-progress 999999999999 999999999999",
                             ToolProgress{999999999999, 999999999999}},
                    LineCase{"skalora-progress 1 0", std::nullopt},
                    LineCase{"skalora-progress 0 0", std::nullopt},
                    LineCase{"skalora-progress 5 4", std::nullopt},
                    LineCase{"skalora-progress -1 4", std::nullopt},
                    LineCase{"skalora-progress +1 4", std::nullopt},
                    LineCase{"skalora-progress 1 4 ", std::nullopt},
                    LineCase{"skalora-progress  1 4", std::nullopt},
                    LineCase{"skalora-progress 1  4", std::nullopt},
                    LineCase{"skalora-progress 1", std::nullopt},
                    LineCase{"skalora-progress 1 x", std::nullopt},
                    LineCase{"skalora-progress 1.5 4", std::nullopt},
                    LineCase{"skalora-progress 1 9999999999999999999", std::nullopt},
                    LineCase{" skalora-progress 1 4", std::nullopt},
                    LineCase{"Skalora-progress 1 4", std::nullopt},
                    LineCase{"skalora-progress\t1 4", std::nullopt}));

TEST(ToolReportTest, LinesSplitAcrossPiecesAreJoined) {
    ToolReport report;
    EXPECT_FALSE(report.take("skalora-pro"));
    // This piece completes the first line and begins a second one, which waits for its end; the
    // carriage return before the line feed is not part of the message.
    EXPECT_TRUE(report.take("gress 3 10\nPlug-in ge"));
    EXPECT_EQ(report.progress(), (ToolProgress{3, 10}));
    EXPECT_FALSE(report.take("laden\r\n"));
    EXPECT_EQ(report.lastMessages(), QStringList{"Plug-in geladen"});
}

TEST(ToolReportTest, ProgressOnlyMovesForwardWithinOneTotal) {
    ToolReport report;
    // The first total stays in force: 3 of 9 is ignored after 2 of 8, just as a repeated or
    // smaller number is.
    const std::pair<const char*, bool> steps[] = {
        {"skalora-progress 0 8\n", true},  {"skalora-progress 2 8\n", true},
        {"skalora-progress 2 8\n", false}, {"skalora-progress 1 8\n", false},
        {"skalora-progress 3 9\n", false}, {"skalora-progress 8 8\n", true},
    };
    for (const auto& [line, moves] : steps)
        EXPECT_EQ(report.take(line), moves) << line;
    EXPECT_EQ(report.progress(), (ToolProgress{8, 8}));
    EXPECT_DOUBLE_EQ(report.progress()->fraction(), 1.0);
    // Progress lines that moved nothing do not turn into messages either.
    EXPECT_TRUE(report.lastMessages().isEmpty());
}

TEST(ToolReportTest, KeepsTheLastMessagesWithoutBlankOnes) {
    ToolReport report;
    for (int i = 1; i <= 15; ++i)
        report.take("Meldung " + std::to_string(i) + "\n\n   \nskalora-progress 1 2\n");
    report.take("letzte ohne Zeilenende  ");
    // Without a line end the last line becomes a message only through this call.
    report.finish();
    QStringList expected;
    // Ten messages are kept: numbers 7 to 15 are nine, and the unfinished line is the tenth.
    for (int i = 7; i <= 15; ++i)
        expected << QString("Meldung %1").arg(i);
    expected << "letzte ohne Zeilenende";
    EXPECT_EQ(report.lastMessages(), expected);
}

TEST(ToolReportTest, OverlongLinesAreCutAndNeverCountAsProgress) {
    ToolReport report;
    // 20 characters and 5000 blanks, handed over in eight pieces. With the blanks trimmed the line
    // looks like valid progress, yet it must end up as a message.
    const std::string longLine = "skalora-progress 1 2" + std::string(5000, ' ');
    for (std::size_t at = 0; at < longLine.size(); at += 700)
        report.take(std::string_view(longLine).substr(at, 700));
    report.take("\nnächste Zeile\n");
    ASSERT_EQ(report.lastMessages().size(), 2);
    EXPECT_EQ(report.lastMessages()[0], "skalora-progress 1 2");
    EXPECT_EQ(report.lastMessages()[1], QString::fromUtf8("nächste Zeile"));
    EXPECT_FALSE(report.progress().has_value());
}

} // namespace
