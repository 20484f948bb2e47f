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

namespace {

// The value of an environment variable, or nothing when it is unset or empty.
std::optional<fs::path> folderFromEnvironment(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return fs::path(value);
}

// The system's temporary folder: $TMPDIR, else /tmp.
fs::path temporaryFolder() {
    return folderFromEnvironment("TMPDIR").value_or("/tmp");
}

} // namespace

fs::path defaultScratchBase() {
    return folderFromEnvironment("XDG_RUNTIME_DIR").value_or(temporaryFolder());
}

std::optional<std::uintmax_t> freeSpaceOf(const fs::path& folder) {
    std::error_code error;
    const fs::space_info space = fs::space(folder, error);
    if (error)
        return std::nullopt;
    return space.available;
}

fs::path scratchBaseWithRoomFor(std::uintmax_t bytes, const FreeSpaceProbe& freeSpace) {
    const fs::path usual = defaultScratchBase();
    const fs::path roomy = temporaryFolder();
    if (usual == roomy)
        return usual;
    const std::optional<std::uintmax_t> usualFree = freeSpace(usual);
    if (usualFree && *usualFree >= bytes)
        return usual;
    // Where neither can be asked, or neither has room, the usual place gives the usual message.
    const std::optional<std::uintmax_t> roomyFree = freeSpace(roomy);
    if (roomyFree && (!usualFree || *roomyFree > *usualFree))
        return roomy;
    return usual;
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
