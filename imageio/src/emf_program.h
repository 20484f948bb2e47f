// The EMF conversion runs as the program data/emf-to-svg (see imageio/emf-to-svg): a bounded
// exchange of bytes with a child process, which this reader waits for.
#pragma once

#include <chrono>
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

// What one conversion may take: libemf2svg trusts the records it plays, so a crafted file can
// keep it busy or make it allocate without end, and the reader (the window's, too) waits.
struct ConversionBounds {
    std::chrono::milliseconds time;
    std::uint64_t addressSpaceBytes;
};
// For a file of `bytes` bytes whose drawing may take `outputLimit` bytes of text: a floor of
// seconds and a second more per MiB, where real files take a small fraction of that; the
// program's own address space, the file, and the text twice over (libemf2svg's buffer and the
// program's copy of it).
ConversionBounds conversionBounds(std::size_t bytes, std::size_t outputLimit);

// The drawing of `emf` as SVG elements, `drawingWidth` pixels wide, from the program at
// `program`; at most `outputLimit` bytes of it are taken. Throws PictureError when the program
// is missing, fails, is ended by a signal, writes more than that, or oversteps `bounds`; the
// program is ended when its time is up.
std::string drawingFromProgram(const std::filesystem::path& program,
                               std::span<const std::uint8_t> emf, double drawingWidth,
                               std::size_t outputLimit, ConversionBounds bounds);

} // namespace skalora::imageio::detail
