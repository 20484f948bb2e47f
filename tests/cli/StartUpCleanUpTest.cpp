// What the window and skalora-cli remove at their start: only scratch folders the program
// marked as its own and no living run holds. A user's folder of the same kind of name, however
// old, stays with everything in it.
#include "job/ScratchFolder.h"
#include "skalora/imageio.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class StartUpCleanUp : public testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        for (const fs::path& base : {runtime(), temporary()}) {
            // A folder as a killed run leaves it: marked, its lock held by nobody.
            const fs::path left = base / "skalora-Left01";
            fs::create_directory(left);
            std::ofstream(left / skalora::job::scratchLockName) << skalora::job::scratchMark;
            std::ofstream(left / "temp_000000.png") << "Ergebnis";
            leftFolders.push_back(left);
            // The user's own, named as scratch folders are, a year old, a photo inside.
            for (const char* name : {"skalora-output", "skalora-abc123"}) {
                const fs::path folder = base / name;
                fs::create_directory(folder);
                std::ofstream(folder / "urlaub.jpg") << "Foto";
                fs::last_write_time(folder, fs::file_time_type::clock::now() - 365 * 24h);
                userFolders.push_back(folder);
            }
        }
    }
    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder.path());
        env.insert(QStringLiteral("TMPDIR"), temporaryFolder.path());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }
    fs::path runtime() const { return runtimeFolder.path().toStdString(); }
    fs::path temporary() const { return temporaryFolder.path().toStdString(); }
    bool leftFoldersGone() const {
        for (const fs::path& folder : leftFolders)
            if (fs::exists(folder))
                return false;
        return true;
    }

    QTemporaryDir runtimeFolder;
    QTemporaryDir temporaryFolder;
    QTemporaryDir work;
    std::vector<fs::path> leftFolders;
    std::vector<fs::path> userFolders;
};

TEST_P(StartUpCleanUp, RemovesWhatKilledRunsLeftAndNothingOfTheUsers) {
    const QString program = QString::fromUtf8(GetParam());
    QProcess process;
    process.setProcessEnvironment(environment());
    process.setWorkingDirectory(work.path());
    const bool window = !program.endsWith(QStringLiteral("skalora-cli"));
    if (window) {
        process.start(program, {});
        // The window cleans up beside its work and stays open: it is ended once the folders
        // left by killed runs are gone.
        QElapsedTimer waited;
        waited.start();
        while (!leftFoldersGone() && waited.elapsed() < 60000)
            QThread::msleep(20);
        process.kill();
        process.waitForFinished();
    } else {
        const std::vector<std::uint8_t> rgba(4 * 4 * 4, 200);
        skalora::imageio::writePng(work.filePath("a.png").toStdString(), 4, 4, rgba.data(), 16);
        process.start(program, {"-q", "-s", "2", "a.png"});
        ASSERT_TRUE(process.waitForFinished(120000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    }
    EXPECT_TRUE(leftFoldersGone());
    for (const fs::path& folder : userFolders)
        EXPECT_TRUE(fs::exists(folder / "urlaub.jpg")) << folder;
}

INSTANTIATE_TEST_SUITE_P(Programs, StartUpCleanUp,
                         testing::Values(SKALORA_WINDOW_EXECUTABLE, SKALORA_CLI_EXECUTABLE),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(info.index == 0 ? "window" : "commandLine");
                         });

} // namespace
