// A picture given on standard input ("-"): the readers pick their decoder by a file's
// extension, so the bytes are copied into a scratch file whose extension follows from the
// picture's own first bytes.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace skalora::cli {

// More is refused: a picture larger than this is better given as a file, and the copy lives in
// a scratch folder that may be in memory.
inline constexpr std::uint64_t standardInputLimit = std::uint64_t{1} << 30;

// The extension of the picture format whose signature `head` starts with (png, jpg, gif, bmp,
// tif, webp, ico, wmf, emf), or nothing. `head` holds the first 64 bytes or all there are.
std::optional<QString> pictureExtensionFromContent(const QByteArray& head);

// Copies everything readable from `fd` into `folder`/stdin.<extension>, at most `limit` bytes,
// and returns the file's path. Throws std::runtime_error with a German message when the bytes
// are no picture Skalora reads, are more than `limit`, or cannot be read or written; nothing is
// left then.
std::filesystem::path copyStandardInput(int fd, const std::filesystem::path& folder,
                                        std::uint64_t limit = standardInputLimit);

} // namespace skalora::cli
