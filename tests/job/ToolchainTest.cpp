/*
 * Checks the file list, the paths and the command line that are built from the program folder. The
 * folder is cut from the executable's path, and suffixes that begin with a slash are then appended
 * to it unchanged.
 */
#include "job/Toolchain.h"

#include <gtest/gtest.h>

namespace {

using namespace skalora::job;

TEST(ToolchainTest, ChecksTheUpscalerFirstThenThePipeTool) {
    const auto checked = checkedToolchainFiles();
    ASSERT_EQ(checked.size(), 2u);
    EXPECT_EQ(checked[0].suffix, "/data/nnedi3.so");
    EXPECT_EQ(checked[0].missingMessage, "NNEDI3.so nicht gefunden!");
    EXPECT_EQ(checked[1].suffix, "/data/avs2pipemod");
    EXPECT_EQ(checked[1].missingMessage, "avs2pipemod nicht gefunden!");
    // The files checked before a run must be the first ones of the full list; from the third on
    // none may be marked.
    for (const ToolchainFile& file : toolchainFiles().subspan(checked.size()))
        EXPECT_FALSE(file.checkedBeforeRun) << file.suffix;
}

TEST(ToolchainTest, ProgramDirDropsTheExecutableName) {
    EXPECT_EQ(programDirFromExecutable("/opt/Skalora/skalora"), "/opt/Skalora");
    EXPECT_EQ(programDirFromExecutable("/skalora"), "/");
}

TEST(ToolchainTest, RootProgramDirGivesDoubledSeparators) {
    // The root folder is the one that keeps its slash, which doubles the separator; Linux reads it
    // as a single one.
    const std::string root = programDirFromExecutable("/skalora");
    EXPECT_EQ(pipeToolProgram(root), "//data/avs2pipemod");
    EXPECT_EQ(pipeToolParameters(root),
              "\"//data/temp.avs\" -dll=\"//data/avisynth.so\" -benchmark");
}

TEST(ToolchainTest, PipeToolCommandLine) {
    EXPECT_EQ(pipeToolProgram("/opt/Skalora"), "/opt/Skalora/data/avs2pipemod");
    EXPECT_EQ(pipeToolParameters("/opt/Skalora"),
              "\"/opt/Skalora/data/temp.avs\" -dll=\"/opt/Skalora/data/avisynth.so\" -benchmark");
    EXPECT_EQ(toolchainPath("/opt/Skalora", ToolchainRole::ResultScratch),
              "/opt/Skalora/data/temp_000000.png");
}

TEST(ToolchainTest, CurrentProgramDirIsThisTestsFolder) {
    const std::string dir = currentProgramDir();
    EXPECT_FALSE(dir.empty());
    // A slash at the end would double the separator in each path.
    EXPECT_NE(dir.back(), '/');
}

} // namespace
