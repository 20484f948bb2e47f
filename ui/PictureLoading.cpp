/*
 * Decodes a picture file into a QImage that takes over the decoder's pixel buffer; for display it
 * also reads the file's metadata and converts the pixels to sRGB where that yields a conversion.
 */
#include "PictureLoading.h"

#include "DisplayColour.h"
#include "job/NativeNames.h"

#include <QFile>
#include <memory>
#include <skalora/imageio.h>
#include <vector>

namespace skalora::ui {

QImage loadPicture(const QString& file) {
    const std::filesystem::path path = job::nativePath(file);
    imageio::Picture picture = imageio::readPicture(path);

    // The image shares the decoder's buffer instead of copying it: big pictures stay within
    // one copy of memory.
    auto pixels = std::make_unique<std::vector<std::uint8_t>>(std::move(picture.rgba));
    uchar* data = pixels->data();
    const auto bytesPerLine = static_cast<qsizetype>(picture.width) * 4;
    QImage image(
        data, picture.width, picture.height, bytesPerLine, QImage::Format_RGBA8888,
        [](void* buffer) { delete static_cast<std::vector<std::uint8_t>*>(buffer); }, pixels.get());
    if (image.isNull())
        throw imageio::PictureError("Zu wenig Arbeitsspeicher");
    // Up to here the unique_ptr owns the vector, so the throw above frees it. From here on the
    // image's cleanup function deletes it, once the last image sharing the pixels goes.
    pixels.release();
    return image;
}

QImage loadShownPicture(const QString& file) {
    QImage picture = loadPicture(file);
    const imageio::PictureMetadata metadata = imageio::readPictureMetadata(job::nativePath(file));
    if (const auto toSrgb = displayConversion(metadata.colour))
        convertForDisplay(picture, *toSrgb);
    return picture;
}

} // namespace skalora::ui
