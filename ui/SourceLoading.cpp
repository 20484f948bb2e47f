/*
 * Splits source reads between the calling thread and a reader thread of their own. Cheap checks on
 * the file come first; a read that passes them reports through loaded before start() returns, and
 * one that doesn't reports from its thread's finished handler. A counter raised by each start()
 * marks the newest request, so a reader that ends late finds its number outdated and emits
 * nothing.
 */
#include "SourceLoading.h"

#include "PictureLevels.h"
#include "PictureLoading.h"
#include "job/NativeNames.h"
#include "skalora/imageio.h"

#include <QFile>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <filesystem>
#include <utility>

namespace skalora::ui {

namespace {

// An EMF file is drawn by the program emf-to-svg, whose time its size does not tell: a small
// crafted file can keep it busy until the reader ends it.
bool isDrawnByAProgram(const std::filesystem::path& path) {
    return QString::fromStdString(path.extension().string())
               .compare(QStringLiteral(".emf"), Qt::CaseInsensitive) == 0;
}

} // namespace

bool readsAtOnce(const QString& file, const ReadAtOnceLimits& limits) {
    const std::filesystem::path path = job::nativePath(file);
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        return true;
    if (isDrawnByAProgram(path))
        return false;
    const std::uintmax_t bytes = std::filesystem::file_size(path, error);
    // A negative limit is raised to 0 before the unsigned cast, which would otherwise turn it into
    // a huge one.
    if (error || bytes > std::uintmax_t(std::max<qint64>(limits.maxBytes, 0)) ||
        limits.maxBytes < 0)
        return false;
    try {
        const imageio::PictureSize size = imageio::readPictureSize(path);
        // Multiplied in 64 bits. With the default limit of 2097152 pixels, 2048 x 1024 still
        // passes and 2048 x 1025 goes to the background.
        return qint64{size.width} * size.height <= limits.maxPixels;
    } catch (const std::exception&) {
        return true; // the whole read reports the failure at once, with its own message
    }
}

std::shared_ptr<PictureLevels> readSourcePicture(const QString& file) {
    auto levels = std::make_shared<PictureLevels>(loadShownPicture(file));
    levels->makeAllHalvings();
    return levels;
}

void releaseInBackground(std::shared_ptr<PictureLevels> picture) {
    // The caller must move its share in, since a kept copy makes the count 2; a null pointer
    // counts 0 and returns here too.
    if (picture.use_count() != 1)
        return; // others still show it; the share goes with them
    QThreadPool::globalInstance()->start([last = std::move(picture)]() mutable { last.reset(); });
}

SourceLoading::SourceLoading(QObject* parent) : QObject(parent) {}

SourceLoading::~SourceLoading() {
    for (QThread* reader : findChildren<QThread*>(Qt::FindDirectChildrenOnly))
        reader->wait();
}

void SourceLoading::start(const QString& file, const QString& shownAs) {
    ++latest_;
    // Taken before the state below changes, so loadingChanged is emitted only on a real change.
    const bool wasLoading = isLoading();
    if (!readsAtOnce(file, limits_)) {
        startInBackground(file, shownAs);
        if (!wasLoading)
            emit loadingChanged(true);
        return;
    }
    // A superseded reader may still count in running_; clearing this makes isLoading() false
    // before listeners ask.
    latestRunsInBackground_ = false;
    if (wasLoading)
        emit loadingChanged(false);
    emit loaded(file, shownAs, readSourcePicture(file));
}

void SourceLoading::startInBackground(const QString& file, const QString& shownAs) {
    struct Outcome {
        std::shared_ptr<PictureLevels> picture;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    QThread* reader = QThread::create([file, outcome] {
        try {
            outcome->picture = readSourcePicture(file);
        } catch (...) {
            // An exception leaving the thread's function would end the program.
            outcome->error = std::current_exception();
        }
    });
    reader->setParent(this);
    const quint64 generation = latest_;
    connect(reader, &QThread::finished, this, [this, reader, generation, outcome, file, shownAs] {
        // finished is emitted shortly before the thread really ends, and a running QThread must
        // not be deleted.
        reader->wait();
        delete reader;
        --running_;
        if (generation != latest_)
            return; // superseded by a later load
        latestRunsInBackground_ = false;
        emit loadingChanged(false);
        if (outcome->error)
            emit failed(outcome->error);
        else
            emit loaded(file, shownAs, std::move(outcome->picture));
    });
    ++running_;
    latestRunsInBackground_ = true;
    reader->start();
}

} // namespace skalora::ui
