// Which pictures a call works on: the files named, and the pictures in the folders named.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace skalora::cli {

struct PictureEntry {
    QString path; // absolute: the processing script reads it from its own scratch folder
    // Below which folder input it was found, as a relative folder ("" for a file input or a
    // picture directly in the folder input), so that an output folder can mirror the tree.
    QString subfolder;
};

struct PictureList {
    std::vector<PictureEntry> pictures;
    QStringList errors; // inputs that do not exist or are no files to read
};

// Why the picture file `path` cannot be read (a device, FIFO, socket, or a link to one), in the
// readers' words, or an empty text for a regular file. Asked without opening the file, so a
// FIFO never blocks.
QString inputRefusal(const QString& path);

// Whether a file name has an extension the window's open dialog offers (any case, since the
// reader compares it in lower case).
bool hasPictureExtension(const QString& fileName);

// A file input is taken whatever its extension, so that a wrong one is reported with the
// reader's own message. In folders, only files with a picture extension are taken, in name
// order, hidden ones left out (a run's half-written outputs are hidden); sub-folders only with
// `recursive`, symbolic links to folders never (they could loop). A device, FIFO or socket
// named with a picture extension in a folder is listed too, so that its run reports it; one
// named as an input is an error of the call.
PictureList listPictures(const QStringList& inputs, bool recursive);

} // namespace skalora::cli
