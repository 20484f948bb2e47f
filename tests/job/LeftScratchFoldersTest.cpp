#include "job/LeftScratchFolders.h"

#include "job/ScratchFolder.h"

#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace skalora::job;
using namespace std::chrono_literals;

// Sets when a folder last changed, as if it had been left that long ago.
void makeOlder(const fs::path& folder, std::chrono::hours age) {
    fs::last_write_time(folder, fs::file_time_type::clock::now() - age);
}

// A run in a process of its own: it makes a scratch folder under `base`, says where, and
// holds it until it is killed.
class RunInOtherProcess {
public:
    explicit RunInOtherProcess(const fs::path& base) {
        int channel[2];
        EXPECT_EQ(::pipe(channel), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            // Goes with the test, should the test end before it killed it.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            try {
                const ScratchFolder folder(base);
                const std::string path = folder.path().string() + "\n";
                if (::write(channel[1], path.data(), path.size()) > 0)
                    for (;;)
                        ::pause();
            } catch (...) {
            }
            ::_exit(1);
        }
        ::close(channel[1]);
        std::string path;
        char c = 0;
        while (::read(channel[0], &c, 1) == 1 && c != '\n')
            path += c;
        ::close(channel[0]);
        folder_ = path;
    }
    ~RunInOtherProcess() { kill(); }
    RunInOtherProcess(const RunInOtherProcess&) = delete;
    RunInOtherProcess& operator=(const RunInOtherProcess&) = delete;

    const fs::path& folder() const { return folder_; }
    // Ends the process as a crash would: nothing of it tidies up.
    void kill() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    fs::path folder_;
};

class LeftScratchFoldersTest : public testing::Test {
protected:
    // A folder as a crashed run leaves it: named as runs name them, marked as theirs, its lock
    // file unlocked.
    fs::path leftFolder(const std::string& name) const {
        const fs::path folder = base / name;
        fs::create_directory(folder);
        std::ofstream(folder / scratchLockName) << scratchMark;
        std::ofstream(folder / "temp_000000.png") << "Ergebnis";
        return folder;
    }
    std::vector<std::string> namesInBase() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(base))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    QTemporaryDir baseFolder;
    QTemporaryDir elsewhereFolder;
    const fs::path base = baseFolder.path().toStdString();
    const fs::path elsewhere = elsewhereFolder.path().toStdString();
};

TEST_F(LeftScratchFoldersTest, FoldersOfLivingRunsStayAndGoOnceTheirProcessIsGone) {
    const ScratchFolder ours(base);
    RunInOtherProcess other(base);
    ASSERT_TRUE(fs::is_directory(other.folder()));
    ASSERT_EQ(other.folder().parent_path(), base);
    const fs::path left = leftFolder("skalora-Lx0r9Q");

    EXPECT_EQ(removeLeftScratchFolders(base), std::vector<fs::path>{left});
    EXPECT_TRUE(fs::exists(ours.path() / scratchLockName));
    EXPECT_TRUE(fs::is_directory(other.folder()));

    other.kill();
    EXPECT_EQ(removeLeftScratchFolders(base), std::vector<fs::path>{other.folder()});
    EXPECT_TRUE(fs::is_directory(ours.path()));
}

// Anything not plainly a scratch folder of this user's is left as it is, even where it holds
// an unlocked lock file and is old.
TEST_F(LeftScratchFoldersTest, OnlyRealScratchFoldersOfThisUserAreRemoved) {
    // Too short, too long, characters mkdtemp never uses ("ä" takes two bytes, so the length
    // fits), the wrong case, another program's, one with an extension.
    const std::vector<std::string> otherNames = {
        "skalora-abc12",  "skalora-abc1234", "skalora-ab_12c",    "skalora-äbc12",
        "Skalora-abc123", "andere-abc123",   "skalora-abc123.png"};
    for (const std::string& name : otherNames)
        makeOlder(leftFolder(name), 48h);
    // A link named as a scratch folder, to a folder that would be removed were it one.
    const fs::path target = elsewhere / "Fotos";
    fs::create_directory(target);
    std::ofstream(target / scratchLockName);
    std::ofstream(target / "urlaub.png") << "Bild";
    fs::create_directory_symlink(target, base / "skalora-Link01");
    // A file under such a name, and a folder whose lock file is a link to an unlocked file.
    std::ofstream(base / "skalora-Datei1") << "keine Ordner";
    const fs::path linkedLock = base / "skalora-Lock01";
    fs::create_directory(linkedLock);
    std::ofstream(elsewhere / "fremd.lock");
    fs::create_symlink(elsewhere / "fremd.lock", linkedLock / scratchLockName);
    makeOlder(linkedLock, 48h);
    std::vector<std::string> kept = otherNames;
    kept.insert(kept.end(), {"skalora-Datei1", "skalora-Link01", "skalora-Lock01"});
    // Another user's folder, where the test may hand one over.
    if (::geteuid() == 0) {
        const fs::path foreign = leftFolder("skalora-Fremd1");
        ASSERT_EQ(::lchown(foreign.c_str(), 65534, 65534), 0);
        kept.push_back("skalora-Fremd1");
    }
    std::sort(kept.begin(), kept.end());
    const fs::path left = leftFolder("skalora-Left01");

    EXPECT_EQ(removeLeftScratchFolders(base), std::vector<fs::path>{left});
    EXPECT_EQ(namesInBase(), kept);
    EXPECT_TRUE(fs::exists(target / "urlaub.png"));
    EXPECT_TRUE(fs::exists(target / scratchLockName));
    EXPECT_TRUE(fs::exists(elsewhere / "fremd.lock"));
}

// A folder the program did not mark as its own is the user's, whatever its name and age: a
// results folder "skalora-output", a folder of an older version that made no mark, one with
// some other program's lock file in it. None of it goes, nor anything in it.
TEST_F(LeftScratchFoldersTest, UnmarkedFoldersStayWhateverTheirNameAndAge) {
    struct Case {
        const char* name;
        const char* lockContent; // nullptr: no lock file
    };
    std::string markAndMore(scratchMark);
    markAndMore += "mehr";
    const std::string partOfMark(scratchMark.substr(0, 10));
    const Case cases[] = {
        {"skalora-output", nullptr},
        {"skalora-abc123", nullptr},
        {"skalora-photos", ""},
        {"skalora-backup", "12345\n"},
        {"skalora-Alt999", markAndMore.c_str()},
        {"skalora-Teil01", partOfMark.c_str()},
    };
    for (const Case& c : cases) {
        const fs::path folder = base / c.name;
        fs::create_directory(folder);
        std::ofstream(folder / "urlaub.jpg") << "Foto";
        if (c.lockContent != nullptr)
            std::ofstream(folder / scratchLockName) << c.lockContent;
        makeOlder(folder, 365 * 24h);
    }
    const fs::path left = leftFolder("skalora-Left01");
    makeOlder(left, 365 * 24h);

    EXPECT_EQ(removeLeftScratchFolders(base), std::vector<fs::path>{left});
    for (const Case& c : cases)
        EXPECT_TRUE(fs::exists(base / c.name / "urlaub.jpg")) << c.name;
}

// What both programs run at their start: every scratch base, $XDG_RUNTIME_DIR and $TMPDIR.
TEST_F(LeftScratchFoldersTest, TheStartUpsCleanUpTakesOnlyMarkedFoldersInEveryBase) {
    const QByteArray runtimeBefore = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray temporaryBefore = qgetenv("TMPDIR");
    qputenv("XDG_RUNTIME_DIR", QByteArray::fromStdString(base.string()));
    qputenv("TMPDIR", QByteArray::fromStdString(elsewhere.string()));
    const fs::path left = leftFolder("skalora-Left01");
    const fs::path leftElsewhere = elsewhere / "skalora-Left02";
    fs::create_directory(leftElsewhere);
    std::ofstream(leftElsewhere / scratchLockName) << scratchMark;
    for (const fs::path& user : {base / "skalora-output", elsewhere / "skalora-abc123"}) {
        fs::create_directory(user);
        std::ofstream(user / "urlaub.jpg") << "Foto";
        makeOlder(user, 365 * 24h);
    }

    removeLeftScratchFolders();
    for (const auto& [variable, value] :
         {std::pair{"XDG_RUNTIME_DIR", runtimeBefore}, std::pair{"TMPDIR", temporaryBefore}}) {
        if (value.isNull())
            qunsetenv(variable);
        else
            qputenv(variable, value);
    }
    EXPECT_FALSE(fs::exists(left));
    EXPECT_FALSE(fs::exists(leftElsewhere));
    EXPECT_TRUE(fs::exists(base / "skalora-output" / "urlaub.jpg"));
    EXPECT_TRUE(fs::exists(elsewhere / "skalora-abc123" / "urlaub.jpg"));
}

TEST_F(LeftScratchFoldersTest, AMissingBaseIsNoFault) {
    EXPECT_TRUE(removeLeftScratchFolders(base / "fehlt").empty());
}

} // namespace
