#include "PictureDropAndPaste.h"

#include "job/NativeNames.h"
#include "job/ScratchFolder.h"
#include "skalora/imageio.h"

#include <QClipboard>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QWidget>
#include <filesystem>
#include <stdexcept>

namespace skalora::ui {

// The file a local URL names, by its bytes: a file manager percent-encodes a name that is not
// UTF-8 byte by byte, and QUrl::toLocalFile() would put U+FFFD in their place.
QString localFileOf(const QUrl& url) {
    return job::nameFromNative(
        QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

QString firstLocalFile(const QMimeData& data) {
    for (const QUrl& url : data.urls()) {
        if (url.isLocalFile())
            return localFileOf(url);
    }
    return {};
}

DroppedFiles droppedFiles(const QMimeData& data) {
    DroppedFiles dropped;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile())
            continue;
        const QString file = localFileOf(url);
        if (dropped.picture.isEmpty() && imageio::hasReaderFor(job::nativePath(file)))
            dropped.picture = file;
        else
            ++dropped.othersLeft;
    }
    return dropped;
}

QString othersNotLoadedNotice(int othersLeft) {
    if (othersLeft <= 0)
        return {};
    return othersLeft == 1 ? QStringLiteral("Nur das erste Bild wird geladen, die andere Datei "
                                            "nicht.")
                           : QStringLiteral("Nur das erste Bild wird geladen, die %1 anderen "
                                            "Dateien nicht.")
                                 .arg(othersLeft);
}

PictureDropAndPaste::PictureDropAndPaste(QWidget& window) : QObject(&window) {
    window.setAcceptDrops(true);
    window.installEventFilter(this);
    // Fields that take dropped text would otherwise take a dropped file's address as text.
    for (QWidget* control : window.findChildren<QWidget*>()) {
        if (control->acceptDrops())
            control->installEventFilter(this);
    }
}

PictureDropAndPaste::~PictureDropAndPaste() = default;

QString PictureDropAndPaste::scratchFolder() const {
    return scratch_ ? QFile::decodeName(scratch_->path().c_str()) : QString();
}

bool PictureDropAndPaste::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    // Only a drag that holds a picture type Skalora reads is taken, so the pointer says at once
    // whether the drop would be.
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        const DroppedFiles dropped = droppedFiles(*drag->mimeData());
        if (!dropped.picture.isEmpty()) {
            drag->acceptProposedAction();
            return true;
        }
        // Files of other types are refused; text is left to the fields that take it.
        if (dropped.othersLeft > 0) {
            drag->ignore();
            return true;
        }
        break;
    }
    // The drag's source waits for the drop to be answered, so the file is loaded, and any
    // failure shown, only once control is back in the event loop.
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const DroppedFiles dropped = droppedFiles(*drop->mimeData());
        if (dropped.picture.isEmpty()) {
            if (dropped.othersLeft == 0)
                break;
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        QMetaObject::invokeMethod(
            this,
            [this, dropped] {
                if (dropped.othersLeft > 0)
                    emit notice(othersNotLoadedNotice(dropped.othersLeft));
                emit pictureArrived(dropped.picture, dropped.picture);
            },
            Qt::QueuedConnection);
        return true;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void PictureDropAndPaste::paste() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (data == nullptr) {
        emit notice(QStringLiteral("Die Zwischenablage enthält kein Bild."));
        return;
    }
    if (const QString file = firstLocalFile(*data); !file.isEmpty()) {
        emit pictureArrived(file, file);
        return;
    }
    if (!data->hasImage()) {
        emit notice(QStringLiteral("Die Zwischenablage enthält kein Bild."));
        return;
    }
    emit pictureArrived(writeScratchPicture(*data), clipboardCaption());
}

QString PictureDropAndPaste::writeScratchPicture(const QMimeData& data) {
    const QImage picture =
        qvariant_cast<QImage>(data.imageData()).convertToFormat(QImage::Format_RGBA8888);
    if (picture.isNull())
        throw std::runtime_error("Das Bild der Zwischenablage kann nicht gelesen werden");
    // A scratch folder as a calculation's, marked as the program's own: should the window not
    // end in order, the next start removes it with the pasted pictures.
    if (!scratch_) {
        try {
            scratch_ = std::make_unique<job::ScratchFolder>();
        } catch (const std::runtime_error& error) {
            throw std::runtime_error(std::string("Kein Ordner für das Bild der Zwischenablage: ") +
                                     error.what());
        }
    }
    // A new name for each paste: the picture shown must never change under an earlier name.
    const QString file =
        QDir(scratchFolder()).filePath(QStringLiteral("Zwischenablage-%1.png").arg(++pasted_));
    imageio::writePng(QFile::encodeName(file).toStdString(), picture.width(), picture.height(),
                      picture.constBits(), picture.bytesPerLine(), imageio::ChannelOrder::Rgba);
    // Earlier pastes stay until the folder goes: the picture shown may still be one of them
    // when a later paste cannot be loaded.
    return file;
}

} // namespace skalora::ui
