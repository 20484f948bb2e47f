/*
 * Builds the German error texts that need a value filled in, such as a limit, a size, a code or a
 * path. The functions work from their arguments alone and keep nothing between calls, so they can
 * be called in any order. The texts for a file that cannot be opened or written take their ending
 * from systemReason. Byte limits are shifted right by 20 bits to give whole MiB, dropping any
 * fraction: 1572864 bytes read as 1 MiB.
 */
#include "messages.h"

#include <cerrno>
#include <cstring>

namespace skalora::imageio::detail {

// The dot is added here, so `extension` comes without one: "xyz" gives "(.xyz)".
std::string unknownExtensionMessage(std::string_view extension) {
    return "Unbekannte Bilddateierweiterung (." + std::string(extension) + ")";
}

std::string emfTooSlowMessage(std::chrono::milliseconds limit) {
    // Rounded up, so that 1500 ms reads as 2 s and a positive limit under a second never as 0 s.
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(limit).count();
    return "Die Umwandlung der Metadatei hat nach " + std::to_string(seconds) +
           " s nicht geendet und wurde abgebrochen";
}

std::string emfTooMuchMemoryMessage(std::uint64_t limitBytes) {
    return "Die Umwandlung der Metadatei braucht mehr als die erlaubten " +
           std::to_string(limitBytes >> 20) + " MiB Speicher";
}

std::string jpegErrorMessage(int code) {
    return "JPEG-Fehler #" + std::to_string(code);
}

// The sides are 64-bit so that a size too large for an int can still be reported.
std::string tooLargeMessage(std::int64_t width, std::int64_t height, std::uint64_t limitBytes) {
    return "Das Bild ist zu groß (" + std::to_string(width) + " x " + std::to_string(height) +
           " Pixel); höchstens " + std::to_string(limitBytes >> 20) +
           " MiB Bildspeicher sind erlaubt";
}

std::string systemReason(int error) {
    switch (error) {
    case ENOENT:
        return "Datei oder Verzeichnis nicht gefunden";
    case EACCES:
    case EPERM:
        return "Keine Berechtigung";
    case EISDIR:
        return "Ist ein Verzeichnis";
    case ENOTDIR:
        return "Ist kein Verzeichnis";
    case ENOSPC:
        return "Auf dem Gerät ist kein Speicherplatz mehr verfügbar";
    case EDQUOT:
        return "Der zugewiesene Plattenplatz (Quota) ist überschritten";
    case EROFS:
        return "Dateisystem ist nur lesbar";
    case ENAMETOOLONG:
        return "Der Dateiname ist zu lang";
    case EIO:
        return "Eingabe-/Ausgabefehler";
    case EFBIG:
        return "Datei zu groß";
    case EINVAL:
        return "Ungültiges Argument";
    case ENOMEM:
        return "Nicht genügend Hauptspeicher verfügbar";
    default:
        // Other values get the C library's text, whose language follows the process's locale; the
        // returned string holds its own copy, which later strerror calls cannot change.
        return std::strerror(error);
    }
}

// `error` is passed in rather than read from errno here, since building the text may itself change
// errno.
std::string cannotOpenMessage(const std::filesystem::path& file, int error) {
    return "Die Datei „" + file.string() + "“ kann nicht geöffnet werden: " + systemReason(error);
}

std::string cannotWriteMessage(const std::filesystem::path& file, int error) {
    return "Die Datei „" + file.string() +
           "“ kann nicht geschrieben werden: " + systemReason(error);
}

std::string tooLongFileMessage(const std::filesystem::path& file, std::uint64_t limitBytes) {
    return "Die Datei „" + file.string() + "“ ist länger als die erlaubten " +
           std::to_string(limitBytes >> 20) + " MiB";
}

} // namespace skalora::imageio::detail
