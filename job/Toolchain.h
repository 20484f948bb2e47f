// The toolchain that does the picture work: which files lie in the data folder beside the
// executable, which of them must exist before a run, and how the pipe tool is called.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace skalora::job {

enum class ToolchainRole {
    PipeTool,
    ScriptEngine,
    UpscalerPlugin,
    SharpenerPlugin,
    PictureLibrary,
    RuntimeLibrary,
    ScriptScratch,
    ResultScratch,
};

struct ToolchainFile {
    std::string_view suffix; // appended to ProgramDir; begins with the path separator
    ToolchainRole role;
    bool checkedBeforeRun;
    std::string_view missingMessage; // empty for files that are not checked
};

// The files of the toolchain, the checked ones first, in the order the job checks them.
std::span<const ToolchainFile> toolchainFiles();

// Only the files that must exist before a run, in checking order.
std::span<const ToolchainFile> checkedToolchainFiles();

// The one file of the given role (each role but RuntimeLibrary occurs once).
const ToolchainFile& toolchainFile(ToolchainRole role);

// ProgramDir from the running executable's full path: everything before the last separator,
// except that an executable in the root folder keeps the separator ("/" or "C:\"), so that
// every path joined from it holds a doubled separator.
std::string programDirFromExecutable(std::string_view executablePath);

// ProgramDir of the running process.
std::string currentProgramDir();

// ProgramDir followed by the suffix of the given role.
std::string toolchainPath(std::string_view programDir, ToolchainRole role);

// The pipe tool's program and its one parameter string for the given script file.
std::string pipeToolProgram(std::string_view programDir);
std::string pipeToolParameters(std::string_view programDir, std::string_view scriptFile);
// The parameters for the script file of the table, in the data folder.
std::string pipeToolParameters(std::string_view programDir);

} // namespace skalora::job
