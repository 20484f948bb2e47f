// A job whose frames cannot fit in the memory available is refused by the real toolchain
// before any frame is made, and the window hears the job's usual message.
#include "job/UpscalingJob.h"
#include "skalora/imageio.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>

namespace {

namespace fs = std::filesystem;
using namespace skalora::job;

// Runs the real toolchain of this build on a small picture, with `availableMemory` standing
// in for the machine's MemAvailable.
class TooLargeJobTest : public testing::Test {
protected:
    void SetUp() override {
        buildData = qEnvironmentVariable("SKALORA_DATA_DIR").toStdString();
        if (!fs::exists(buildData / "skalora-nnedi3.weights") ||
            !fs::exists(buildData / "avs2pipemod"))
            GTEST_SKIP() << "the toolchain is not part of this build";
        source = folder.path().toStdString() + "/quelle.png";
        std::vector<std::uint8_t> rgba(64 * 48 * 4, 120);
        skalora::imageio::writePng(source, 64, 48, rgba.data(), 64 * 4);
    }
    void TearDown() override { qunsetenv("SKALORA_AVAILABLE_MEMORY"); }

    JobOutcome run(const char* availableMemory) {
        qputenv("SKALORA_AVAILABLE_MEMORY", availableMemory);
        UpscalingJob job(
            buildData.parent_path().string(),
            JobInputs{QString::fromStdString(source.string()), "256", "192", 0, 0, 64, 48},
            [](const QString&) { return QVariant(true); });
        job.setScratchBase(scratch.path().toStdString());
        std::optional<JobOutcome> outcome;
        QObject::connect(&job, &UpscalingJob::finished,
                         [&outcome](const JobOutcome& ended) { outcome = ended; });
        QObject::connect(&job, &UpscalingJob::progressed, [this] { progressed = true; });
        job.start();
        while (!outcome)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        return *outcome;
    }

    fs::path buildData;
    QTemporaryDir folder;
    QTemporaryDir scratch;
    fs::path source;
    bool progressed = false;
};

TEST_F(TooLargeJobTest, IsRefusedBeforeAnyFrameWithTheJobsMessage) {
    // 64 KiB hold no set of frames of a 256x192 enlargement.
    const JobOutcome outcome = run("65536");
    ASSERT_EQ(outcome.kind, JobOutcome::Kind::Failed) << outcome.errorText.toStdString();
    EXPECT_EQ(outcome.messages,
              QStringList{"Berechnung nicht möglich! Evtl. ist die Ziel-Auflösung zu hoch."});
    EXPECT_TRUE(outcome.details.contains("choose a smaller target size"))
        << outcome.details.toStdString();
    EXPECT_FALSE(progressed);
    EXPECT_TRUE(QDir(scratch.path()).isEmpty());
}

TEST_F(TooLargeJobTest, RunsWhereTheMemoryHoldsIt) {
    const JobOutcome outcome = run("8589934592");
    ASSERT_EQ(outcome.kind, JobOutcome::Kind::Succeeded)
        << outcome.messages.join(' ').toStdString() << outcome.details.toStdString();
    EXPECT_TRUE(fs::exists(outcome.resultFile.path()));
}

} // namespace
