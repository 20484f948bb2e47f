/*
 * Holds one file table per platform and derives paths and the pipe tool's call from it. The
 * preprocessor picks the table, its checked count and the path separator together, and the lookups
 * work on that choice. Paths are the program folder plus a file's suffix, joined as plain text
 * without a look at the disk.
 */
#include "job/Toolchain.h"

#include <array>
#include <filesystem>
#include <stdexcept>

namespace skalora::job {
namespace {

using enum ToolchainRole;

// The Windows toolchain: a frame server, its pipe tool and plug-ins, a picture library and the
// runtime libraries the plug-ins were built against.
[[maybe_unused]] constexpr std::array windowsFiles{
    ToolchainFile{"\\data\\nnedi3.dll", UpscalerPlugin, true, "NNEDI3.dll nicht gefunden!"},
    ToolchainFile{"\\data\\avs2pipemod.exe", PipeTool, true, "avs2pipemod.exe nicht gefunden!"},
    ToolchainFile{"\\data\\devil.dll", PictureLibrary, true, "devil.dll nicht gefunden!"},
    ToolchainFile{"\\data\\msvcp140.dll", RuntimeLibrary, true, "msvcp140.dll nicht gefunden!"},
    ToolchainFile{"\\data\\vcruntime140.dll", RuntimeLibrary, true,
                  "vcruntime140.dll nicht gefunden!"},
    ToolchainFile{"\\data\\avisynth.dll", ScriptEngine, false, ""},
    ToolchainFile{"\\data\\aWarpSharp.dll", SharpenerPlugin, false, ""},
    ToolchainFile{"\\data\\temp.avs", ScriptScratch, false, ""},
    ToolchainFile{"\\data\\temp_000000.png", ResultScratch, false, ""},
};
// Must equal the number of leading entries marked true. checkedToolchainFiles() cuts the table by
// this count and does not look at the flags, so a new checked file goes before the unchecked ones
// and raises it.
[[maybe_unused]] constexpr std::size_t windowsCheckedCount = 5;

// On Linux the toolchain is built with Skalora; picture codecs and the C++ runtime are system
// libraries, so only the upscaler plug-in and the pipe tool are checked.
[[maybe_unused]] constexpr std::array linuxFiles{
    ToolchainFile{"/data/nnedi3.so", UpscalerPlugin, true, "NNEDI3.so nicht gefunden!"},
    ToolchainFile{"/data/avs2pipemod", PipeTool, true, "avs2pipemod nicht gefunden!"},
    ToolchainFile{"/data/avisynth.so", ScriptEngine, false, ""},
    ToolchainFile{"/data/aWarpSharp.so", SharpenerPlugin, false, ""},
    ToolchainFile{"/data/temp.avs", ScriptScratch, false, ""},
    ToolchainFile{"/data/temp_000000.png", ResultScratch, false, ""},
};
// Same rule as for the Windows count: the checked entries come first and are counted here.
[[maybe_unused]] constexpr std::size_t linuxCheckedCount = 2;

#ifdef _WIN32
constexpr auto& platformFiles = windowsFiles;
constexpr std::size_t platformCheckedCount = windowsCheckedCount;
constexpr char separator = '\\';
#else
constexpr auto& platformFiles = linuxFiles;
constexpr std::size_t platformCheckedCount = linuxCheckedCount;
constexpr char separator = '/';
#endif

} // namespace

std::span<const ToolchainFile> toolchainFiles() {
    return platformFiles;
}

std::span<const ToolchainFile> checkedToolchainFiles() {
    return toolchainFiles().first(platformCheckedCount);
}

// Returns the first match, so RuntimeLibrary on Windows gives msvcp140.dll. The Linux table has
// neither that role nor PictureLibrary, and asking for them there throws. The reference points
// into a constant table and stays valid.
const ToolchainFile& toolchainFile(ToolchainRole role) {
    for (const ToolchainFile& file : platformFiles) {
        if (file.role == role)
            return file;
    }
    throw std::logic_error("toolchain has no file of the requested role");
}

// "/opt/app/tool" gives "/opt/app", while "/tool" leaves an empty folder and so gives "/". A path
// without a separator gives an empty text.
std::string programDirFromExecutable(std::string_view executablePath) {
    const std::size_t last = executablePath.find_last_of(separator);
    if (last == std::string_view::npos)
        return {};
    const std::string_view folder = executablePath.substr(0, last);
    // The root ("/", or a drive such as "C:") keeps its separator.
    const bool isRoot =
        folder.empty() || (separator == '\\' && folder.size() == 2 && folder[1] == ':');
    return std::string(isRoot ? executablePath.substr(0, last + 1) : folder);
}

std::string currentProgramDir() {
    std::error_code error;
    // On Linux this link names the running executable itself, whatever the working folder or the
    // name it was called by.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        throw std::runtime_error("Der Programmordner kann nicht ermittelt werden: " +
                                 error.message());
    return programDirFromExecutable(executable.string());
}

std::string toolchainPath(std::string_view programDir, ToolchainRole role) {
    return std::string(programDir) + std::string(toolchainFile(role).suffix);
}

std::string pipeToolProgram(std::string_view programDir) {
    return toolchainPath(programDir, PipeTool);
}

std::string pipeToolParameters(std::string_view programDir, std::string_view scriptFile) {
    // The quotes keep a path with blanks in one piece when the string is split like a shell
    // command. For the folder "/opt/my app" the result still splits into three arguments: the
    // script, the -dll option with its path, and -benchmark.
    return "\"" + std::string(scriptFile) + "\" -dll=\"" + toolchainPath(programDir, ScriptEngine) +
           "\" -benchmark";
}

std::string pipeToolParameters(std::string_view programDir) {
    return pipeToolParameters(programDir, toolchainPath(programDir, ScriptScratch));
}

} // namespace skalora::job
