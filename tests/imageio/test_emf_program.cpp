// EMF files are converted by the program emf-to-svg in data/: the reader must survive a
// program that is missing, fails, dies or writes without end, and leave no process and no
// open file behind; the program must refuse what the reader would refuse.
#include "fixtures.h"
#include "skalora/imageio.h"

#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>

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

struct BrokenProgramCase {
    const char* name;
    const char* script; // the body of a shell script standing in for emf-to-svg
};

class BrokenProgram : public testing::TestWithParam<BrokenProgramCase> {};

// Whatever the stand-in does, the user reads the metafile message, the reader returns, and
// neither the child nor its pipe outlives the call.
TEST_P(BrokenProgram, IsAnInvalidMetafile) {
    QTemporaryDir data;
    const std::filesystem::path program = data.path().toStdString() + "/emf-to-svg";
    std::ofstream(program) << "#!/bin/sh\n" << GetParam().script << "\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    const DataFolderOverride folder(data.path().toStdString());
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
