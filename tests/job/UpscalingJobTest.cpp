#include "job/UpscalingJob.h"

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace {

namespace fs = std::filesystem;
using namespace skalora::job;

const QString noResult = "Berechnung nicht möglich! Evtl. ist die Ziel-Auflösung zu hoch.";

class RecordingWindow : public JobWindow {
public:
    void showPlainMessage(const QString& message) override { messages << message; }
    void addResultTab(const QString& resultFile) override {
        std::ifstream in(resultFile.toStdString(), std::ios::binary);
        shownResults.emplace_back(std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>());
        if (failDecoding)
            throw std::runtime_error("Ungültiges Bild");
    }
    QStringList messages;
    std::vector<std::string> shownResults;
    bool failDecoding = false;
};

// A program folder with a stand-in pipe tool: a shell script that records the script it was
// given and writes a result beside it, or not.
class UpscalingJobTest : public testing::Test {
protected:
    void SetUp() override {
        programDir = folder.path().toStdString() + "/Skalora";
        data = fs::path(programDir) / "data";
        fs::create_directories(data);
        std::ofstream(data / "nnedi3.so") << "plug-in";
        writeTool("cp \"$1\" \"$(dirname \"$1\")/seen.avs\"\n"
                  "printf fresh > \"$(dirname \"$1\")/temp_000000.png\"\n");
    }

    void writeTool(const std::string& body) {
        const fs::path tool = data / "avs2pipemod";
        std::ofstream(tool) << "#!/bin/sh\n" << body;
        fs::permissions(tool, fs::perms::owner_all);
    }

    void run(JobInputs inputs = validInputs()) { runUpscalingJob(programDir, inputs, window); }

    static JobInputs validInputs() {
        return JobInputs{"/bilder/katze.png", "626", "500", 3, 5, 250, 200};
    }

    QTemporaryDir folder;
    std::string programDir;
    fs::path data;
    RecordingWindow window;
};

TEST_F(UpscalingJobTest, SuccessfulRunShowsTheResultAndCleansUp) {
    run();
    EXPECT_TRUE(window.messages.isEmpty());
    ASSERT_EQ(window.shownResults.size(), 1u);
    EXPECT_EQ(window.shownResults[0], "fresh");
    EXPECT_FALSE(fs::exists(data / "temp.avs"));
    EXPECT_FALSE(fs::exists(data / "temp_000000.png"));
    std::ifstream seen(data / "seen.avs", std::ios::binary);
    std::string firstLine;
    std::getline(seen, firstLine);
    EXPECT_EQ(firstLine, "\xEF\xBB\xBFLoadPlugin(\"" + programDir + "/data/nnedi3.so\")\r");
}

TEST_F(UpscalingJobTest, MissingFilesAreReportedInCheckingOrder) {
    fs::remove_all(data);
    run();
    fs::create_directories(data);
    std::ofstream(data / "nnedi3.so") << "plug-in";
    run();
    EXPECT_EQ(window.messages,
              QStringList({"NNEDI3.so nicht gefunden!", "avs2pipemod nicht gefunden!"}));
    EXPECT_TRUE(window.shownResults.empty());
    EXPECT_FALSE(fs::exists(data / "temp.avs"));
}

TEST_F(UpscalingJobTest, InvalidSizesAreRefusedBeforeAnythingIsWritten) {
    for (const auto& [width, height] : std::vector<std::pair<QString, QString>>{
             {"", "500"}, {"626", ""}, {"0", "5"}, {"abc", "5"}, {"12 ", "5"}}) {
        JobInputs inputs = validInputs();
        inputs.widthText = width;
        inputs.heightText = height;
        run(inputs);
    }
    EXPECT_EQ(window.messages, QStringList(5, "Keine gültige Auflösung!"));
    EXPECT_FALSE(fs::exists(data / "seen.avs"));
}

TEST_F(UpscalingJobTest, PathTheScriptCannotHoldIsReportedAndNothingIsWritten) {
    JobInputs inputs = validInputs();
    inputs.sourcePath = "/bilder/a\nb.png";
    run(inputs);
    ASSERT_EQ(window.messages.size(), 1);
    EXPECT_TRUE(window.messages[0].contains("Zeilenumbruch"));
    EXPECT_FALSE(fs::exists(data / "seen.avs"));
    EXPECT_FALSE(fs::exists(data / "temp.avs"));
}

TEST_F(UpscalingJobTest, RunWithoutResultSaysSoEvenWithAStaleResultAround) {
    std::ofstream(data / "temp_000000.png") << "stale";
    writeTool("exit 1\n");
    run();
    EXPECT_EQ(window.messages, QStringList{noResult});
    EXPECT_TRUE(window.shownResults.empty());
    EXPECT_FALSE(fs::exists(data / "temp_000000.png"));
}

TEST_F(UpscalingJobTest, FailedLaunchShowsTheReasonThenNoResult) {
    fs::permissions(data / "avs2pipemod", fs::perms::owner_read | fs::perms::owner_write);
    run();
    ASSERT_EQ(window.messages.size(), 2);
    EXPECT_EQ(window.messages[0], systemErrorText(EACCES));
    EXPECT_EQ(window.messages[1], noResult);
}

TEST_F(UpscalingJobTest, UnwritableScriptIsThrownAfterCleanUp) {
    fs::create_directory(data / "temp.avs"); // a folder where the script file should go
    try {
        run();
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_TRUE(QString(error.what())
                        .startsWith("Datei \"" +
                                    QString::fromStdString((data / "temp.avs").string()) +
                                    "\" kann nicht erstellt werden."))
            << error.what();
    }
    EXPECT_FALSE(fs::exists(data / "seen.avs"));
}

TEST_F(UpscalingJobTest, UndecodableResultIsThrownAndRemoved) {
    window.failDecoding = true;
    EXPECT_THROW(run(), std::runtime_error);
    EXPECT_FALSE(fs::exists(data / "temp_000000.png"));
    EXPECT_FALSE(fs::exists(data / "temp.avs"));
}

} // namespace
