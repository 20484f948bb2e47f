#include "skalora/file_checks.h"

#include "messages.h"

#include <cerrno>
#include <sys/stat.h>

namespace skalora::imageio {
namespace {

// What a file that is not a regular one is, in the words the messages use.
const char* kindOf(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "ein Ordner";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "ein Gerät";
    }
    if (S_ISFIFO(mode)) {
        return "eine benannte Pipe (FIFO)";
    }
    if (S_ISSOCK(mode)) {
        return "ein Socket";
    }
    return "etwas anderes";
}

} // namespace

namespace detail {

std::string notRegularInputMessage(const std::filesystem::path& file, unsigned mode) {
    // A folder keeps the message it always had.
    if (S_ISDIR(mode)) {
        return cannotOpenMessage(file, EISDIR);
    }
    return "„" + file.string() + "“ ist keine gewöhnliche Datei, sondern " + kindOf(mode) +
           "; gelesen werden nur Bilddateien";
}

} // namespace detail

std::string inputFileRefusal(const std::filesystem::path& file) {
    // stat, not open: opening a FIFO waits for a writer, and opening a device may already do
    // something to it.
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
        return detail::cannotOpenMessage(file, errno);
    }
    if (S_ISREG(status.st_mode)) {
        return {};
    }
    return detail::notRegularInputMessage(file, status.st_mode);
}

std::string outputFileRefusal(const std::filesystem::path& file) {
    // lstat: a symbolic link is replaced itself, whatever it points to.
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0 || S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) {
        return {};
    }
    return "„" + file.string() + "“ ist keine gewöhnliche Datei, sondern " +
           kindOf(status.st_mode) + "; ersetzt werden nur gewöhnliche Dateien";
}

} // namespace skalora::imageio
