// Scratch folders left behind by runs that ended without tidying up: a program that was
// killed, crashed or lost its power. A kept result can take a gigabyte, and under
// $XDG_RUNTIME_DIR that is memory until the user logs out, so each start removes them.
#pragma once

#include <chrono>
#include <filesystem>
#include <vector>

namespace skalora::job {

// Folders without a lock file come from versions that made none, or from a run that is just
// making its folder. Such a folder is taken as left behind only once it has not changed for
// this long: none of those versions kept a folder for longer than a job ran.
inline constexpr std::chrono::hours unlockedScratchFolderAge{24};

// Removes the scratch folders in `base` that belong to no living run: a real folder (never a
// symbolic link) of this user, named as ScratchFolder names them, whose lock can be taken, or
// that has no lock file and has not changed for unlockedScratchFolderAge. Anything else is
// left as it is, so programs side by side never remove each other's folders. Returns the
// folders removed.
std::vector<std::filesystem::path> removeLeftScratchFolders(const std::filesystem::path& base);

// The same for every place scratch folders are made in.
void removeLeftScratchFolders();

} // namespace skalora::job
