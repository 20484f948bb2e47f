/*
 * Works out the format and path of a picture's result and delivers it there without showing an
 * unfinished file. A plan made by fromOption feeds outputFormatFor and outputPathFor; resultCarry
 * collects what the source hands on, and publishResult or writeResultToStandardOutput then writes
 * it. A PNG that needs no colour conversion is copied with the metadata put in, anything else goes
 * through convertInto. The copying and moving helpers report system errors as numbers, 0 for
 * success, and publishResult turns them into exceptions after removing its temporary file.
 */
#include "cli/OutputFile.h"

#include "job/FileDescriptor.h"
#include "job/NativeNames.h"
#include "job/ToolRunner.h"
#include "skalora/file_checks.h"
#include "skalora/imageio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>
#include <vector>

namespace skalora::cli {
namespace {

std::runtime_error cannotCreate(const QString& file, int error) {
    return std::runtime_error(QStringLiteral("Datei \"%1\" kann nicht erstellt werden. %2")
                                  .arg(file, job::systemErrorText(error))
                                  .toStdString());
}

// Copies the whole of `from` into the open `to`; returns 0 or the system's error code.
int copyInto(const QString& from, int to) {
    job::FileDescriptor source(::open(job::nativeName(from).constData(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0)
        return errno;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(source.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (got == 0)
            return 0;
        if (const int error = job::writeAll(to, buffer.data(), std::size_t(got)))
            return error;
    }
}

// A fresh hidden file beside the final one, made with the usual permissions (0666 less the
// umask), since it becomes the user's picture.
std::pair<QByteArray, int> createTemporary(const QString& finalPath) {
    // The number tells apart calls in one process, even from several threads, and the process id
    // tells apart processes: cat.png in process 4711 gets .cat.png.4711-0.part, the next call a
    // name with 4711-1.
    static std::atomic<unsigned> counter{0};
    const QString prefix = temporaryNamePrefix(finalPath);
    for (;;) {
        const QByteArray name = job::nativeName(
            QStringLiteral("%1%2-%3.part").arg(prefix).arg(::getpid()).arg(counter++));
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // One int carries both outcomes: a descriptor from 0 up, or the negated error code. A name
        // already taken is not a failure; the loop goes on with the next number.
        if (fd >= 0 || errno != EEXIST)
            return {name, fd < 0 ? -errno : fd};
    }
}

void refuseIrregular(const QString& finalPath) {
    if (const QString refusal = outputRefusal(finalPath); !refusal.isEmpty())
        throw std::runtime_error(refusal.toStdString());
}

// Moves the complete temporary file to its final name; returns 0 or the system's error code.
int moveIntoPlace(const QByteArray& temporary, const QString& finalPath, bool overwrite) {
    const QByteArray final = job::nativeName(finalPath);
    if (overwrite) {
        // A rename replaces whatever has the name, a device or FIFO too.
        refuseIrregular(finalPath);
        // Both names are in one folder and so on one file system, where rename swaps the file in
        // as a single step.
        return std::rename(temporary.constData(), final.constData()) == 0 ? 0 : errno;
    }
    // Checks and renames in one step, so a file that turned up since publishResult looked is kept;
    // the call then gives EEXIST.
    if (::renameat2(AT_FDCWD, temporary.constData(), AT_FDCWD, final.constData(),
                    RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // A file system without the no-replace rename: a hard link fails just as well when the
    // name is taken.
    if (::link(temporary.constData(), final.constData()) != 0)
        return errno;
    ::unlink(temporary.constData());
    return 0;
}

// Writes the converted result into the temporary file (made O_EXCL, so the name is ours):
// imageio writes under a name of its own beside it and renames that onto the temporary one.
int convertInto(const QString& result, const QByteArray& temporary,
                const imageio::SaveSettings& save, const ResultCarry& carry) {
    // Stays empty without metadata, so the save functions get no step to run. The lambda refers to
    // carry, which outlives this local.
    imageio::EmbedStep embed;
    if (!carry.metadata.empty())
        embed = [&carry](const std::filesystem::path& written, imageio::SaveFormat format) {
            imageio::embedPictureMetadata(written, format, carry.metadata);
        };
    const std::string from = job::nativeName(result).toStdString();
    try {
        if (carry.toSrgb) {
            // Pixels are pulled from the PNG through the converter, so rows has to be declared
            // before converted and live longer.
            imageio::PngFileRows rows(from);
            imageio::SrgbRowSource converted(rows, *carry.toSrgb);
            imageio::saveRows(converted, temporary.toStdString(), save, embed);
        } else {
            imageio::saveResult(from, temporary.toStdString(), save, embed);
        }
        return 0;
    } catch (const imageio::PictureError& error) {
        throw std::runtime_error(error.what());
    }
}

// The tool's PNG as it is, with the metadata's chunks put in front of its picture data.
int copyWithMetadataInto(const QString& from, int to, const imageio::PictureMetadata& metadata) {
    if (metadata.empty())
        return copyInto(from, to);
    job::FileDescriptor source(::open(job::nativeName(from).constData(), O_RDONLY | O_CLOEXEC));
    if (source.get() < 0)
        return errno;
    try {
        return imageio::copyPngWithMetadata(source.get(), to, metadata);
    } catch (const imageio::PictureError& error) {
        throw std::runtime_error(error.what());
    }
}

bool isPlainPng(const imageio::SaveSettings& save, const ResultCarry& carry) {
    // A colour conversion changes the pixels, so even a PNG then has to be written anew and cannot
    // be copied.
    return save.format == imageio::SaveFormat::Png && !carry.toSrgb;
}

QString viewText(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

OutputPlan planOf(OutputPlan::Kind kind, QString target = {}) {
    OutputPlan plan;
    plan.kind = kind;
    plan.target = std::move(target);
    return plan;
}

NameFields fieldsOf(const PictureEntry& picture, qint64 width, qint64 height,
                    const QString& scale) {
    const QFileInfo source(picture.path);
    const QString fileName = source.fileName();
    // Split at the last dot, as completeBaseName does: cat.old.jpg gives cat.old and jpg, while a
    // name without a dot gives an empty extension.
    const qsizetype dot = fileName.lastIndexOf(u'.');
    return {source.completeBaseName(), dot < 0 ? QString() : fileName.mid(dot + 1), width, height,
            scale};
}

} // namespace

OutputPlan OutputPlan::fromOption(const QString* option, bool singlePictureFile) {
    if (option == nullptr)
        return planOf(Kind::BesideSource);
    if (*option == u"-")
        return planOf(Kind::StandardOutput);
    // With an error code the folder test does not throw; a path that is missing or cannot be
    // examined counts as no folder.
    std::error_code ignored;
    const bool namesFolder =
        std::filesystem::is_directory(job::nativePath(*option), ignored) || option->endsWith(u'/');
    if (singlePictureFile && !namesFolder)
        return planOf(Kind::File, job::absoluteName(*option));
    return planOf(Kind::Folder, job::absoluteName(*option));
}

std::variant<imageio::SaveFormat, QString>
outputFormatFor(const OutputPlan& plan, std::optional<imageio::SaveFormat> chosen) {
    if (plan.kind != OutputPlan::Kind::File)
        return chosen.value_or(imageio::SaveFormat::Png);
    const QString extension = QFileInfo(plan.target).suffix();
    // suffix() is empty for a name without a dot and for one that ends in a dot; only the first
    // counts as having no extension, the second goes on to the check below.
    if (extension.isEmpty() && !QFileInfo(plan.target).fileName().endsWith(u'.'))
        return chosen.value_or(imageio::SaveFormat::Png);
    const bool lossless = chosen == imageio::SaveFormat::WebpLossless;
    const auto format = imageio::saveFormatForExtension(extension.toStdString(), lossless);
    if (!format)
        return QString::fromStdString(imageio::unwritableExtensionMessage(extension.toStdString()));
    if (chosen && *chosen != *format)
        return QStringLiteral("-f/--format %1 passt nicht zur Endung von „%2“.")
            .arg(viewText(imageio::saveFormatName(*chosen)).toLower(),
                 QFileInfo(plan.target).fileName());
    return *format;
}

QString defaultOutputName(const QString& sourcePath, qint64 width, qint64 height) {
    // The slash puts the name into the root folder, so for cat.png at 800x600 the path comes back
    // as /cat_800x600.png and mid(1) leaves the bare name. The default pattern has to give a name
    // here, as the optional is read directly.
    const PictureEntry picture{QStringLiteral("/") + QFileInfo(sourcePath).fileName(), {}};
    return outputPathFor(OutputPlan(), picture, width, height)->mid(1);
}

std::optional<QString> outputPathFor(const OutputPlan& plan, const PictureEntry& picture,
                                     qint64 width, qint64 height, const QString& scale) {
    if (plan.kind == OutputPlan::Kind::File)
        return plan.target;
    if (plan.kind == OutputPlan::Kind::StandardOutput)
        return QStringLiteral("-");
    const auto base = expandNamePattern(plan.namePattern, fieldsOf(picture, width, height, scale));
    if (!base)
        return std::nullopt;
    const QString name = *base + u'.' + viewText(imageio::saveExtension(plan.save.format));
    switch (plan.kind) {
    case OutputPlan::Kind::BesideSource:
        return QFileInfo(picture.path).dir().filePath(name);
    case OutputPlan::Kind::File:
        return plan.target;
    case OutputPlan::Kind::Folder:
        // A picture found in sub-folder a/b goes to a/b below the target, so equal names from
        // different sub-folders stay apart.
        return QDir::cleanPath(
            QDir(plan.target)
                .filePath(picture.subfolder.isEmpty() ? name : picture.subfolder + u'/' + name));
    case OutputPlan::Kind::StandardOutput:
        break;
    }
    return std::nullopt;
}

QString outputRefusal(const QString& path) {
    return QString::fromStdString(imageio::outputFileRefusal(job::nativePath(path)));
}

QString temporaryNamePrefix(const QString& finalPath) {
    const QFileInfo info(finalPath);
    // For /p/cat.png this gives /p/.cat.png. with the last dot included. The leading dot hides the
    // file, so listPictures passes over it when it walks the folder.
    return info.dir().filePath(u'.' + info.fileName() + u'.');
}

ResultCarry resultCarry(const QString& source, int width, int height, bool strip, bool srgb) {
    ResultCarry carry;
    // Nothing is needed from the source then, so it is not even opened.
    if (strip && !srgb)
        return carry;
    imageio::PictureMetadata metadata = imageio::readPictureMetadata(job::nativePath(source));
    if (srgb) {
        // Built first, from the source's own colour, since the next steps empty or re-tag the
        // metadata.
        carry.toSrgb = std::make_shared<const imageio::SrgbRows>(metadata.colour);
        if (strip)
            metadata = {};
        // With --strip too the pixels are sRGB, and the sRGB chunk, no profile, says so.
        imageio::markAsSrgb(metadata);
    }
    imageio::prepareForResult(metadata, width, height);
    carry.metadata = std::move(metadata);
    return carry;
}

void publishResult(const QString& result, const QString& finalPath, bool overwrite,
                   const imageio::SaveSettings& save, const ResultCarry& carry) {
    // Asked before any folder or file is made, and again in moveIntoPlace when overwriting, as
    // something else may have taken the name in the meantime.
    refuseIrregular(finalPath);
    // By the name's bytes: Qt's own checks look for another file where a name is not UTF-8.
    std::error_code error;
    const std::filesystem::path native = job::nativePath(finalPath);
    if (!overwrite && std::filesystem::exists(native, error))
        throw OutputExists(finalPath.toStdString());
    std::filesystem::create_directories(native.parent_path(), error);
    if (error)
        throw cannotCreate(finalPath, error.value());

    const auto [temporary, fd] = createTemporary(finalPath);
    if (fd < 0)
        throw cannotCreate(finalPath, -fd);
    job::FileDescriptor output(fd);
    int failure = 0;
    try {
        if (isPlainPng(save, carry))
            failure = copyWithMetadataInto(result, output.get(), carry.metadata);
        // Done before convertInto and the rename, since a write error may show only at closing. An
        // earlier failure keeps its own code.
        if (const int closeError = output.release(); failure == 0)
            failure = closeError;
        // Up to here the temporary file is empty and merely holds the name, which imageio's
        // finished file takes over.
        if (failure == 0 && !isPlainPng(save, carry))
            failure = convertInto(result, temporary, save, carry);
        if (failure == 0)
            failure = moveIntoPlace(temporary, finalPath, overwrite);
    } catch (...) {
        ::unlink(temporary.constData());
        throw;
    }
    if (failure == 0)
        return;
    ::unlink(temporary.constData());
    // The final name was taken while the result was being written, as reported by the no-replace
    // rename or the link.
    if (failure == EEXIST)
        throw OutputExists(finalPath.toStdString());
    throw cannotCreate(finalPath, failure);
}

void writeResultToStandardOutput(const QString& result, const imageio::SaveSettings& save,
                                 const ResultCarry& carry) {
    QString written = result;
    if (!isPlainPng(save, carry)) {
        written = QFileInfo(result).dir().filePath(QStringLiteral("standard-output.") +
                                                   viewText(imageio::saveExtension(save.format)));
        convertInto(result, job::nativeName(written), save, carry);
    }
    // The converted file already has its metadata, so its bytes go out unchanged; an unconverted
    // PNG gets it on the way.
    const int error = written == result
                          ? copyWithMetadataInto(result, STDOUT_FILENO, carry.metadata)
                          : copyInto(written, STDOUT_FILENO);
    // Removed before the error is looked at, so a failed write leaves no converted file behind;
    // the test spares result itself.
    if (written != result)
        QFile::remove(written);
    if (error != 0)
        throw std::runtime_error(
            QStringLiteral("Die Standardausgabe kann nicht geschrieben werden. %1")
                .arg(job::systemErrorText(error))
                .toStdString());
}

} // namespace skalora::cli
