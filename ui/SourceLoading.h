// Reads the source picture the user chose, dropped or pasted, off the window's thread where it
// takes long enough to be felt: the window keeps answering while a big picture is decoded and
// its reduced copies are made, and takes it over whole once it is ready. A small file is read
// at once, as is anything that is no regular file (the reader refuses those without waiting),
// so its picture or its failure is there when start() returns.
#pragma once

#include <QObject>
#include <QString>
#include <exception>
#include <memory>

namespace skalora::ui {

class PictureLevels;

// Read on the window's thread: a regular file of at most `maxBytes` whose picture has at most
// `maxPixels` (a small file can still hold a huge, evenly coloured picture) and that no other
// program draws (EMF), or anything that is not a regular file.
struct ReadAtOnceLimits {
    qint64 maxBytes = qint64{1} << 20;
    qint64 maxPixels = qint64{2} << 20;
};
bool readsAtOnce(const QString& file, const ReadAtOnceLimits& limits);

// The picture with every reduced copy made, so that its first paint costs the window nothing.
// Throws what loadPicture throws.
std::shared_ptr<PictureLevels> readSourcePicture(const QString& file);

// Drops a picture's last share on the background pool: freeing a big picture and its copies
// takes the better part of a tenth of a second, which the window would feel as a stall.
void releaseInBackground(std::shared_ptr<PictureLevels> picture);

class SourceLoading : public QObject {
    Q_OBJECT

public:
    explicit SourceLoading(QObject* parent = nullptr);
    // Waits for reads still running; their pictures are dropped.
    ~SourceLoading() override;
    SourceLoading(const SourceLoading&) = delete;
    SourceLoading& operator=(const SourceLoading&) = delete;

    // Starts reading `file`; a read still running is superseded, and its picture or failure
    // is dropped when it comes. A file read at once reports before this returns; its failure
    // is thrown.
    void start(const QString& file, const QString& shownAs);
    bool isLoading() const { return running_ > 0 && latestRunsInBackground_; }
    void setReadAtOnceLimits(ReadAtOnceLimits limits) { limits_ = limits; }

signals:
    // A read off the window's thread has begun or the latest one has ended.
    void loadingChanged(bool loading);
    void loaded(const QString& file, const QString& shownAs,
                std::shared_ptr<skalora::ui::PictureLevels> picture);
    // The latest read off the window's thread failed; rethrow `error` to report it.
    void failed(std::exception_ptr error);

private:
    void startInBackground(const QString& file, const QString& shownAs);

    ReadAtOnceLimits limits_;
    quint64 latest_ = 0;
    int running_ = 0;
    bool latestRunsInBackground_ = false;
};

} // namespace skalora::ui
