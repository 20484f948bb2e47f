// The real toolchain of this build, copied into a program folder nobody may write to, as
// after an install into a system prefix.
#include "job/UpscalingJob.h"
#include "skalora/imageio.h"

#include <QCoreApplication>
#include <QSize>
#include <QTemporaryDir>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace {

namespace fs = std::filesystem;
using namespace skalora::job;

// Every entry of a folder with its size and time of change.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> snapshot(const fs::path& dir) {
    // Keyed by full path, so comparing two snapshots shows an entry that was added, removed,
    // resized or written again.
    std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> entries;
    // Directories count with size 0, as file_size() is asked of regular files only; their time of
    // change still moves when an entry in them comes or goes.
    for (const auto& entry : fs::recursive_directory_iterator(dir))
        entries[entry.path().string()] = {entry.is_regular_file() ? entry.file_size() : 0,
                                          entry.last_write_time()};
    // The walk yields what lies below dir but not dir itself. Its own time shows even a file that
    // was made directly in it and deleted again.
    entries[dir.string()] = {0, fs::last_write_time(dir)};
    return entries;
}

TEST(ReadOnlyProgramFolderTest, JobWritesNothingBesideTheProgram) {
    const fs::path buildData = qEnvironmentVariable("SKALORA_DATA_DIR").toStdString();
    if (!fs::exists(buildData / "skalora-nnedi3.weights"))
        GTEST_SKIP() << "the trained nnedi3 weights are not part of this build";
    QTemporaryDir folder;
    const fs::path programDir = folder.path().toStdString() + "/Skalora";
    const fs::path data = programDir / "data";
    fs::create_directories(data);
    for (const auto& entry : fs::directory_iterator(buildData)) {
        // Entries whose names start with "temp" stay out of the copy.
        if (!entry.path().filename().string().starts_with("temp"))
            fs::copy(entry.path(), data / entry.path().filename());
    }
    const fs::path source = folder.path().toStdString() + "/quelle.png";
    // Four bytes a pixel: 12 * 8 * 4 = 384 bytes, with rows of 12 * 4 = 48 bytes.
    std::vector<std::uint8_t> rgba(12 * 8 * 4, 180);
    skalora::imageio::writePng(source, 12, 8, rgba.data(), 12 * 4);

    // Root may write anyway, so what counts is that nothing in data/ changed.
    const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(data, readOnly);
    fs::permissions(programDir, readOnly);
    const auto before = snapshot(programDir);

    UpscalingJob job(programDir.string(),
                     JobInputs{QString::fromStdString(source.string()), "24", "16", 2, 3, 12, 8},
                     [](const QString& file) {
                         const auto picture = skalora::imageio::readPicture(file.toStdString());
                         return QVariant(QSize(picture.width, picture.height));
                     });
    std::optional<JobOutcome> outcome;
    QObject::connect(&job, &UpscalingJob::finished,
                     [&outcome](const JobOutcome& ended) { outcome = ended; });
    job.start();
    // Each pass sleeps until an event comes. There is no time limit, so a job that never reports
    // its end would hang the test here.
    while (!outcome)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);

    // Compared before the permissions are given back and with EXPECT, so that a difference does
    // not return early: the temporary folder can only be emptied once its owner may write again.
    // The ASSERT below comes after that for the same reason.
    EXPECT_EQ(snapshot(programDir), before);
    fs::permissions(programDir, fs::perms::owner_all);
    fs::permissions(data, fs::perms::owner_all);
    ASSERT_EQ(outcome->kind, JobOutcome::Kind::Succeeded)
        << outcome->messages.join(' ').toStdString() << outcome->errorText.toStdString()
        << outcome->details.toStdString();
    EXPECT_EQ(outcome->result.toSize(), QSize(24, 16));
}

} // namespace
