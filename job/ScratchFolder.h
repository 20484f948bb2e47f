// A folder of one run's own for the processing script and the result picture, so that runs
// side by side never meet and the program folder is never written to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace skalora::job {

// Where scratch folders are made: $XDG_RUNTIME_DIR when it is set, else the system's
// temporary folder ($TMPDIR, else /tmp).
std::filesystem::path defaultScratchBase();

// Every place scratch folders are made in, each once: the usual base and the temporary folder.
std::vector<std::filesystem::path> scratchBases();

// Whether a name is one that ScratchFolder gives: "skalora-" and six letters or digits.
bool isScratchFolderName(std::string_view name);

// The file in every scratch folder that marks it as made by this program and that its run keeps
// locked (flock) for as long as the folder lives. The kernel lets go of the lock when the
// process ends, however it ends, so a marked folder whose lock can be taken belongs to no living
// run. The name alone could be anybody's, so the file also holds scratchMark, written before it
// gets its name.
inline constexpr std::string_view scratchLockName = ".lock";
inline constexpr std::string_view scratchMark =
    "Skalora: Arbeitsordner eines Laufs. Er wird entfernt, sobald ihn kein Lauf mehr hält.\n";

// Free bytes on the file system holding a folder, or nothing when it cannot be asked.
using FreeSpaceProbe = std::function<std::optional<std::uintmax_t>(const std::filesystem::path&)>;
std::optional<std::uintmax_t> freeSpaceOf(const std::filesystem::path& folder);

// The scratch base for a run whose files may take `bytes`: the usual base when it has room,
// else the temporary folder. $XDG_RUNTIME_DIR is mostly a small file system in memory; a
// large result kept there for as long as its tab is open would take the machine's memory, or
// not fit at all and fail the job after all its work.
std::filesystem::path scratchBaseWithRoomFor(std::uintmax_t bytes,
                                             const FreeSpaceProbe& freeSpace = freeSpaceOf);

// A fresh folder "skalora-XXXXXX" under the base, readable only by the user (0700), whose
// lock file this object holds. It is removed with everything in it when the object goes,
// however the run ended; a folder outliving its process is left to
// removeLeftScratchFolders.
class ScratchFolder {
public:
    // Throws std::runtime_error naming the folder and the system's reason when it cannot be
    // made.
    explicit ScratchFolder(const std::filesystem::path& base = defaultScratchBase());
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return folder_; }
    // The processing script, and the picture it writes beside itself.
    std::filesystem::path scriptFile() const;
    std::filesystem::path resultFile() const;

private:
    void lockAsOurs();

    std::filesystem::path folder_;
    int lockDescriptor_ = -1;
};

} // namespace skalora::job
