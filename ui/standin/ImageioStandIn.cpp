// Stand-in for the shared picture I/O module while it is being built: reads through Qt's
// image plug-ins. Replaced by the real module, which owns the exact messages.
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <cstring>
#include <skalora/imageio.h>

namespace skalora::imageio {

// Returns tightly packed RGBA pixels, top row first; throws PictureError for an unlisted extension
// or when decoding yields a null image.
Picture readPicture(const std::filesystem::path& file) {
    const QString name = QFile::decodeName(file.string().c_str());
    const QString extension = QFileInfo(name).suffix();
    const QString lower = extension.toLower();
    static const QStringList known = {QStringLiteral("png"),  QStringLiteral("jpg"),
                                      QStringLiteral("jpeg"), QStringLiteral("bmp"),
                                      QStringLiteral("gif"),  QStringLiteral("tif"),
                                      QStringLiteral("tiff"), QStringLiteral("ico")};
    // The check uses the lower-cased suffix, so "A.PNG" passes, while the message keeps the
    // original spelling; a name without a suffix is rejected too.
    if (!known.contains(lower))
        throw PictureError(("Unbekannte Bilddateierweiterung (." + extension + ")").toStdString());
    QImageReader reader(name, lower.toLatin1());
    QImage image = reader.read();
    if (image.isNull())
        throw PictureError("Ungültiges Bild");
    // Fixes four bytes per pixel in R, G, B, A order, which the size and copy arithmetic below
    // depends on.
    image = image.convertToFormat(QImage::Format_RGBA8888);
    Picture picture;
    picture.width = image.width();
    picture.height = image.height();
    // Widening before multiplying avoids int overflow: 30000 x 30000 x 4 is 3.6 billion.
    picture.rgba.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
    // Row y starts at y * width * 4, so with width 10 row 2 begins at byte 80.
    for (int y = 0; y < picture.height; ++y)
        std::memcpy(picture.rgba.data() + static_cast<std::size_t>(y) * picture.width * 4,
                    image.constScanLine(y), static_cast<std::size_t>(picture.width) * 4);
    return picture;
}

// Decodes the whole picture just for its dimensions, so it costs as much as readPicture and throws
// the same errors.
PictureSize readPictureSize(const std::filesystem::path& file) {
    const Picture picture = readPicture(file);
    return {picture.width, picture.height};
}

// Throws on every call, before touching any file or argument.
void writePng(const std::filesystem::path&, int, int, const std::uint8_t*, std::ptrdiff_t,
              ChannelOrder) {
    throw PictureError("writePng is not part of the stand-in");
}

} // namespace skalora::imageio
