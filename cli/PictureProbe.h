// Asks data/picture-info for a picture's size without waiting for it, so that the batch and the
// progress display go on meanwhile.
#pragma once

#include <QObject>
#include <QString>

class QProcess;

namespace skalora::cli {

struct ProbeResult {
    bool ok = false;
    int width = 0;
    int height = 0;
    QString error; // the reader's message when not ok
};

class PictureProbe : public QObject {
    Q_OBJECT

public:
    // `helper` is the picture-info executable.
    PictureProbe(QString helper, QObject* parent = nullptr);
    ~PictureProbe() override;
    PictureProbe(const PictureProbe&) = delete;
    PictureProbe& operator=(const PictureProbe&) = delete;

    // finished() follows exactly once, never from within start().
    void start(const QString& picture);
    // Ends the helper; finished() does not come any more.
    void cancel();

signals:
    void finished(const skalora::cli::ProbeResult& result);

private:
    void ended();

    QString helper_;
    QProcess* process_ = nullptr;
    bool done_ = false;
};

} // namespace skalora::cli
