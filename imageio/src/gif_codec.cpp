// GIF through giflib. Only the first frame is read: an upscaler enlarges one picture.
#include "codecs.h"
#include "messages.h"

#include <algorithm>
#include <cstring>
#include <gif_lib.h>

namespace skalora::imageio::detail {
namespace {

struct MemoryInput {
    Bytes bytes;
    std::size_t offset = 0;
};

int readFromMemory(GifFileType* gif, GifByteType* out, int count) {
    auto* input = static_cast<MemoryInput*>(gif->UserData);
    const std::size_t available = input->bytes.size() - input->offset;
    const std::size_t n = std::min(available, static_cast<std::size_t>(std::max(count, 0)));
    if (n > 0) {
        std::memcpy(out, input->bytes.data() + input->offset, n);
        input->offset += n;
    }
    return static_cast<int>(n);
}

class GifFile {
public:
    explicit GifFile(Bytes bytes) : input_{bytes, 0} {
        int error = 0;
        gif_ = DGifOpen(&input_, readFromMemory, &error);
        if (gif_ == nullptr) {
            throw PictureError(kInvalidGif);
        }
    }
    ~GifFile() {
        int error = 0;
        DGifCloseFile(gif_, &error);
    }
    GifFile(const GifFile&) = delete;
    GifFile& operator=(const GifFile&) = delete;
    GifFileType* operator->() const { return gif_; }
    GifFileType* get() const { return gif_; }
    // giflib reads through the callback without a buffer of its own, so this is the byte it
    // read last; -1 before the first.
    int lastByteRead() const { return input_.offset > 0 ? input_.bytes[input_.offset - 1] : -1; }

private:
    MemoryInput input_;
    GifFileType* gif_ = nullptr;
};

void check(int result) {
    if (result == GIF_ERROR) {
        throw PictureError(kInvalidGif);
    }
}

// Skips extension blocks up to the first image, noting the transparent colour that a
// graphic control block names for it (-1 for none).
int skipToFirstImage(GifFile& gif) {
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        check(DGifGetRecordType(gif.get(), &type));
        if (type == IMAGE_DESC_RECORD_TYPE) {
            return transparent;
        }
        if (type != EXTENSION_RECORD_TYPE) {
            throw PictureError(kInvalidGif);
        }
        int code = 0;
        GifByteType* block = nullptr;
        check(DGifGetExtension(gif.get(), &code, &block));
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
            GraphicsControlBlock control{};
            if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                transparent = control.TransparentColor;
            }
        }
        while (block != nullptr) {
            check(DGifGetExtensionNext(gif.get(), &block));
        }
    }
}

// The rows of an interlaced frame arrive in four passes.
std::vector<int> rowOrder(int height, bool interlaced) {
    std::vector<int> order;
    order.reserve(static_cast<std::size_t>(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y) {
            order.push_back(y);
        }
        return order;
    }
    constexpr int start[] = {0, 4, 2, 1};
    constexpr int step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = start[pass]; y < height; y += step[pass]) {
            order.push_back(y);
        }
    }
    return order;
}

// A file without any colour table leaves the colours to the viewer; other readers show the
// indices as grey levels.
std::vector<GifColorType> greyLevels() {
    std::vector<GifColorType> grey(256);
    for (std::size_t i = 0; i < grey.size(); ++i) {
        const auto level = static_cast<GifByteType>(i);
        grey[i] = {level, level, level};
    }
    return grey;
}

// Reads the frame's rows into the picture. Some writers end the picture data a little early,
// which giflib reports as "image EOF detected before image complete"; other readers show
// what came, and so does this one: the row giflib was reading and the rows after it stay
// transparent. A file cut off in its picture data, or one whose data ends before its first
// row, is damaged.
void readRows(GifFile& gif, const ColorMapObject* colours, int transparent, Picture& picture) {
    const GifImageDesc& frame = gif->Image;
    static const std::vector<GifColorType> grey = greyLevels();
    const GifColorType* palette = colours != nullptr ? colours->Colors : grey.data();
    const int paletteSize = colours != nullptr ? colours->ColorCount : 256;
    std::vector<GifPixelType> line(static_cast<std::size_t>(frame.Width));
    bool first = true;
    for (const int y : rowOrder(frame.Height, frame.Interlace)) {
        if (DGifGetLine(gif.get(), line.data(), frame.Width) == GIF_ERROR) {
            if (gif->Error == D_GIF_ERR_EOF_TOO_SOON && !first) {
                return;
            }
            throw PictureError(kInvalidGif);
        }
        first = false;
        std::uint8_t* out =
            picture.rgba.data() +
            ((static_cast<std::size_t>(frame.Top + y) * picture.width) + frame.Left) * 4;
        for (const GifPixelType index : line) {
            if (index < paletteSize) {
                const GifColorType& colour = palette[index];
                out[0] = colour.Red;
                out[1] = colour.Green;
                out[2] = colour.Blue;
                out[3] = index == transparent ? 0 : 255;
            }
            out += 4;
        }
    }
}

// The image descriptor ends with the picture data's smallest code size, which giflib reads
// with it and refuses above 8, the bits of the largest index. The format's 12-bit codes allow
// up to 11; some writers use that, and other readers (Pillow, gdk-pixbuf, Qt) read such files.
// Qt's reader is given them.
Picture decodeWithQtIfCodeSizeAboveEight(const GifFile& gif, Bytes bytes) {
    constexpr int kLargestCodeSizeOfGiflib = 8;
    constexpr int kLargestCodeSize = 11;
    const int codeSize = gif.lastByteRead();
    if (gif->Error == D_GIF_ERR_READ_FAILED && codeSize > kLargestCodeSizeOfGiflib &&
        codeSize <= kLargestCodeSize) {
        return decodeWithQt(bytes, "gif", kInvalidGif, 0);
    }
    throw PictureError(kInvalidGif);
}

} // namespace

// The picture is the logical screen (grown to hold the frame if the frame reaches beyond
// it); what the first frame does not cover is transparent.
Picture decodeGif(Bytes bytes) {
    GifFile gif(bytes);
    const int transparent = skipToFirstImage(gif);
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) {
        return decodeWithQtIfCodeSizeAboveEight(gif, bytes);
    }
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* colours = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    if (frame.Width <= 0 || frame.Height <= 0 || frame.Left < 0 || frame.Top < 0) {
        throw PictureError(kInvalidGif);
    }
    const std::int64_t width =
        std::max<std::int64_t>(gif->SWidth, std::int64_t{frame.Left} + frame.Width);
    const std::int64_t height =
        std::max<std::int64_t>(gif->SHeight, std::int64_t{frame.Top} + frame.Height);
    checkPictureSize(width, height, kInvalidGif);
    Picture picture = allocatePicture(static_cast<int>(width), static_cast<int>(height));
    readRows(gif, colours, transparent, picture);
    return picture;
}

} // namespace skalora::imageio::detail
