// Which files may be read as pictures and which may be replaced by one. Both front ends and
// every reader ask the same two questions, so each is answered in one place. This part needs
// no picture library, so the command line links it alone. Standard input and output, where a
// front end takes "-" for them, are no files of a name: the caller lets them through before it
// asks.
#pragma once

#include <filesystem>
#include <string>

namespace skalora::imageio {

// Why `file` cannot be read as a picture, found without opening it, so that a FIFO never
// blocks and a device is never touched: only a regular file (also behind symbolic links) is
// a picture file; a folder, device, FIFO or socket is refused, and a file that cannot be
// reached gives the system's reason. Empty for a regular file. Every reader refuses the same
// files with the same message when it opens them, so callers ask first only to refuse early.
std::string inputFileRefusal(const std::filesystem::path& file);

// Why a picture must not be written to `file`: it exists and is neither a regular file nor a
// symbolic link (the link is replaced, its target left as it is), so that no device, FIFO,
// socket or folder is ever replaced by a picture. Empty when it may be written. writePng and
// copyFile refuse such a target themselves, before writing and again before the rename.
std::string outputFileRefusal(const std::filesystem::path& file);

} // namespace skalora::imageio
