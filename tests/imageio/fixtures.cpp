/*
 * Builds small image files in memory, byte for byte predictable, so that decoders can be tested
 * against known pixels. PNG, GIF, TIFF, WebP and one icon builder hand the pixels to a library and
 * gather its output in a byte vector, mostly through callbacks that receive the vector or a small
 * stream object as an opaque pointer. BMP, metafile and PNG-in-ICO files are written field by
 * field with the little-endian helpers put16 and put32. The builders share no state and return the
 * finished bytes by value; a scratch folder object puts such bytes on disk and removes them when
 * it goes out of scope.
 */
#include "fixtures.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <gif_lib.h>
#include <png.h>
#include <random>
#include <stdexcept>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace skalora::imageio::test {

// Two rows of three pixels covering opaque, half-transparent and fully transparent alpha. The
// pixels 10,20,30,40 and 1,2,3,4 have four different channels, so swapping any two channels
// changes the bytes.
const Rgba kSample[2][3] = {
    {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}},
    {{10, 20, 30, 40}, {200, 100, 50, 255}, {1, 2, 3, 4}},
};

std::ostream& operator<<(std::ostream& out, const Rgba& p) {
    // The int conversions make the channels print as numbers; byte-sized values would otherwise
    // come out as characters.
    return out << '(' << int{p.r} << ',' << int{p.g} << ',' << int{p.b} << ',' << int{p.a} << ')';
}

// Flattens the sample row by row into 24 bytes, R, G, B, A per pixel with no padding, the layout
// that the WebP and Qt icon builders take.
ByteVector sampleRgba() {
    ByteVector bytes;
    for (const auto& row : kSample) {
        for (const Rgba& p : row) {
            bytes.insert(bytes.end(), {p.r, p.g, p.b, p.a});
        }
    }
    return bytes;
}

ScratchFolder::ScratchFolder() {
    std::random_device random;
    // create_directories accepts a folder that already exists, so keeping two scratch folders
    // apart rests on the two random numbers in the name.
    path_ = std::filesystem::temp_directory_path() /
            ("skalora-imageio-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

// Uses the error_code overloads throughout, because an exception leaving a destructor would end
// the program. A failed clean-up is therefore silent.
ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    // Entries can't be removed from a folder its owner may not write to, so the owner's rights are
    // added back first. This touches the folder itself, not what is inside it.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

// Replaces a file of the same name. The stream state is tested once after writing, which also
// catches a file that could not be opened, since writing to an unopened stream fails too.
std::filesystem::path ScratchFolder::write(const std::string& name, const ByteVector& bytes) const {
    const auto file = path_ / name;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write fixture " + file.string());
    }
    return file;
}

// Lists direct entries only, without descending into subfolders. The order is whatever the file
// system gives, so callers must sort or search before comparing.
std::vector<std::string> ScratchFolder::names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// The stream-buffer iterators copy raw bytes without skipping white space. A file that cannot be
// opened gives an empty vector, not an exception.
ByteVector readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return ByteVector(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Cuts its own copy, so the caller's bytes stay whole. The minimum stops resize from growing the
// data with zeros: 10 bytes with keep 50 stay 10 bytes.
ByteVector truncated(ByteVector bytes, std::size_t keep) {
    bytes.resize(std::min(keep, bytes.size()));
    return bytes;
}

namespace {

// libpng calls this repeatedly with pieces of the file in order. The target vector is the pointer
// that makePng registers with png_set_write_fn.
void appendToVector(png_structp png, png_bytep data, std::size_t size) {
    auto* out = static_cast<ByteVector*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

// Gives the number of samples stored per pixel. A palette image counts as one because each pixel
// is an index; the default is left for RGB with alpha.
int channelsOf(int colourType) {
    switch (colourType) {
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_PALETTE:
        return 1;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
        return 2;
    case PNG_COLOR_TYPE_RGB:
        return 3;
    default:
        return 4;
    }
}

// Packs samples into one row of the file's layout (bit depths 1 to 16, big-endian).
ByteVector packRow(const std::uint16_t* samples, int count, int bitDepth) {
    ByteVector row;
    if (bitDepth == 16) {
        for (int i = 0; i < count; ++i) {
            row.push_back(static_cast<std::uint8_t>(samples[i] >> 8));
            row.push_back(static_cast<std::uint8_t>(samples[i]));
        }
        return row;
    }
    // Samples are shifted into acc until it holds a full byte, which works because depths 1, 2, 4
    // and 8 divide 8 evenly. Each sample must fit its depth, or its high bits would spill into the
    // neighbour before it.
    int bits = 0;
    unsigned acc = 0;
    for (int i = 0; i < count; ++i) {
        acc = (acc << bitDepth) | samples[i];
        bits += bitDepth;
        if (bits == 8) {
            row.push_back(static_cast<std::uint8_t>(acc));
            acc = 0;
            bits = 0;
        }
    }
    if (bits > 0) {
        // A last, partly filled byte is shifted up so its samples sit in the high bits. At depth
        // 2, samples 3, 0, 1 give binary 110001 with 6 bits used, which becomes 11000100, or 0xC4.
        row.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
    }
    return row;
}

} // namespace

// Samples are read row by row with channels interleaved, so there must be width times height times
// the channel count of them; for a palette image they are indexes. No check is made on their
// number.
ByteVector makePng(int width, int height, const std::vector<std::uint16_t>& samples,
                   const PngOptions& options) {
    ByteVector out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // With no error handlers given, libpng reports a failure by jumping back to this point, where
    // setjmp then returns non-zero. The jump is turned into an exception after the libpng
    // structures are released.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng failed to write a fixture");
    }
    png_set_write_fn(png, &out, appendToVector, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 options.bitDepth, options.colourType,
                 options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A gamma of zero or less leaves the gAMA chunk out altogether, so a file without gamma
    // information can be made too.
    if (options.fileGamma > 0) {
        png_set_gAMA(png, info, options.fileGamma);
    }
    if (options.rowFilters != 0) {
        png_set_filter(png, PNG_FILTER_TYPE_BASE, options.rowFilters);
    }
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    for (const Rgba& entry : options.palette) {
        palette.push_back({entry.r, entry.g, entry.b});
        alphas.push_back(entry.a);
    }
    if (!palette.empty()) {
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
        // The alphas go to a separate chunk with one entry per palette colour. Without
        // paletteAlpha they are dropped and the palette reads as opaque.
        if (options.paletteAlpha) {
            png_set_tRNS(png, info, alphas.data(), static_cast<int>(alphas.size()), nullptr);
        }
    }
    const int perRow = width * channelsOf(options.colourType);
    std::vector<ByteVector> rows;
    std::vector<png_bytep> rowPointers;
    for (int y = 0; y < height; ++y) {
        rows.push_back(packRow(samples.data() + y * perRow, perRow, options.bitDepth));
    }
    for (auto& row : rows) {
        rowPointers.push_back(row.data());
    }
    // libpng stores the row pointers and reads the pixels later, so rows and rowPointers must stay
    // alive and unchanged until png_write_png returns. Rows are given whole even for Adam7, as
    // libpng picks out the pixels of each pass itself.
    png_set_rows(png, info, rowPointers.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

namespace {
void put16(ByteVector& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
// Low half first, so 0x12345678 is stored as 78 56 34 12.
void put32(ByteVector& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
} // namespace

ByteVector makeBmp24(int width, int height, const ByteVector& rgb, bool topDown) {
    // BMP rows are padded to a multiple of four bytes. A width of 2 needs 6 bytes, and (6 + 3) &
    // ~3 gives 8.
    const int rowBytes = (width * 3 + 3) & ~3;
    const std::uint32_t pixelBytes = static_cast<std::uint32_t>(rowBytes * height);
    ByteVector out{'B', 'M'};
    // The pixels start at byte 54, after a 14-byte file header and a 40-byte info header, so the
    // file size is 54 plus the padded rows.
    put32(out, 54 + pixelBytes);
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(width));
    // A negative height is how BMP marks rows stored from the top down; it must agree with the row
    // order chosen in the loop below.
    put32(out, static_cast<std::uint32_t>(topDown ? -height : height));
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);
    put32(out, pixelBytes);
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    for (int i = 0; i < height; ++i) {
        // Bottom-up files begin with the last image row: for height 3 the rows go out as 2, 1, 0.
        // Pixels are stored blue first, hence the reversed channel order below.
        const int y = topDown ? i : height - 1 - i;
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = rgb.data() + (y * width + x) * 3;
            out.insert(out.end(), {p[2], p[1], p[0]});
        }
        out.resize(out.size() + static_cast<std::size_t>(rowBytes - width * 3), 0);
    }
    return out;
}

} // namespace skalora::imageio::test

namespace skalora::imageio::test {
namespace {

// giflib takes any return value other than the requested size as a write failure.
int appendGifBytes(GifFileType* gif, const GifByteType* data, int size) {
    auto* out = static_cast<ByteVector*>(gif->UserData);
    out->insert(out->end(), data, data + size);
    return size;
}

void checkGif(int result) {
    if (result == GIF_ERROR) {
        throw std::runtime_error("giflib failed to write a fixture");
    }
}

// Writes one image using the global colour map, since no local one is passed. The indices must
// hold width times height entries.
void putGifFrame(GifFileType* gif, int left, int top, int width, int height, bool interlaced,
                 const ByteVector& indices) {
    checkGif(EGifPutImageDesc(gif, left, top, width, height, interlaced, nullptr));
    // The four GIF interlace passes send rows in a fixed order. For height 10 that is 0, 8, then
    // 4, then 2, 6, then 1, 3, 5, 7, 9. An image that is not interlaced is one pass with step 1.
    constexpr int start[] = {0, 4, 2, 1};
    constexpr int step[] = {8, 8, 4, 2};
    for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass) {
        for (int y = interlaced ? start[pass] : 0; y < height; y += interlaced ? step[pass] : 1) {
            // EGifPutLine takes a pointer it may write through, so it gets a copy of the row and
            // the caller's indices stay as they were.
            ByteVector row(indices.begin() + y * width, indices.begin() + (y + 1) * width);
            checkGif(EGifPutLine(gif, row.data(), width));
        }
    }
}

} // namespace

ByteVector makeGif(int width, int height, const ByteVector& indices,
                   const std::vector<Rgba>& palette, const GifOptions& options) {
    ByteVector out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, appendGifBytes, &error);
    // The colour map has 256 entries whatever the palette size, matching the 8 bits declared for
    // the screen. Entries past the palette stay black; the palette may not exceed 256 colours.
    std::vector<GifColorType> colours(256);
    for (std::size_t i = 0; i < palette.size(); ++i) {
        colours[i] = {palette[i].r, palette[i].g, palette[i].b};
    }
    ColorMapObject* map = GifMakeMapObject(256, colours.data());
    EGifSetGifVersion(gif, true);
    checkGif(EGifPutScreenDesc(gif, options.screenWidth > 0 ? options.screenWidth : width,
                               options.screenHeight > 0 ? options.screenHeight : height, 8, 0,
                               map));
    // A graphics control extension applies to the next image only, so it must come before the
    // first frame, and the second frame has no transparent index.
    if (options.transparentIndex >= 0) {
        GraphicsControlBlock control{};
        control.TransparentColor = options.transparentIndex;
        GifByteType block[4];
        const std::size_t length = EGifGCBToExtension(&control, block);
        checkGif(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(length), block));
    }
    putGifFrame(gif, options.left, options.top, width, height, options.interlaced, indices);
    // The second frame is filled with the last palette colour, so a reader that shows the wrong
    // frame gives visibly different pixels.
    if (options.secondFrame) {
        putGifFrame(gif, options.left, options.top, width, height, false,
                    ByteVector(indices.size(), static_cast<std::uint8_t>(palette.size() - 1)));
    }
    // Closing writes the trailer through the callback, so out is complete only after this call.
    // The colour map was copied by giflib and is still ours to free.
    checkGif(EGifCloseFile(gif, &error));
    GifFreeMapObject(map);
    return out;
}

namespace {

// An in-memory file with a read and write position. libtiff goes back to fill in offsets once it
// knows them, so appending alone would not be enough.
struct TiffOutput {
    ByteVector bytes;
    toff_t offset = 0;
};

tmsize_t tiffRead(thandle_t handle, void* out, tmsize_t size) {
    auto* o = static_cast<TiffOutput*>(handle);
    // The inner minimum keeps the unsigned subtraction from wrapping when the position is past the
    // end: size 10 and offset 12 leave 0 bytes to read. Near the end the read is shortened.
    const auto n = std::min<toff_t>(static_cast<toff_t>(size),
                                    o->bytes.size() - std::min<toff_t>(o->offset, o->bytes.size()));
    std::memcpy(out, o->bytes.data() + o->offset, n);
    o->offset += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t tiffWrite(thandle_t handle, void* data, tmsize_t size) {
    auto* o = static_cast<TiffOutput*>(handle);
    // Grows the storage only when the write reaches past its end, so earlier bytes can be
    // overwritten in place. With 8 bytes stored, writing 4 at offset 20 grows it to 24 and leaves
    // zeros in the gap.
    if (o->bytes.size() < o->offset + static_cast<toff_t>(size)) {
        o->bytes.resize(o->offset + static_cast<toff_t>(size));
    }
    std::memcpy(o->bytes.data() + o->offset, data, static_cast<std::size_t>(size));
    o->offset += static_cast<toff_t>(size);
    return size;
}

toff_t tiffSeek(thandle_t handle, toff_t offset, int whence) {
    auto* o = static_cast<TiffOutput*>(handle);
    // The position may be set past the end without growing the data. A backward relative seek
    // arrives as a wrapped unsigned number, and the addition wraps it back.
    o->offset = (whence == SEEK_SET   ? 0
                 : whence == SEEK_CUR ? o->offset
                                      : o->bytes.size()) +
                offset;
    return o->offset;
}

// Nothing to release here, since the bytes belong to makeTiff and are returned after the close.
int tiffClose(thandle_t) {
    return 0;
}
toff_t tiffSize(thandle_t handle) {
    return static_cast<TiffOutput*>(handle)->bytes.size();
}
// Zero tells libtiff that mapping is not available, so it uses the read callback instead.
int tiffMap(thandle_t, void**, toff_t*) {
    return 0;
}
void tiffUnmap(thandle_t, void*, toff_t) {}

} // namespace

ByteVector makeTiff(int width, int height, const std::vector<std::uint16_t>& samples,
                    const TiffOptions& options) {
    TiffOutput output;
    TIFF* tiff = TIFFClientOpen("fixture", "w", &output, tiffRead, tiffWrite, tiffSeek, tiffClose,
                                tiffSize, tiffMap, tiffUnmap);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, options.samplesPerPixel);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, options.bitsPerSample);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_ORIENTATION, options.orientation);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, options.compression);
    // The extra sample is not a colour, so it is taken off before choosing between grey and RGB.
    // Four samples with one extra leave 3, which is RGB; two with one extra leave 1, which is
    // grey. An explicit photometric value overrides this, and a palette comes next.
    const int colourSamples = options.samplesPerPixel - (options.extraSample >= 0 ? 1 : 0);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC,
                 options.photometric >= 0 ? options.photometric
                 : options.palette        ? PHOTOMETRIC_PALETTE
                 : colourSamples >= 3     ? PHOTOMETRIC_RGB
                                          : PHOTOMETRIC_MINISBLACK);
    if (options.whitePoint.size() == 2) {
        TIFFSetField(tiff, TIFFTAG_WHITEPOINT, options.whitePoint.data());
    }
    if (options.extraSample >= 0) {
        const std::uint16_t kind = static_cast<std::uint16_t>(options.extraSample);
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    std::vector<std::uint16_t> red(256), green(256), blue(256);
    if (options.palette) {
        for (int i = 0; i < 256; ++i) {
            // TIFF colour maps hold 16-bit values, and multiplying by 257 stretches 0..255 to
            // exactly 0..65535. Entry 1 becomes red 257, green 65278, blue 1799.
            red[i] = static_cast<std::uint16_t>(i * 257);
            green[i] = static_cast<std::uint16_t>((255 - i) * 257);
            blue[i] = static_cast<std::uint16_t>(((i * 7) & 255) * 257);
        }
        // libtiff works out the length of the three tables from the bits per sample, so that tag
        // must already be set. 256 entries cover depths up to 8.
        TIFFSetField(tiff, TIFFTAG_COLORMAP, red.data(), green.data(), blue.data());
    }
    const std::size_t perRow = static_cast<std::size_t>(width) * options.samplesPerPixel;
    // Builds the bytes of one image row for both the tiled and the strip branch; each row starts
    // on a fresh byte.
    auto packRow = [&](int y) {
        ByteVector row;
        if (options.bitsPerSample != 8 && options.bitsPerSample != 16) {
            // Other depths are a stream of bits, the first sample in the highest bits.
            row.assign((perRow * options.bitsPerSample + 7) / 8, 0);
            for (std::size_t i = 0; i < perRow; ++i) {
                const std::uint16_t v = samples[y * perRow + i];
                for (int b = 0; b < options.bitsPerSample; ++b) {
                    // Bit b of sample i, counted from the sample's top, lands at this position in
                    // the row. With 12-bit samples, the top bit of sample 1 is bit 12, which is
                    // byte 1 with mask 0x08. The row starts as zeros, so only set bits need
                    // writing.
                    const std::size_t bit = i * options.bitsPerSample + b;
                    if ((v >> (options.bitsPerSample - 1 - b)) & 1) {
                        row[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
                    }
                }
            }
            return row;
        }
        for (std::size_t i = 0; i < perRow; ++i) {
            const std::uint16_t v = samples[y * perRow + i];
            if (options.bitsPerSample == 16) {
                // libtiff takes 16-bit samples in the byte order of the machine; low byte first is
                // that of a little-endian one.
                row.push_back(static_cast<std::uint8_t>(v));
                row.push_back(static_cast<std::uint8_t>(v >> 8));
            } else {
                row.push_back(static_cast<std::uint8_t>(v));
            }
        }
        return row;
    };
    if (options.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        // Tiles are assembled by copying whole pixels, so this branch is for depths of 8 or 16
        // bits.
        const std::size_t bytesPerPixel = perRow / width * (options.bitsPerSample / 8);
        for (int ty = 0; ty < height; ty += 16) {
            for (int tx = 0; tx < width; tx += 16) {
                // Every tile is full size even at the image's edge, and the part outside the image
                // stays zero. With width 20, the second tile has 4 real columns and 12 zero ones.
                ByteVector tile(16 * 16 * bytesPerPixel, 0);
                for (int y = ty; y < std::min(height, ty + 16); ++y) {
                    const ByteVector row = packRow(y);
                    for (int x = tx; x < std::min(width, tx + 16); ++x) {
                        std::memcpy(tile.data() + ((y - ty) * 16 + (x - tx)) * bytesPerPixel,
                                    row.data() + x * bytesPerPixel, bytesPerPixel);
                    }
                }
                TIFFWriteTile(tiff, tile.data(), static_cast<std::uint32_t>(tx),
                              static_cast<std::uint32_t>(ty), 0, 0);
            }
        }
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 1);
        for (int y = 0; y < height; ++y) {
            ByteVector row = packRow(y);
            TIFFWriteScanline(tiff, row.data(), static_cast<std::uint32_t>(y), 0);
        }
    }
    // Closing writes out what is still pending and the tag directory, so the bytes may be taken
    // only afterwards.
    TIFFClose(tiff);
    return output.bytes;
}

namespace {
// Returning 1 lets the encoder continue; zero would make it stop with a write error.
int appendWebPBytes(const std::uint8_t* data, std::size_t size, const WebPPicture* picture) {
    auto* out = static_cast<ByteVector*>(picture->custom_ptr);
    out->insert(out->end(), data, data + size);
    return 1;
}
} // namespace

// `exact` keeps the colour of fully transparent pixels, which the encoder drops otherwise.
ByteVector makeWebPLossless(int width, int height, const ByteVector& rgba) {
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    config.exact = 1;
    WebPPicture picture;
    WebPPictureInit(&picture);
    // Selects ARGB storage before the import. Otherwise the pixels would be converted to YUV,
    // which loses colour detail and defeats lossless coding.
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    WebPPictureImportRGBA(&picture, rgba.data(), width * 4);
    ByteVector out;
    picture.writer = appendWebPBytes;
    picture.custom_ptr = &out;
    WebPEncode(&config, &picture);
    WebPPictureFree(&picture);
    return out;
}

// Makes two single-colour frames of 100 ms each. Unlike makeWebPLossless it leaves exact at its
// default, so the colour of a fully transparent frame need not survive.
ByteVector makeAnimatedWebP(int width, int height, Rgba first, Rgba second) {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(width, height, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    int timestamp = 0;
    for (const Rgba& colour : {first, second}) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.use_argb = 1;
        picture.width = width;
        picture.height = height;
        WebPPictureAlloc(&picture);
        ByteVector rgba;
        for (int i = 0; i < width * height; ++i) {
            rgba.insert(rgba.end(), {colour.r, colour.g, colour.b, colour.a});
        }
        WebPPictureImportRGBA(&picture, rgba.data(), width * 4);
        WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        timestamp += 100;
    }
    // A frame's timestamp says when it starts, so the frames begin at 0 and 100. This final call
    // without a picture gives 200 as the end of the second frame.
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    WebPAnimEncoderAssemble(encoder, &data);
    // The assembled file is copied out first, because WebPDataClear frees the memory behind data.
    ByteVector out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return out;
}

ByteVector makeIcoOfPngs(const std::vector<std::pair<int, ByteVector>>& sizesAndPngs) {
    ByteVector out{0, 0, 1, 0};
    put16(out, static_cast<unsigned>(sizesAndPngs.size()));
    // Image data starts after the 6-byte header and one 16-byte directory entry per image. Two
    // PNGs of 100 and 50 bytes get offsets 38 and 138, which holds only because the second loop
    // appends them in the same order.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * sizesAndPngs.size());
    for (const auto& [side, png] : sizesAndPngs) {
        // The side is stored in one byte, where 0 stands for 256: 256 & 255 is 0, and 48 stays 48.
        out.push_back(static_cast<std::uint8_t>(side & 255));
        out.push_back(static_cast<std::uint8_t>(side & 255));
        out.insert(out.end(), {0, 0});
        put16(out, 1);
        put16(out, 32);
        put32(out, static_cast<std::uint32_t>(png.size()));
        put32(out, offset);
        offset += static_cast<std::uint32_t>(png.size());
    }
    for (const auto& entry : sizesAndPngs) {
        out.insert(out.end(), entry.second.begin(), entry.second.end());
    }
    return out;
}

ByteVector makeIcoWithQt(int width, int height, const ByteVector& rgba) {
    // The QImage uses the caller's bytes without copying them, so rgba must outlive it. The
    // explicit row length matters because Qt would otherwise assume rows aligned to 32 bits.
    QImage image(rgba.data(), width, height, width * 4, QImage::Format_RGBA8888);
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "ico");
    if (!writer.write(image)) {
        throw std::runtime_error("Qt cannot write an icon: " + writer.errorString().toStdString());
    }
    return ByteVector(data.begin(), data.end());
}

} // namespace skalora::imageio::test

namespace skalora::imageio::test {
namespace {

// One WMF record: its size in 16-bit words, its function number, its 16-bit parameters.
void putWmfRecord(ByteVector& out, unsigned function, std::initializer_list<int> words) {
    // The size counts itself as two words and the function number as one, so a record with two
    // parameters has size 5. Negative parameters are kept as 16-bit two's complement, -1 as
    // 0xffff.
    put32(out, static_cast<std::uint32_t>(3 + words.size()));
    put16(out, function);
    for (const int word : words) {
        put16(out, static_cast<unsigned>(word) & 0xffff);
    }
}

} // namespace

namespace {

// A placeable metafile of `records` (ending with EOF) whose frame is the given box.
ByteVector wmfFile(const ByteVector& records, int originX, int originY, int width, int height,
                   int unitsPerInch) {
    std::uint32_t largestRecord = 0;
    // Walks the finished records by their own size fields to find the largest, which the header
    // must state. Sizes are in words, hence the doubling. Each record must have a non-zero size or
    // the walk would not advance; those built here have at least 3.
    for (std::size_t at = 0; at + 4 <= records.size();) {
        const std::uint32_t words = static_cast<std::uint32_t>(
            records[at] | records[at + 1] << 8 | records[at + 2] << 16 | records[at + 3] << 24);
        largestRecord = std::max(largestRecord, words);
        at += 2 * std::size_t{words};
    }
    ByteVector out;
    put32(out, 0x9AC6CDD7); // placeable header: key, handle, box, units per inch, reserved
    put16(out, 0);
    for (const int v : {originX, originY, originX + width, originY + height}) {
        put16(out, static_cast<unsigned>(v));
    }
    put16(out, static_cast<unsigned>(unitsPerInch));
    put32(out, 0);
    unsigned checksum = 0;
    // The checksum is the XOR of the ten words written so far, so it must be computed before
    // anything else is appended.
    for (std::size_t i = 0; i < out.size(); i += 2) {
        checksum ^= static_cast<unsigned>(out[i] | out[i + 1] << 8);
    }
    put16(out, checksum);
    put16(out, 1); // header: type, size in words, version, file size in words, objects, ...
    put16(out, 9);
    put16(out, 0x0300);
    // The size covers the 9-word header and the records but not the placeable header in front. A
    // lone EOF record of 6 bytes gives 12.
    put32(out, static_cast<std::uint32_t>(9 + records.size() / 2));
    put16(out, 4);
    put32(out, largestRecord);
    put16(out, 0);
    out.insert(out.end(), records.begin(), records.end());
    return out;
}

} // namespace

// Fills the top left quarter of the frame with red. Created objects take the lowest free slot, so
// the pen is 0 and the brush is 1, and the select records rely on that order. The null pen keeps
// an outline from adding pixels around the rectangle. For a 20 by 10 box at the origin, the
// rectangle's parameters are 5, 10, 0, 0.
ByteVector makeWmfQuarter(int originX, int originY, int width, int height, int unitsPerInch) {
    ByteVector records;
    putWmfRecord(records, 0x020B, {originY, originX});     // SETWINDOWORG y, x
    putWmfRecord(records, 0x020C, {height, width});        // SETWINDOWEXT y, x
    putWmfRecord(records, 0x02FA, {5, 0, 0, 0, 0});        // CREATEPENINDIRECT null pen
    putWmfRecord(records, 0x012D, {0});                    // SELECTOBJECT
    putWmfRecord(records, 0x02FC, {0, 0x00ff, 0x0000, 0}); // CREATEBRUSHINDIRECT solid red
    putWmfRecord(records, 0x012D, {1});
    putWmfRecord(
        records, 0x041B,
        {originY + height / 2, originX + width / 2, originY, originX}); // RECTANGLE b, r, t, l
    putWmfRecord(records, 0x0000, {});                                  // EOF
    return wmfFile(records, originX, originY, width, height, unitsPerInch);
}

// Sets the window to the whole frame before the caller's records and appends the end record
// itself, so drawing must not contain one. At 96 units per inch, a width of 96 is one inch.
ByteVector makeWmf(const std::vector<WmfRecord>& drawing, int width, int height) {
    ByteVector records;
    putWmfRecord(records, 0x020B, {0, 0});          // SETWINDOWORG y, x
    putWmfRecord(records, 0x020C, {height, width}); // SETWINDOWEXT y, x
    for (const WmfRecord& record : drawing) {
        put32(records, static_cast<std::uint32_t>(3 + record.words.size()));
        put16(records, record.function);
        for (const int word : record.words) {
            put16(records, static_cast<unsigned>(word) & 0xffff);
        }
    }
    putWmfRecord(records, 0x0000, {}); // EOF
    return wmfFile(records, 0, 0, width, height, 96);
}

// Adds no window records, so the frame in the header and the window set by the caller's records
// can differ. The end record is appended here.
ByteVector makePlaceableWmf(const std::vector<WmfRecord>& records, int left, int top, int right,
                            int bottom, int unitsPerInch) {
    ByteVector body;
    for (const WmfRecord& record : records) {
        put32(body, static_cast<std::uint32_t>(3 + record.words.size()));
        put16(body, record.function);
        for (const int word : record.words) {
            put16(body, static_cast<unsigned>(word) & 0xffff);
        }
    }
    putWmfRecord(body, 0x0000, {}); // EOF
    return wmfFile(body, left, top, right - left, bottom - top, unitsPerInch);
}

// The body is built first because the header in front of it must state the total file size. Unlike
// WMF, record sizes are in bytes and include the 8 bytes of type and size, so two values give 16.
ByteVector makeEmf(const std::vector<EmfRecord>& records) {
    ByteVector body;
    for (const EmfRecord& record : records) {
        put32(body, record.type);
        put32(body, static_cast<std::uint32_t>(8 + 4 * record.values.size()));
        for (const std::uint32_t v : record.values) {
            put32(body, v);
        }
    }
    for (const std::uint32_t v : {14u, 20u, 0u, 16u, 20u}) { // EOF
        put32(body, v);
    }
    ByteVector out;
    const std::uint32_t fileSize = static_cast<std::uint32_t>(88 + body.size());
    // The bounds 0..39 by 0..19 are inclusive, so the picture is 40 by 20 pixels. The frame is in
    // hundredths of a millimetre and agrees with the device size given below: 40 pixels at 508 mm
    // per 1920 pixels is 10.58 mm, or 1058.
    for (const std::uint32_t v :
         {1u, 88u, 0u, 0u, 39u, 19u, 0u, 0u, 1058u, 529u, 0x464D4520u, 0x10000u, fileSize, 6u}) {
        put32(out, v);
    }
    put16(out, 2); // handles
    put16(out, 0);
    for (const std::uint32_t v : {0u, 0u, 0u, 1920u, 1080u, 508u, 286u}) {
        put32(out, v);
    }
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The rectangle of 20 by 10 covers the top left quarter of the 40 by 20 picture that makeEmf
// declares. The brush is created under handle 1, since handle 0 is reserved in EMF, and must be
// selected before the rectangle is drawn.
ByteVector makeEmfQuarter() {
    return makeEmf({
        {37, {0x80000008}},        // SELECTOBJECT stock null pen
        {39, {1, 0, 0x0000ff, 0}}, // CREATEBRUSHINDIRECT 1: solid red
        {37, {1}},                 // SELECTOBJECT
        {43, {0, 0, 20, 10}},      // RECTANGLE left, top, right, bottom
    });
}

} // namespace skalora::imageio::test
