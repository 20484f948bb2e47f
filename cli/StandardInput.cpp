/*
 * Saves a picture arriving on a descriptor as a file whose extension is chosen from its first
 * bytes. A pipe cannot be rewound, so the bytes read for recognition are kept and written ahead of
 * the rest. Failures leave as std::runtime_error with a German message, and a file already begun
 * is removed first.
 */
#include "cli/StandardInput.h"

#include "job/FileDescriptor.h"
#include "job/ToolRunner.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace skalora::cli {
namespace {

// Must reach past the furthest signature in pictureExtensionFromContent(): four bytes at offset 40
// need 44.
constexpr std::size_t headSize = 64;

// A head too short for the signature is no match, so tiny inputs need no check by the caller.
bool startsWith(const QByteArray& head, std::size_t at, const QByteArray& signature) {
    return std::size_t(head.size()) >= at + std::size_t(signature.size()) &&
           head.mid(qsizetype(at), signature.size()) == signature;
}

// Reads up to `size` bytes, fewer only at the end of the input; -errno on failure.
ssize_t readFully(int fd, char* into, std::size_t size) {
    std::size_t got = 0;
    // A pipe may hand over less than was asked for, say 10 of 64 bytes, so a single short read
    // does not mean the input has ended.
    while (got < size) {
        const ssize_t now = ::read(fd, into + got, size - got);
        if (now < 0 && errno == EINTR)
            continue;
        if (now < 0)
            return -errno;
        if (now == 0)
            break;
        got += std::size_t(now);
    }
    return ssize_t(got);
}

[[noreturn]] void failReading(int error) {
    throw std::runtime_error(QStringLiteral("Die Standardeingabe kann nicht gelesen werden. %1")
                                 .arg(job::systemErrorText(error))
                                 .toStdString());
}

// Copies the rest of the input after `head`; an errno value, -1 past the limit, or 0.
int copyRest(int from, int to, const QByteArray& head, std::uint64_t limit) {
    if (const int error = job::writeAll(to, head.constData(), std::size_t(head.size())))
        return error;
    std::uint64_t total = std::uint64_t(head.size());
    std::vector<char> buffer(std::size_t{1} << 20);
    for (;;) {
        const ssize_t got = readFully(from, buffer.data(), buffer.size());
        // Read errors are thrown while write errors are returned, so the caller has to clean up on
        // both ways out.
        if (got < 0)
            failReading(int(-got));
        if (got == 0)
            return 0;
        // Counted before writing and including the head, so the block that crosses the limit never
        // reaches the file; a total equal to the limit is still accepted.
        total += std::uint64_t(got);
        if (total > limit)
            return -1;
        if (const int error = job::writeAll(to, buffer.data(), std::size_t(got)))
            return error;
    }
}

} // namespace

std::optional<QString> pictureExtensionFromContent(const QByteArray& head) {
    struct Signature {
        std::size_t at;
        QByteArray bytes;
        const char* extension;
    };
    // Signatures containing zero bytes need their length spelled out, because QByteArray would
    // otherwise end at the first zero.
    static const Signature signatures[] = {
        {0, QByteArray("\x89PNG\r\n\x1a\n", 8), "png"},
        {0, QByteArray("\xff\xd8\xff", 3), "jpg"},
        {0, QByteArray("GIF87a"), "gif"},
        {0, QByteArray("GIF89a"), "gif"},
        {0, QByteArray("BM"), "bmp"},
        {0, QByteArray("II*\0", 4), "tif"},
        {0, QByteArray("MM\0*", 4), "tif"},
        {0, QByteArray("II+\0", 4), "tif"},
        {0, QByteArray("MM\0+", 4), "tif"},
        {0, QByteArray("\0\0\1\0", 4), "ico"},
        {0, QByteArray("\xd7\xcd\xc6\x9a", 4), "wmf"},
        {0, QByteArray("\1\0\x09\0", 4), "wmf"},
        {0, QByteArray("\2\0\x09\0", 4), "wmf"},
        {40, QByteArray(" EMF"), "emf"},
    };
    // Kept out of the table, whose entries test one place each: RIFF also contains other formats,
    // so the second mark at byte 8 has to match too.
    if (startsWith(head, 0, "RIFF") && startsWith(head, 8, "WEBP"))
        return QStringLiteral("webp");
    for (const Signature& signature : signatures) {
        if (startsWith(head, signature.at, signature.bytes))
            return QString::fromLatin1(signature.extension);
    }
    return std::nullopt;
}

std::filesystem::path copyStandardInput(int fd, const std::filesystem::path& folder,
                                        std::uint64_t limit) {
    QByteArray head(qsizetype(headSize), Qt::Uninitialized);
    const ssize_t got = readFully(fd, head.data(), headSize);
    if (got < 0)
        failReading(int(-got));
    // Drops the uninitialised tail, which would otherwise be compared with signatures and written
    // to the file.
    head.truncate(qsizetype(got));
    const auto extension = pictureExtensionFromContent(head);
    if (!extension)
        throw std::runtime_error(got == 0 ? "Die Standardeingabe ist leer."
                                          : "Die Standardeingabe ist kein Bild, das Skalora "
                                            "liest (PNG, JPEG, GIF, BMP, TIFF, WebP, ICO, WMF "
                                            "oder EMF).");
    const std::filesystem::path file = folder / ("stdin." + extension->toStdString());
    // O_EXCL refuses a name that already exists instead of overwriting it, 0600 keeps the copy to
    // its owner, and O_CLOEXEC keeps the descriptor out of programs started later.
    job::FileDescriptor to(::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (to.get() < 0)
        failReading(errno);
    int error = 0;
    try {
        error = copyRest(fd, to.get(), head, limit);
    } catch (...) {
        ::unlink(file.c_str());
        throw;
    }
    // Closing can report a write error that came late, so it counts as a failed copy, but an
    // earlier error takes precedence.
    if (const int closeError = to.release(); error == 0)
        error = closeError;
    if (error == 0)
        return file;
    ::unlink(file.c_str());
    // Errno values are positive, which leaves -1 free to mean the limit; the shift turns bytes
    // into MiB, 1073741824 into 1024.
    if (error < 0)
        throw std::runtime_error(
            QStringLiteral("Die Standardeingabe ist länger als %1 MiB; ein so großes Bild bitte "
                           "als Datei angeben.")
                .arg(limit >> 20)
                .toStdString());
    failReading(error);
}

} // namespace skalora::cli
