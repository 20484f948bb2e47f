// A folder of one run's own for the processing script and the result picture, so that runs
// side by side never meet and the program folder is never written to.
#pragma once

#include <filesystem>
#include <string>

namespace skalora::job {

// Where scratch folders are made: $XDG_RUNTIME_DIR when it is set, else the system's
// temporary folder ($TMPDIR, else /tmp).
std::filesystem::path defaultScratchBase();

// A fresh folder "skalora-XXXXXX" under the base, readable only by the user (0700). It is
// removed with everything in it when the object goes, however the run ended.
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
    std::filesystem::path folder_;
};

} // namespace skalora::job
