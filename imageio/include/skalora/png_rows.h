// Reading a PNG row by row with the power to come back to a marked row later, so that any band
// of rows of a picture too large to hold can be decoded again without decoding every row above
// it. libpng reads only forwards from the start, so this reader inflates the picture data with
// zlib itself and reverses the PNG row filters; it takes the kinds of PNG the pipe tool writes
// (8-bit RGBA or RGB, not interlaced) and leaves every other kind to readPicture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace skalora::imageio {

// An open file read by position, shared by every reader of one picture, so that the bytes stay
// reachable for as long as a reader needs them even if the file's name goes away.
class PositionedFile {
public:
    // Throws PictureError naming the file.
    explicit PositionedFile(const std::filesystem::path& file);
    ~PositionedFile();
    PositionedFile(const PositionedFile&) = delete;
    PositionedFile& operator=(const PositionedFile&) = delete;

    // Reads up to `size` bytes at `offset`; fewer only at the end of the file. Throws on a
    // read error.
    std::size_t readAt(std::uint64_t offset, std::uint8_t* into, std::size_t size) const;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

class PngRowReader {
public:
    // Where the reader stood before a row: enough to go on decoding from there later.
    class Mark;

    // Reads the header. Returns nothing when the file is a PNG of another kind than this reader
    // takes (the caller reads it whole instead); throws PictureError for a file that is no
    // readable PNG.
    static std::optional<PngRowReader> open(std::shared_ptr<const PositionedFile> file);

    PngRowReader(PngRowReader&&) noexcept;
    PngRowReader& operator=(PngRowReader&&) noexcept;
    ~PngRowReader();

    int width() const { return width_; }
    int height() const { return height_; }
    // The row that readRow() gives next.
    int nextRow() const { return nextRow_; }

    // Decodes the next row as width() pixels of R, G, B, A. Throws PictureError when the
    // picture data are damaged or end early.
    void readRow(std::uint8_t* rgba);

    // Marks the place before the next row. Costs the row's bytes and zlib's window (32 KiB).
    std::shared_ptr<const Mark> mark() const;
    // Goes back (or forward) to a place marked by a reader of the same file.
    void seek(const Mark& mark);

private:
    struct Inflater;

    PngRowReader(std::shared_ptr<const PositionedFile> file, int width, int height, int channels,
                 std::uint64_t firstChunk);
    void fillInput();
    void unfilter(std::uint8_t filter);

    std::shared_ptr<const PositionedFile> file_;
    int width_ = 0;
    int height_ = 0;
    int channels_ = 4;
    int nextRow_ = 0;
    std::unique_ptr<Inflater> inflater_;
    // The file position of the next chunk header, and of the picture data not yet inflated
    // within the current data chunk.
    std::uint64_t nextChunk_ = 0;
    std::uint64_t dataAt_ = 0;
    std::uint64_t dataEnd_ = 0;
    std::vector<std::uint8_t> input_;
    // The filter byte and the filtered bytes of the row being decoded, and the row above it
    // unfiltered, which the filters refer to.
    std::vector<std::uint8_t> filtered_;
    std::vector<std::uint8_t> previous_;
};

} // namespace skalora::imageio
