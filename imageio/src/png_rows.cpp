/*
 * Decodes an 8-bit, non-interlaced RGB or RGBA PNG one row at a time, keeping one piece of
 * compressed input and two rows instead of the whole picture. Opening checks the header and finds
 * the first data chunk; each row read then inflates one filtered row, loading file pieces as
 * needed, and undoes its filter against the row before. Rows therefore come strictly in order. A
 * mark copies the decoding state between two rows, and seeking to it resumes there. Damaged data
 * throw PictureError, while sound headers of other PNG kinds yield an empty optional.
 */
#include "skalora/png_rows.h"

#include "messages.h"
#include "skalora/imageio.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <utility>
#include <zlib.h>

namespace skalora::imageio {
namespace {

constexpr std::array<std::uint8_t, 8> pngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// Picture data are read from the file in pieces of this size.
constexpr std::size_t inputPiece = 256 * 1024;

[[noreturn]] void damaged() {
    throw PictureError(detail::kInvalidPng);
}

// Each byte is widened before its shift, so a top byte of 0x80 or more does not run into the sign
// bit of int. Bytes 0, 0, 1, 2 give 258.
std::uint32_t bigEndian32(const std::uint8_t* bytes) {
    return (std::uint32_t(bytes[0]) << 24) | (std::uint32_t(bytes[1]) << 16) |
           (std::uint32_t(bytes[2]) << 8) | std::uint32_t(bytes[3]);
}

struct ChunkHeader {
    std::uint32_t length = 0;
    std::array<char, 4> type{};
    bool is(const char* name) const { return std::memcmp(type.data(), name, 4) == 0; }
};

// Takes the absolute offset of a chunk's length field. A file that ends within these eight bytes
// counts as damaged, which also ends any walk over chunks that finds no IEND.
ChunkHeader readChunkHeader(const PositionedFile& file, std::uint64_t at) {
    std::uint8_t bytes[8];
    if (file.readAt(at, bytes, sizeof bytes) != sizeof bytes)
        damaged();
    ChunkHeader header;
    header.length = bigEndian32(bytes);
    std::memcpy(header.type.data(), bytes + 4, 4);
    if (header.length > 0x7fffffffu)
        damaged();
    return header;
}

// The PNG predictor that picks whichever of left, above and above-left is nearest to
// left + above - above-left.
std::uint8_t paeth(int left, int above, int aboveLeft) {
    // With left 10, above 20 and above-left 12 the estimate is 18; the distances are 8, 2 and 6,
    // so above is picked.
    const int estimate = left + above - aboveLeft;
    const int toLeft = std::abs(estimate - left);
    const int toAbove = std::abs(estimate - above);
    const int toAboveLeft = std::abs(estimate - aboveLeft);
    // Ties go to left, then above. The encoder breaks them in the same order, so changing it would
    // corrupt rows.
    if (toLeft <= toAbove && toLeft <= toAboveLeft)
        return std::uint8_t(left);
    return toAbove <= toAboveLeft ? std::uint8_t(above) : std::uint8_t(aboveLeft);
}

} // namespace

PositionedFile::PositionedFile(const std::filesystem::path& file) : path_(file) {
    fd_ = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw PictureError(detail::cannotOpenMessage(file, errno));
}

PositionedFile::~PositionedFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Returns fewer bytes than asked only at the end of the file; errors throw. pread leaves the
// descriptor's own position alone, so readers sharing this file don't disturb each other.
std::size_t PositionedFile::readAt(std::uint64_t offset, std::uint8_t* into,
                                   std::size_t size) const {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd_, into + done, size - done, off_t(offset + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw PictureError(detail::cannotOpenMessage(path_, errno));
        if (got == 0)
            break;
        done += std::size_t(got);
    }
    return done;
}

// zlib's internal state points back to its z_stream, so this object must stay at one address; the
// reader holds it by pointer and duplicates it only through inflateCopy.
struct PngRowReader::Inflater {
    z_stream stream{};
    Inflater() {
        if (inflateInit(&stream) != Z_OK)
            throw std::bad_alloc();
    }
    // A copy of another inflater's whole state, window included.
    explicit Inflater(const Inflater& other) {
        if (inflateCopy(&stream, const_cast<z_stream*>(&other.stream)) != Z_OK)
            throw std::bad_alloc();
    }
    ~Inflater() { inflateEnd(&stream); }
    Inflater& operator=(const Inflater&) = delete;
};

class PngRowReader::Mark {
public:
    Mark(const Inflater& inflater, std::uint64_t dataAt, std::uint64_t dataEnd,
         std::uint64_t nextChunk, std::vector<std::uint8_t> previous, int row)
        : inflater(inflater), dataAt(dataAt), dataEnd(dataEnd), nextChunk(nextChunk),
          previous(std::move(previous)), row(row) {}

    Inflater inflater;
    // File offset of the first compressed byte the saved inflater has not consumed.
    std::uint64_t dataAt;
    std::uint64_t dataEnd;
    std::uint64_t nextChunk;
    // The decoded row above the one numbered below, all zeros when that is row 0.
    std::vector<std::uint8_t> previous;
    int row;
};

std::optional<PngRowReader> PngRowReader::open(std::shared_ptr<const PositionedFile> file) {
    std::uint8_t head[8 + 8 + 13];
    if (file->readAt(0, head, sizeof head) != sizeof head ||
        std::memcmp(head, pngSignature.data(), pngSignature.size()) != 0 ||
        bigEndian32(head + 8) != 13 || std::memcmp(head + 12, "IHDR", 4) != 0)
        damaged();
    const std::uint8_t* header = head + 16;
    const std::uint32_t width = bigEndian32(header);
    const std::uint32_t height = bigEndian32(header + 4);
    // The upper limit also lets both sides convert to int further down.
    if (width == 0 || height == 0 || width > 0x7fffffffu || height > 0x7fffffffu)
        damaged();
    const std::uint8_t bitDepth = header[8];
    const std::uint8_t colourType = header[9];
    const bool interlaced = header[12] != 0;
    if (bitDepth != 8 || (colourType != 6 && colourType != 2) || interlaced)
        return std::nullopt;
    // The picture data begin with the first data chunk after the header's other chunks.
    std::uint64_t at = 8 + 8 + 13 + 4;
    // Starts at offset 33, just past the header chunk and its checksum. A chunk of 10 bytes there
    // puts the next at 33 + 8 + 10 + 4 = 55.
    for (;;) {
        const ChunkHeader chunk = readChunkHeader(*file, at);
        if (chunk.is("IDAT"))
            break;
        if (chunk.is("IEND"))
            damaged();
        at += 8 + std::uint64_t(chunk.length) + 4;
    }
    // The offset handed on is that of the data chunk's header, not its payload, because fillInput
    // reads that header itself.
    return PngRowReader(std::move(file), int(width), int(height), colourType == 6 ? 4 : 3, at);
}

// The filtered row has one byte more than the decoded one, for its filter type: 301 bytes for 100
// RGB pixels. The previous row starts as zeros, which is what the filters take as the row above
// the first.
PngRowReader::PngRowReader(std::shared_ptr<const PositionedFile> file, int width, int height,
                           int channels, std::uint64_t firstChunk)
    : file_(std::move(file)), width_(width), height_(height), channels_(channels),
      inflater_(std::make_unique<Inflater>()), nextChunk_(firstChunk), input_(inputPiece),
      filtered_(1 + std::size_t(width) * std::size_t(channels)),
      previous_(std::size_t(width) * std::size_t(channels), 0) {}

// Defaulted here because destroying the owned Inflater needs its complete type.
PngRowReader::PngRowReader(PngRowReader&&) noexcept = default;
PngRowReader& PngRowReader::operator=(PngRowReader&&) noexcept = default;
PngRowReader::~PngRowReader() = default;

// Loads the next piece of picture data, moving on to the next data chunk when this one is used
// up. Picture data that end before the last row mean a damaged file.
void PngRowReader::fillInput() {
    // A loop, since an empty data chunk leaves both offsets equal and other chunks leave them
    // untouched.
    while (dataAt_ == dataEnd_) {
        const ChunkHeader chunk = readChunkHeader(*file_, nextChunk_);
        if (chunk.is("IEND"))
            damaged();
        if (chunk.is("IDAT")) {
            dataAt_ = nextChunk_ + 8;
            dataEnd_ = dataAt_ + chunk.length;
        }
        nextChunk_ += 8 + std::uint64_t(chunk.length) + 4;
    }
    // A chunk of 300,000 bytes is loaded as 262,144 and then 37,856. Each load overwrites the
    // buffer, so call this only when the inflater has no input left.
    const auto wanted = std::size_t(std::min<std::uint64_t>(input_.size(), dataEnd_ - dataAt_));
    // A file cut short gives the rows it still holds; the row it ends in fails.
    const std::size_t got = file_->readAt(dataAt_, input_.data(), wanted);
    if (got == 0)
        damaged();
    dataAt_ += got;
    inflater_->stream.next_in = input_.data();
    inflater_->stream.avail_in = uInt(got);
}

// The target must hold four bytes per pixel of the width.
void PngRowReader::readRow(std::uint8_t* rgba) {
    if (nextRow_ >= height_)
        damaged();
    z_stream& stream = inflater_->stream;
    stream.next_out = filtered_.data();
    stream.avail_out = uInt(filtered_.size());
    // One row may need several pieces of input, and one piece may hold many rows; what is left
    // over stays in the stream for the next call.
    while (stream.avail_out > 0) {
        if (stream.avail_in == 0)
            fillInput();
        const int result = inflate(&stream, Z_NO_FLUSH);
        if (result == Z_STREAM_END && stream.avail_out > 0)
            damaged();
        if (result != Z_OK && result != Z_STREAM_END)
            damaged();
    }
    unfilter(filtered_[0]);
    ++nextRow_;
    if (channels_ == 4) {
        std::memcpy(rgba, previous_.data(), previous_.size());
        return;
    }
    const std::uint8_t* rgb = previous_.data();
    for (int x = 0; x < width_; ++x, rgb += 3, rgba += 4) {
        rgba[0] = rgb[0];
        rgba[1] = rgb[1];
        rgba[2] = rgb[2];
        rgba[3] = 255;
    }
}

// Turns the filtered row into the decoded row in place of the row above, which the filters
// refer to; the above-left byte that Paeth needs is kept aside before it is overwritten.
void PngRowReader::unfilter(std::uint8_t filter) {
    const std::uint8_t* in = filtered_.data() + 1;
    std::uint8_t* row = previous_.data();
    const std::size_t size = previous_.size();
    // Filters refer to the same channel of the pixel to the left, hence a step of one pixel. Sums
    // wrap modulo 256 through the casts.
    const auto step = std::size_t(channels_);
    switch (filter) {
    case 0:
        std::memcpy(row, in, size);
        break;
    case 1:
        for (std::size_t i = 0; i < size; ++i)
            row[i] = std::uint8_t(in[i] + (i >= step ? row[i - step] : 0));
        break;
    case 2:
        for (std::size_t i = 0; i < size; ++i)
            row[i] = std::uint8_t(in[i] + row[i]);
        break;
    case 3:
        for (std::size_t i = 0; i < size; ++i) {
            // The sum is formed in int, so 200 and 100 average to 150 rather than wrapping first.
            const int left = i >= step ? row[i - step] : 0;
            row[i] = std::uint8_t(in[i] + ((left + row[i]) >> 1));
        }
        break;
    case 4: {
        // One slot per channel. In RGB, the old byte 4 is kept in lane 1 and read again at byte 7.
        std::array<std::uint8_t, 4> aboveLeft{};
        for (std::size_t i = 0; i < size; ++i) {
            const std::size_t lane = i % step;
            const std::uint8_t above = row[i];
            const int left = i >= step ? row[i - step] : 0;
            row[i] = std::uint8_t(in[i] + paeth(left, above, aboveLeft[lane]));
            aboveLeft[lane] = above;
        }
        break;
    }
    default:
        damaged();
    }
}

std::shared_ptr<const PngRowReader::Mark> PngRowReader::mark() const {
    // The read offset runs ahead of the inflater by the bytes still buffered. With the offset at
    // 1500 and 120 bytes unread, the mark resumes at 1380. Those bytes lie in the current chunk,
    // as the next is entered only once the input is used up.
    const std::uint64_t unread = inflater_->stream.avail_in;
    return std::make_shared<const Mark>(*inflater_, dataAt_ - unread, dataEnd_, nextChunk_,
                                        previous_, nextRow_);
}

// The mark must come from a reader of the same file, since it carries neither file nor size. Its
// state is copied, so it can be used again.
void PngRowReader::seek(const Mark& mark) {
    inflater_ = std::make_unique<Inflater>(mark.inflater);
    // The copied stream still refers to the input buffered when the mark was made; emptying it
    // makes the next row load afresh from the marked offset.
    inflater_->stream.next_in = input_.data();
    inflater_->stream.avail_in = 0;
    dataAt_ = mark.dataAt;
    dataEnd_ = mark.dataEnd;
    nextChunk_ = mark.nextChunk;
    previous_ = mark.previous;
    nextRow_ = mark.row;
}

} // namespace skalora::imageio
