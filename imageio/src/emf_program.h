// The EMF conversion runs as the program data/emf-to-svg (see imageio/emf-to-svg): a bounded
// exchange of bytes with a child process, which this reader waits for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace skalora::imageio::detail {

inline constexpr const char* kEmfProgramName = "emf-to-svg";

// Where the program lies: beside the executable or library that holds this reader (the
// script engine and picture-info live in data/ themselves), or in the data/ folder beside it
// (the window's executable). Only when neither has it, as for the tests' executables, in the
// folder $SKALORA_DATA_DIR names. Empty when none has it.
std::filesystem::path emfProgram();

// The drawing of `emf` as SVG elements, `drawingWidth` pixels wide, from the program at
// `program`; at most `outputLimit` bytes of it are taken. Throws PictureError when the program
// is missing, fails, is ended by a signal or writes more than that.
std::string drawingFromProgram(const std::filesystem::path& program,
                               std::span<const std::uint8_t> emf, double drawingWidth,
                               std::size_t outputLimit);

} // namespace skalora::imageio::detail
