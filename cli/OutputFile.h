// Where a result goes and how it gets there: a default name beside the source, a chosen file or
// folder; an existing file is left alone unless the caller allows replacing it; and the result
// appears under its final name only once it is complete.
#pragma once

#include "cli/PictureList.h"
#include "cli/ResultName.h"
#include "skalora/PictureMetadata.h"
#include "skalora/save_formats.h"

#include <QString>
#include <memory>
#include <stdexcept>
#include <variant>

namespace skalora::cli {

struct OutputPlan {
    enum class Kind {
        BesideSource,   // <name>_<W>x<H>.png in the source picture's folder
        File,           // the one picture goes to this file
        Folder,         // default names in this folder, below it the folder inputs' sub-folders
        StandardOutput, // the one picture goes to standard output ("-o -")
    };
    Kind kind = Kind::BesideSource;
    QString target; // the file or folder; absolute
    imageio::SaveSettings save;
    QString namePattern = QString::fromUtf16(defaultNamePattern);

    // How -o is meant: a file only when the call names exactly one picture file and the name
    // is neither an existing folder nor ends with "/"; otherwise a folder.
    static OutputPlan fromOption(const QString* option, bool singlePictureFile);
};

// The format the plan's results are written in: for an output file the format of its
// extension (a name without one gets `chosen`, else PNG), for default names `chosen`, else PNG.
// An extension no writer takes, or one that contradicts `chosen`, gives the German refusal.
// Checked before any work, so a ".jpg" name never gets PNG data.
std::variant<imageio::SaveFormat, QString>
outputFormatFor(const OutputPlan& plan, std::optional<imageio::SaveFormat> chosen);

// "<name>_<W>x<H>.png", where name is the source's file name without its last extension, as
// the window suggests when saving a result.
QString defaultOutputName(const QString& sourcePath, qint64 width, qint64 height);

// Where the picture's result goes; nothing when the plan's name pattern gives no usable name
// for it. `scale` fills {scale}.
std::optional<QString> outputPathFor(const OutputPlan& plan, const PictureEntry& picture,
                                     qint64 width, qint64 height, const QString& scale = {});

// The output exists and replacing it was not allowed.
class OutputExists : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What goes into a result besides the tool's pixels.
struct ResultCarry {
    imageio::PictureMetadata metadata; // fitted to the result; empty: nothing carried
    // Set: the pixels are converted to sRGB (the metadata then says sRGB).
    std::shared_ptr<const imageio::SrgbRows> toSrgb;
};

// What a result of width x height takes from `source`: its colour profile and camera data,
// none with `strip`; with `srgb` its pixels are converted from the source's colour to sRGB and
// tagged so. Throws imageio::PictureError when the source cannot be opened.
ResultCarry resultCarry(const QString& source, int width, int height, bool strip, bool srgb);

// Copies `result` to a hidden temporary file beside `finalPath` and renames it to `finalPath`
// when complete, so no reader ever finds half a picture under the final name; a failure
// removes the temporary file. Without `overwrite` an existing final file is never replaced,
// not even one that appeared while the picture was computed (OutputExists). Other failures
// throw std::runtime_error with the message `Datei "…" kann nicht erstellt werden. <reason>`;
// a final name that outputRefusal refuses, before the copy and again before the rename, with
// that refusal.
// The folder of `finalPath` is made when missing. In another format than PNG, or converted to
// sRGB, the result is written row by row into the temporary file (imageio::saveRows). `carry`
// goes in: into a PNG while its bytes are copied, into other formats once they are written.
void publishResult(const QString& result, const QString& finalPath, bool overwrite,
                   const imageio::SaveSettings& save = {}, const ResultCarry& carry = {});

// Writes the result to standard output in the given format (through a converted file beside
// `result` where the format is not PNG). Throws std::runtime_error with a German message.
void writeResultToStandardOutput(const QString& result, const imageio::SaveSettings& save,
                                 const ResultCarry& carry = {});

// Why a result must not be written to `path` (it is a device, FIFO, socket or folder), or an
// empty text when it is missing, a regular file or a symbolic link (the link itself is
// replaced, as the window's save does).
QString outputRefusal(const QString& path);

// The hidden temporary names publishResult uses beside `finalPath` begin with this.
QString temporaryNamePrefix(const QString& finalPath);

} // namespace skalora::cli
