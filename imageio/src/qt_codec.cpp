// Formats read through Qt's image readers. They run without a QGuiApplication, since the
// script engine that links this module has none.
#include "codecs.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <cstring>

namespace skalora::imageio::detail {
namespace {

// The buffer only borrows the bytes; QByteArray::fromRawData makes no copy.
class BorrowedDevice {
public:
    explicit BorrowedDevice(Bytes bytes)
        : data_(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                        static_cast<qsizetype>(bytes.size()))),
          buffer_(&data_) {
        buffer_.open(QIODevice::ReadOnly);
    }
    QIODevice* device() { return &buffer_; }

private:
    QByteArray data_;
    QBuffer buffer_;
};

// The reader for `format` alone: a file is never read as another format than its
// extension names, even when its content is one Qt could read.
void configure(QImageReader& reader) {
    reader.setAutoDetectImageFormat(false);
    reader.setDecideFormatFromContent(false);
    reader.setAllocationLimit(static_cast<int>(pictureByteLimit() >> 20) + 1);
}

// The picture `index` of the file; a file of one picture need not be stepped through.
bool selectImage(QImageReader& reader, int index) {
    return reader.imageCount() <= 1 ? index == 0 : reader.jumpToImage(index);
}

} // namespace

Picture decodeWithQt(Bytes bytes, const char* format, const std::string& invalidMessage,
                     int index) {
    BorrowedDevice device(bytes);
    QImageReader reader(device.device(), format);
    configure(reader);
    if (!selectImage(reader, index)) {
        throw PictureError(invalidMessage);
    }
    const QSize declared = reader.size();
    if (declared.isValid()) {
        checkPictureSize(declared.width(), declared.height(), invalidMessage);
    }
    QImage image;
    if (!reader.read(&image) || image.isNull()) {
        throw PictureError(invalidMessage);
    }
    checkPictureSize(image.width(), image.height(), invalidMessage);
    image.convertTo(QImage::Format_RGBA8888);
    if (image.isNull()) {
        throw PictureError(invalidMessage);
    }
    Picture picture = allocatePicture(image.width(), image.height());
    const std::size_t rowBytes = static_cast<std::size_t>(picture.width) * 4;
    for (int y = 0; y < picture.height; ++y) {
        std::memcpy(picture.rgba.data() + static_cast<std::size_t>(y) * rowBytes,
                    image.constScanLine(y), rowBytes);
    }
    return picture;
}

PictureSize sizeWithQt(Bytes bytes, const char* format, const std::string& invalidMessage) {
    BorrowedDevice device(bytes);
    QImageReader reader(device.device(), format);
    configure(reader);
    const QSize size = reader.size();
    if (!size.isValid()) {
        const Picture picture = decodeWithQt(bytes, format, invalidMessage, 0);
        return {picture.width, picture.height};
    }
    checkPictureSize(size.width(), size.height(), invalidMessage);
    return {size.width(), size.height()};
}

} // namespace skalora::imageio::detail
