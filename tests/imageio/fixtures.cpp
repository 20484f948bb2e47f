#include "fixtures.h"

#include <cstdio>
#include <fstream>
#include <jpeglib.h>
#include <png.h>
#include <random>
#include <stdexcept>

namespace skalora::imageio::test {

const Rgba kSample[2][3] = {
    {{255, 0, 0, 255}, {0, 255, 0, 128}, {0, 0, 255, 0}},
    {{10, 20, 30, 40}, {200, 100, 50, 255}, {1, 2, 3, 4}},
};

std::ostream& operator<<(std::ostream& out, const Rgba& p) {
    return out << '(' << int{p.r} << ',' << int{p.g} << ',' << int{p.b} << ',' << int{p.a} << ')';
}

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
    path_ = std::filesystem::temp_directory_path() /
            ("skalora-imageio-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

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

std::vector<std::string> ScratchFolder::names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

ByteVector readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return ByteVector(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ByteVector truncated(ByteVector bytes, std::size_t keep) {
    bytes.resize(std::min(keep, bytes.size()));
    return bytes;
}

namespace {

void appendToVector(png_structp png, png_bytep data, std::size_t size) {
    auto* out = static_cast<ByteVector*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + size);
}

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
        row.push_back(static_cast<std::uint8_t>(acc << (8 - bits)));
    }
    return row;
}

} // namespace

ByteVector makePng(int width, int height, const std::vector<std::uint16_t>& samples,
                   const PngOptions& options) {
    ByteVector out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        throw std::runtime_error("libpng failed to write a fixture");
    }
    png_set_write_fn(png, &out, appendToVector, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                 options.bitDepth, options.colourType,
                 options.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (options.fileGamma > 0) {
        png_set_gAMA(png, info, options.fileGamma);
    }
    std::vector<png_color> palette;
    std::vector<png_byte> alphas;
    for (const Rgba& entry : options.palette) {
        palette.push_back({entry.r, entry.g, entry.b});
        alphas.push_back(entry.a);
    }
    if (!palette.empty()) {
        png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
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
    png_set_rows(png, info, rowPointers.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

ByteVector makeJpeg(int width, int height, int components, const ByteVector& samples,
                    bool progressive) {
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    if (progressive) {
        jpeg_simple_progression(&info);
    }
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(samples.data() +
                                            std::size_t{info.next_scanline} * width * components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    ByteVector out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    std::free(buffer);
    return out;
}

namespace {
void put16(ByteVector& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(ByteVector& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}
} // namespace

ByteVector makeBmp24(int width, int height, const ByteVector& rgb, bool topDown) {
    const int rowBytes = (width * 3 + 3) & ~3;
    const std::uint32_t pixelBytes = static_cast<std::uint32_t>(rowBytes * height);
    ByteVector out{'B', 'M'};
    put32(out, 54 + pixelBytes);
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);
    put32(out, static_cast<std::uint32_t>(width));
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
