#include "cli/PictureList.h"

#include "skalora/file_checks.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <array>

namespace skalora::cli {
namespace {

void addFolder(const QString& folder, bool recursive, std::vector<PictureEntry>& pictures) {
    const QDir root(folder);
    // System: FIFOs, sockets and devices too, which the runs refuse with a message.
    QDirIterator files(folder, QDir::Files | QDir::System | QDir::NoDotAndDotDot,
                       recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    std::vector<PictureEntry> found;
    while (files.hasNext()) {
        const QFileInfo file(files.next());
        // A link leading nowhere is passed over, as before System listed it.
        if (!hasPictureExtension(file.fileName()) || !file.exists())
            continue;
        QString subfolder = root.relativeFilePath(file.absolutePath());
        if (subfolder == u'.')
            subfolder.clear();
        found.push_back({file.absoluteFilePath(), subfolder});
    }
    std::sort(found.begin(), found.end(),
              [](const PictureEntry& a, const PictureEntry& b) { return a.path < b.path; });
    pictures.insert(pictures.end(), found.begin(), found.end());
}

} // namespace

QString inputRefusal(const QString& path) {
    return QString::fromStdString(imageio::inputFileRefusal(QFile::encodeName(path).toStdString()));
}

bool hasPictureExtension(const QString& fileName) {
    static const std::array<QString, 11> extensions = {
        QStringLiteral("png"),  QStringLiteral("jpg"), QStringLiteral("jpeg"),
        QStringLiteral("bmp"),  QStringLiteral("gif"), QStringLiteral("tif"),
        QStringLiteral("tiff"), QStringLiteral("ico"), QStringLiteral("webp"),
        QStringLiteral("wmf"),  QStringLiteral("emf")};
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    return std::find(extensions.begin(), extensions.end(), suffix) != extensions.end();
}

PictureList listPictures(const QStringList& inputs, bool recursive) {
    PictureList list;
    for (const QString& input : inputs) {
        const QFileInfo info(input);
        if (info.isDir())
            addFolder(info.absoluteFilePath(), recursive, list.pictures);
        else if (!info.exists())
            list.errors << QStringLiteral("„%1“ gibt es nicht.").arg(input);
        else if (const QString refusal = inputRefusal(input); !refusal.isEmpty())
            list.errors << refusal + u'.';
        else
            list.pictures.push_back({info.absoluteFilePath(), QString()});
    }
    return list;
}

} // namespace skalora::cli
