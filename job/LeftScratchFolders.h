// Scratch folders left behind by runs that ended without tidying up: a program that was
// killed, crashed or lost its power. A kept result can take a gigabyte, and under
// $XDG_RUNTIME_DIR that is memory until the user logs out, so each start removes them.
#pragma once

#include <filesystem>
#include <vector>

namespace skalora::job {

// Removes the scratch folders in `base` that belong to no living run: a real folder (never a
// symbolic link) of this user, named as ScratchFolder names them, that holds ScratchFolder's
// mark (its lock file, a regular file holding scratchMark) and whose lock can be taken.
// Anything else is left as it is, whatever its name and age: a user's own "skalora-output"
// holds no mark, and programs side by side never remove each other's folders. Folders of older
// versions, which made no mark, are left too. Returns the folders removed.
std::vector<std::filesystem::path> removeLeftScratchFolders(const std::filesystem::path& base);

// The same for every place scratch folders are made in.
void removeLeftScratchFolders();

} // namespace skalora::job
