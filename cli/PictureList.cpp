#include "cli/PictureList.h"

#include "job/NativeNames.h"
#include "skalora/file_checks.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <array>
#include <filesystem>

namespace skalora::cli {
namespace {

namespace fs = std::filesystem;

// Whether a folder entry is left out: hidden ones are, as a run's half-written outputs are.
bool isHidden(const fs::path& entry) {
    return entry.filename().native().starts_with('.');
}

// The pictures below `folder`, listed by their bytes: Qt's listing passes over names that are
// not UTF-8. Files are taken behind links too, and FIFOs, sockets and devices as well (their
// runs refuse them with a message); folders behind links never, since they could loop.
void addFolder(const QString& folder, bool recursive, std::vector<PictureEntry>& pictures) {
    const fs::path root = job::nativePath(folder);
    std::vector<PictureEntry> found;
    std::error_code error;
    auto options = fs::directory_options::skip_permission_denied;
    for (fs::recursive_directory_iterator entry(root, options, error), end; !error && entry != end;
         entry.increment(error)) {
        const fs::path& path = entry->path();
        std::error_code ignored;
        if (entry->is_directory(ignored) && !entry->is_symlink(ignored)) {
            if (!recursive || isHidden(path))
                entry.disable_recursion_pending();
            continue;
        }
        // A link leading nowhere is passed over, and so is a link to a folder.
        if (isHidden(path) || !fs::exists(entry->status(ignored)) ||
            fs::is_directory(entry->status(ignored)))
            continue;
        const QString name = job::nameFromNative(path);
        if (!hasPictureExtension(name))
            continue;
        QString subfolder = job::nameFromNative(path.parent_path().lexically_relative(root));
        if (subfolder == u'.')
            subfolder.clear();
        found.push_back({name, subfolder});
    }
    std::sort(found.begin(), found.end(),
              [](const PictureEntry& a, const PictureEntry& b) { return a.path < b.path; });
    pictures.insert(pictures.end(), found.begin(), found.end());
}

} // namespace

QString inputRefusal(const QString& path) {
    return QString::fromStdString(imageio::inputFileRefusal(job::nativePath(path)));
}

bool hasPictureExtension(const QString& fileName) {
    static const std::array<QString, 11> extensions = {
        QStringLiteral("png"),  QStringLiteral("jpg"), QStringLiteral("jpeg"),
        QStringLiteral("bmp"),  QStringLiteral("gif"), QStringLiteral("tif"),
        QStringLiteral("tiff"), QStringLiteral("ico"), QStringLiteral("webp"),
        QStringLiteral("wmf"),  QStringLiteral("emf")};
    // Only the part after the last dot counts: "a.b.PNG" gives "png", and a name without a dot
    // gives an empty suffix, which matches nothing.
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    return std::find(extensions.begin(), extensions.end(), suffix) != extensions.end();
}

PictureList listPictures(const QStringList& inputs, bool recursive) {
    PictureList list;
    for (const QString& input : inputs) {
        const QString absolute = job::absoluteName(input);
        std::error_code error;
        const fs::file_status status = fs::status(job::nativePath(input), error);
        if (fs::is_directory(status))
            addFolder(absolute, recursive, list.pictures);
        else if (!fs::exists(status))
            list.errors << QStringLiteral("„%1“ gibt es nicht.").arg(input);
        else if (const QString refusal = inputRefusal(input); !refusal.isEmpty())
            list.errors << refusal + u'.';
        else
            list.pictures.push_back({absolute, QString()});
    }
    return list;
}

} // namespace skalora::cli
