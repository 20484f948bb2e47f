#include "job/ScratchFolder.h"

#include "job/Toolchain.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <stdlib.h>

namespace skalora::job {
namespace {

namespace fs = std::filesystem;

// The file name of a scratch role, without the data folder its table suffix names.
fs::path scratchName(ToolchainRole role) {
    return fs::path(std::string(toolchainFile(role).suffix)).filename();
}

} // namespace

fs::path defaultScratchBase() {
    for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
        const char* value = std::getenv(variable);
        if (value != nullptr && *value != '\0')
            return value;
    }
    return "/tmp";
}

ScratchFolder::ScratchFolder(const fs::path& base) {
    std::string pattern = (base / "skalora-XXXXXX").string();
    // mkdtemp makes the folder with mode 0700, under a name no other run can have.
    if (::mkdtemp(pattern.data()) == nullptr) {
        const int error = errno;
        throw std::runtime_error("Ordner \"" + base.string() + "\" kann nicht verwendet werden. " +
                                 std::strerror(error));
    }
    folder_ = pattern;
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
}

fs::path ScratchFolder::scriptFile() const {
    return folder_ / scratchName(ToolchainRole::ScriptScratch);
}

fs::path ScratchFolder::resultFile() const {
    return folder_ / scratchName(ToolchainRole::ResultScratch);
}

} // namespace skalora::job
