// Saving a result in the format the user asked for: PNG, JPEG, WebP (lossy or lossless) and
// TIFF, chosen by the file's extension. Every writer takes the picture row by row, so a result
// of any size is saved without being held whole (WebP's encoder alone needs the whole picture,
// which its side limit keeps bounded). Shared by the window and skalora-cli; this part links
// only the codec libraries, no display.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace skalora::imageio {

enum class SaveFormat { Png, Jpeg, WebpLossy, WebpLossless, Tiff };

// JPEG and lossy WebP quality, 1 to 100.
inline constexpr int defaultSaveQuality = 92;
inline constexpr int lowestSaveQuality = 1;
inline constexpr int highestSaveQuality = 100;

struct SaveSettings {
    SaveFormat format = SaveFormat::Png;
    int quality = defaultSaveQuality;
};

// The format written for a file extension (without the dot, any case): png, jpg, jpeg, webp,
// tif, tiff; a .webp file is lossless when `losslessWebp` is set. Nothing for every other
// extension, an empty one included.
std::optional<SaveFormat> saveFormatForExtension(std::string_view extension,
                                                 bool losslessWebp = false);
// The extension results of the format get: png, jpg, webp or tif.
std::string_view saveExtension(SaveFormat format);
// The format's name in messages: "PNG", "JPEG", "WebP", "TIFF".
std::string_view saveFormatName(SaveFormat format);
// Whether --quality means anything for the format.
bool saveFormatHasQuality(SaveFormat format);

// The German refusal of a file name whose extension no writer takes, such as
// "Skalora speichert keine „.gif“-Dateien; möglich sind .png, .jpg, .jpeg, .webp, .tif und
// .tiff." An empty extension is named as a name without extension.
std::string unwritableExtensionMessage(std::string_view extension);

// Why a picture of this size cannot be saved in the format (WebP holds at most 16383 x 16383
// pixels, JPEG 65500 x 65500), as a German sentence naming the limit; nothing when it can.
std::optional<std::string> saveSizeProblem(SaveFormat format, std::int64_t width,
                                           std::int64_t height);

// Why a save of this size would not fit into `availableBytes` of memory, as a German sentence,
// or nothing (also when `availableBytes` is 0, unknown). Only WebP's encoder holds the whole
// picture: about 7 bytes a pixel lossy, 20 lossless (measured on an 8000 x 6000 photograph);
// the other writers hold a few rows.
std::optional<std::string> saveMemoryProblem(SaveFormat format, std::int64_t width,
                                             std::int64_t height, std::uint64_t availableBytes);

// A picture handed over row by row, top row first.
class RowSource {
public:
    virtual ~RowSource() = default;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Whether the picture has an alpha channel at all (its values may still all be 255).
    virtual bool hasAlpha() const = 0;
    // The next row as width() pixels of R, G, B, A (A = 255 without alpha). Throws
    // PictureError on damaged data.
    virtual void readRow(std::uint8_t* rgba) = 0;
};

// What happens to the finished file before it gets its name: the carry-over of the source's
// colour profile and metadata, which edits the written file of the given format in place.
using EmbedStep = std::function<void(const std::filesystem::path& writtenFile, SaveFormat format)>;

// Writes the rows to `target` in the settings' format, under a temporary name in the target's
// folder; `embed` (when set) then edits that file, and it is put on the disk and renamed onto
// the target, so the target is either the old file or the whole new one. A picture with alpha
// saved as JPEG, which has none, is laid on white. Throws PictureError with the German reason:
// a size beyond the format's limit or the free memory (saveMemoryProblem with the memory
// available now; both before anything is written), a damaged row, the system's reason for a
// failed write.
void saveRows(RowSource& rows, const std::filesystem::path& target, const SaveSettings& settings,
              const EmbedStep& embed = {});

// Saves the pipe tool's PNG `toolPng` as saveRows does, reading it row by row; as PNG the file
// is copied as it is (nothing decoded), then `embed` runs the same way.
void saveResult(const std::filesystem::path& toolPng, const std::filesystem::path& target,
                const SaveSettings& settings, const EmbedStep& embed = {});

// Reads a PNG row by row through libpng (any kind of PNG but interlaced ones, as 8-bit RGBA).
class PngFileRows : public RowSource {
public:
    // Throws PictureError naming the file when it cannot be opened or is no PNG it reads.
    explicit PngFileRows(const std::filesystem::path& file);
    ~PngFileRows() override;
    PngFileRows(const PngFileRows&) = delete;
    PngFileRows& operator=(const PngFileRows&) = delete;

    int width() const override;
    int height() const override;
    bool hasAlpha() const override;
    void readRow(std::uint8_t* rgba) override;

private:
    struct Reader;
    std::unique_ptr<Reader> reader_;
};

} // namespace skalora::imageio
