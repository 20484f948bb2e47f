// EMF files are converted by the program emf-to-svg in data/: the reader must survive a
// program that is missing, fails, dies, writes without end or never ends, and leave no process
// and no open file behind; the program must refuse what the reader would refuse and keep to
// the memory it is given.
#include "emf_program.h"
#include "fixtures.h"
#include "skalora/imageio.h"

#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace skalora::imageio::test {
namespace {

const std::string kMetafileMessage = "Metadatei ist ungültig";

std::string messageOf(const ByteVector& emf) {
    try {
        decodePicture(emf, "emf");
    } catch (const PictureError& error) {
        return error.what();
    }
    return "(no error)";
}

// The folder the reader looks in for emf-to-svg while the test runs: these tests' own
// executable has no data/ folder beside it, so it takes $SKALORA_DATA_DIR.
class DataFolderOverride {
public:
    explicit DataFolderOverride(const std::filesystem::path& folder) {
        const char* old = std::getenv("SKALORA_DATA_DIR");
        if (old != nullptr) {
            old_ = old;
        }
        setenv("SKALORA_DATA_DIR", folder.c_str(), 1);
    }
    ~DataFolderOverride() {
        if (old_) {
            setenv("SKALORA_DATA_DIR", old_->c_str(), 1);
        } else {
            unsetenv("SKALORA_DATA_DIR");
        }
    }
    DataFolderOverride(const DataFolderOverride&) = delete;
    DataFolderOverride& operator=(const DataFolderOverride&) = delete;

private:
    std::optional<std::string> old_;
};

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// True when this process has no child left, running or unreaped.
bool noChildren() {
    return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

TEST(EmfProgram, MissingProgramIsNamed) {
    QTemporaryDir empty;
    const DataFolderOverride folder(empty.path().toStdString());
    EXPECT_EQ(messageOf(makeEmfQuarter()), "emf-to-svg nicht gefunden!");
}

// A shell script standing in for emf-to-svg in a folder of its own.
class StandIn {
public:
    explicit StandIn(const char* script) {
        std::ofstream(program()) << "#!/bin/sh\n" << script << "\n";
        std::filesystem::permissions(program(), std::filesystem::perms::owner_all);
    }
    std::filesystem::path folder() const { return data_.path().toStdString(); }
    std::filesystem::path program() const { return folder() / "emf-to-svg"; }

private:
    QTemporaryDir data_;
};

struct BrokenProgramCase {
    const char* name;
    const char* script; // the body of a shell script standing in for emf-to-svg
};

class BrokenProgram : public testing::TestWithParam<BrokenProgramCase> {};

// Whatever the stand-in does, the user reads the metafile message, the reader returns, and
// neither the child nor its pipe outlives the call.
TEST_P(BrokenProgram, IsAnInvalidMetafile) {
    const StandIn standIn(GetParam().script);
    const DataFolderOverride folder(standIn.folder());
    const std::size_t before = openDescriptors();
    EXPECT_EQ(messageOf(makeEmfQuarter()), kMetafileMessage);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_TRUE(noChildren());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenProgram,
    testing::Values(
        // Without a bound the reader would collect this until the machine runs out of memory.
        BrokenProgramCase{"WritesWithoutEnd", "exec yes '<rect width=\"1\" height=\"1\"/>'"},
        BrokenProgramCase{"FailsAfterWriting", "echo '<rect width=\"8\" height=\"8\"/>'; exit 1"},
        BrokenProgramCase{"IsKilled", "echo '<rect width=\"8\" height=\"8\"/>'; kill -9 $$"},
        BrokenProgramCase{"WritesNothing", "cat > /dev/null"},
        BrokenProgramCase{"IsNoProgram", "exec /nonexistent/emf-to-svg"}),
    [](const auto& info) { return std::string(info.param.name); });

struct BoundCase {
    const char* name;
    const char* script;
    std::chrono::milliseconds time; // short where the stand-in never ends in time anyway
    const char* message;
};

constexpr std::chrono::milliseconds kQuick{300};
constexpr std::chrono::milliseconds kAmple{60000}; // for a stand-in that ends by itself

class ProgramBound : public testing::TestWithParam<BoundCase> {};

// A conversion that does not end in its time is ended with it, however the program holds on:
// a crafted file can keep libemf2svg busy, and the window waits for the picture. The program
// reports running out of the memory it was given with its own exit status.
TEST_P(ProgramBound, EndsTheConversionWithItsMessage) {
    const StandIn standIn(GetParam().script);
    const std::size_t before = openDescriptors();
    const ByteVector emf = makeEmfQuarter();
    std::string message = "(no error)";
    try {
        detail::drawingFromProgram(standIn.program(), emf, 64, 1 << 20,
                                   {GetParam().time, 200 << 20});
    } catch (const PictureError& error) {
        message = error.what();
    }
    EXPECT_EQ(message, GetParam().message);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_TRUE(noChildren());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgramBound,
    testing::Values(
        BoundCase{"NeverAnswers", "exec sleep 1000", kQuick,
                  "Die Umwandlung der Metadatei hat nach 1 s nicht geendet und wurde abgebrochen"},
        BoundCase{"ClosesItsOutputAndGoesOn", "exec >&-; exec sleep 1000", kQuick,
                  "Die Umwandlung der Metadatei hat nach 1 s nicht geendet und wurde abgebrochen"},
        BoundCase{"WritesSlowlyWithoutEnd",
                  "while :; do echo '<rect width=\"1\" height=\"1\"/>'; sleep 0.05; done", kQuick,
                  "Die Umwandlung der Metadatei hat nach 1 s nicht geendet und wurde abgebrochen"},
        BoundCase{"RunsOutOfMemory", "cat > /dev/null; exit 3", kAmple,
                  "Die Umwandlung der Metadatei braucht mehr als die erlaubten 200 MiB "
                  "Speicher"}),
    [](const auto& info) { return std::string(info.param.name); });

// The child's address space as /proc says it, in bytes; empty while it is not yet set.
std::optional<std::string> addressSpaceLimit(qint64 pid) {
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    for (std::string line; std::getline(limits, line);) {
        if (line.rfind("Max address space", 0) == 0) {
            std::istringstream fields(line.substr(17));
            std::string soft;
            fields >> soft;
            return soft;
        }
    }
    return std::nullopt;
}

// The program takes the memory bound it is given before it reads anything, so a file cannot
// make libemf2svg take the machine's memory; a sanitizer build keeps its shadow memory
// instead, which needs terabytes of address space.
TEST(EmfProgram, KeepsToTheMemoryItIsGiven) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' shadow memory needs the address space unbounded";
#endif
    const char* data = std::getenv("SKALORA_DATA_DIR");
    ASSERT_NE(data, nullptr);
    QProcess program;
    program.start(QString(data) + "/emf-to-svg", {"1000", "64", "300000000"});
    ASSERT_TRUE(program.waitForStarted());
    // It waits for its input meanwhile.
    std::optional<std::string> limit;
    for (int i = 0; i < 500 && limit != "300000000"; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        limit = addressSpaceLimit(program.processId());
    }
    EXPECT_EQ(limit, "300000000");
    program.kill();
    program.waitForFinished();
}

TEST(EmfProgram, LeavesNothingOpenOverManyFiles) {
    const ByteVector emf = makeEmfQuarter();
    decodePicture(emf, "emf");
    const std::size_t before = openDescriptors();
    for (int i = 0; i < 20; ++i) {
        const Picture picture = decodePicture(emf, "emf");
        ASSERT_EQ(picture.width, decodePictureSize(emf, "emf").width);
    }
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_TRUE(noChildren());
}

struct DirectCallCase {
    const char* name;
    ByteVector input;
    QStringList arguments; // empty: the input's length and a width of 64
    int exitCode;
};

class DirectCall : public testing::TestWithParam<DirectCallCase> {};

// The program checks the file itself before libemf2svg sees it, and reads no more than the
// length it is told: it lies in data/ for anyone to run, not only for this reader.
TEST_P(DirectCall, ExitsWithItsCode) {
    const char* data = std::getenv("SKALORA_DATA_DIR");
    ASSERT_NE(data, nullptr);
    QProcess program;
    QStringList arguments = GetParam().arguments;
    if (arguments.isEmpty()) {
        arguments = {QString::number(GetParam().input.size()), "64"};
    }
    program.start(QString(data) + "/emf-to-svg", arguments);
    ASSERT_TRUE(program.waitForStarted());
    program.write(reinterpret_cast<const char*>(GetParam().input.data()),
                  static_cast<qint64>(GetParam().input.size()));
    program.closeWriteChannel();
    ASSERT_TRUE(program.waitForFinished(30000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), GetParam().exitCode);
    if (GetParam().exitCode == 0) {
        EXPECT_TRUE(program.readAllStandardOutput().contains("<"));
    }
}

ByteVector recordPastTheEnd() {
    ByteVector emf = makeEmfQuarter();
    emf[88 + 4] = 0xf0; // the first record's size
    return emf;
}

// libemf2svg reads a bitmap record's fixed fields and copies the bitmap they point at without
// looking at the record's size: fuzzed brush records of 12 bytes made it read and copy past its
// buffer.
ByteVector withRecordBeforeTheEnd(const EmfRecord& record) {
    return makeEmf({{37, {0x80000008}}, record, {43, {0, 0, 20, 10}}});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DirectCall,
    testing::Values(DirectCallCase{"Converts", makeEmfQuarter(), {}, 0},
                    DirectCallCase{"RefusesARecordPastTheEnd", recordPastTheEnd(), {}, 1},
                    DirectCallCase{"RefusesGarbage", ByteVector(200, 0x41), {}, 1},
                    DirectCallCase{"RefusesMoreThanTold", makeEmfQuarter(), {"10", "64"}, 2},
                    DirectCallCase{"RefusesLessThanTold", makeEmfQuarter(), {"100000", "64"}, 2},
                    DirectCallCase{"RefusesABadWidth", makeEmfQuarter(), {"0", "x"}, 2},
                    DirectCallCase{"RefusesABadMemoryBound", makeEmfQuarter(), {"0", "64", "x"}, 2},
                    DirectCallCase{"RefusesABrushRecordShorterThanItsFields",
                                   withRecordBeforeTheEnd({93, {0x80000008}}),
                                   {},
                                   1},
                    DirectCallCase{"RefusesABrushBitmapPastItsRecord",
                                   withRecordBeforeTheEnd({94, {1, 0, 32, 40, 72, 1000}}),
                                   {},
                                   1},
                    DirectCallCase{"RefusesABitmapRecordShorterThanItsFields",
                                   withRecordBeforeTheEnd({81, {0, 0, 10, 10, 0, 0}}),
                                   {},
                                   1},
                    DirectCallCase{
                        "RefusesACurveWithoutItsFields", withRecordBeforeTheEnd({5, {}}), {}, 1},
                    DirectCallCase{"RefusesAPolygonWithMorePointsThanItHolds",
                                   withRecordBeforeTheEnd({3, {0, 0, 10, 10, 1000000, 1, 1}}),
                                   {},
                                   1},
                    DirectCallCase{"RefusesPolygonsWithMorePolygonsThanTheyHold",
                                   withRecordBeforeTheEnd({91, {0, 0, 10, 10, 1000000, 3, 3}}),
                                   {},
                                   1}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace skalora::imageio::test
