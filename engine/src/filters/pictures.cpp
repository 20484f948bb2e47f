// ImageSource/ImageReader and ImageWriter: the script's way in and out of picture files.
#include "../environment.h"
#include "../picture_io.h"
#include "../script_error.h"
#include "builtins.h"

#include <cmath>
#include <cstring>
#include <mutex>
#include <numeric>
#include <system_error>

namespace skalora::engine {

namespace {

// Formats a file-name template: %d (with optional 0 flag and width) takes the number, %s the
// type, %% is a percent sign. Anything else is refused rather than handed to printf.
std::string formatTemplate(const std::string& pattern, int number, const std::string& type,
                           const char* who) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != '%') {
            out += pattern[i];
            continue;
        }
        // j scans ahead through the directive while i stays on its percent sign. Each branch then
        // sets i to the last character used, so that the loop's ++i moves on to the next one.
        std::size_t j = i + 1;
        if (j < pattern.size() && pattern[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        // One leading 0 is the flag; further zeros fall through to the width and add nothing, so
        // %006d equals %06d.
        bool zeroPad = false;
        if (j < pattern.size() && pattern[j] == '0') {
            zeroPad = true;
            ++j;
        }
        int width = 0;
        // The bound lets a third digit in but no fourth, so the width stays at 999 or less and
        // can't overflow. In %1000d the scan stops after 100, and the remaining 0 is then refused
        // as a directive.
        while (j < pattern.size() && pattern[j] >= '0' && pattern[j] <= '9' && width < 100)
            width = width * 10 + (pattern[j++] - '0');
        if (j >= pattern.size() || (pattern[j] != 'd' && pattern[j] != 's'))
            throw ScriptError(std::string(who) + ": the file name \"" + pattern +
                              "\" holds an unsupported % directive (only %d, %s and %% are "
                              "understood)");
        std::string field = pattern[j] == 'd' ? std::to_string(number) : type;
        if (static_cast<int>(field.size()) < width) {
            // Zeros go between the sign and the digits: -5 under %06d gets four zeros at position
            // 1 and becomes -00005. Spaces go in front of everything, and %s is padded with spaces
            // even with the 0 flag. A field longer than the width is kept whole.
            const bool negative = pattern[j] == 'd' && number < 0;
            const std::size_t fill = static_cast<std::size_t>(width) - field.size();
            if (zeroPad && pattern[j] == 'd')
                field.insert(negative ? 1 : 0, fill, '0');
            else
                field.insert(0, fill, ' ');
        }
        out += field;
        i = j;
    }
    return out;
}

// A file-name template from the script's text: a relative name is placed in the script's
// folder, whose own % signs are escaped so that only the script's text can hold directives.
std::string templateFor(const std::string& text, Environment& env) {
    // An absolute name comes wholly from the script, so its % signs are left alone as directives.
    if (!text.empty() && std::filesystem::path(text).is_absolute())
        return std::filesystem::path(text).lexically_normal().string();
    std::string folder;
    // A folder /a/50% becomes /a/50%% here, and formatTemplate turns it back into /a/50% when it
    // builds the file name.
    for (const char c : env.scriptFolder().string()) {
        folder += c;
        if (c == '%')
            folder += '%';
    }
    return (std::filesystem::path(folder) / text).lexically_normal().string();
}

// fps as a fraction: doubled with its denominator until the numerator is large, then reduced.
std::pair<int, int> fpsFraction(double fps) {
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused too.
    if (!(fps > 0.0) || fps > 1.0e6)
        throw ScriptError("ImageReader: fps must be greater than 0 and at most 1000000");
    double numerator = fps;
    std::int64_t denominator = 1;
    // Doubling is exact in binary floating point, so only the rounding below can lose precision.
    // 24 ends as 25165824 / 1048576, which reduces to 24 / 1; 23.976 ends as 25140658 / 1048576,
    // which reduces to 12570329 / 524288.
    while (numerator < double(1 << 24)) {
        numerator *= 2.0;
        denominator *= 2;
    }
    std::int64_t rounded = std::llround(numerator);
    const std::int64_t divisor = std::gcd(rounded, denominator);
    rounded /= divisor;
    denominator /= divisor;
    // Slow rates build up a denominator too large for an int. 0.001 gives 17179869 / 2^34; four
    // halvings of both sides bring it to 1073741 / 2^30, nearly the same rate.
    while (rounded > 0x7FFFFFFF || denominator > 0x7FFFFFFF) {
        rounded /= 2;
        denominator = std::max<std::int64_t>(1, denominator / 2);
    }
    return {static_cast<int>(rounded), static_cast<int>(denominator)};
}

// Reorders the picture's R, G, B, A bytes into the frame's B, G, R and, for RGB32, A. An RGB24
// frame drops the alpha.
FramePtr frameFromPicture(const imageio::Picture& picture, int pixelType) {
    FramePtr frame = newFrame(picture.width, picture.height, pixelType);
    const int channels = bytesPerPixel(pixelType);
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* in =
            picture.rgba.data() + static_cast<std::size_t>(y) * picture.width * 4;
        std::uint8_t* out = row(*frame, 0, y);
        for (int x = 0; x < picture.width; ++x, in += 4, out += channels) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (channels == 4)
                out[3] = in[3];
        }
    }
    return frame;
}

// Copies row by row, so the two frames may have different strides and the padding between rows is
// left out.
FramePtr copyFrame(const SklFrame& source) {
    FramePtr copy = newFrame(source.width, source.height, source.pixel_type);
    for (int p = 0; p < source.plane_count; ++p)
        for (int y = 0; y < source.plane_height[p]; ++y)
            std::memcpy(row(*copy, p, y), row(source, p, y), source.row_bytes[p]);
    return copy;
}

// Serves frame n from the file that pathOf(n) names. The first picture is kept in memory because
// it was already decoded to learn the clip's size; other files are read each time their frame is
// produced.
class ImageSourceClip final : public SklClip {
public:
    // firstPath_ comes from pathOf(0), which reads pattern_, literal_ and start_. Members are
    // initialised in the order of their declaration, so those three must stay declared before
    // firstPath_.
    ImageSourceClip(const SklVideoInfo& info, std::string pattern, bool literal, int start,
                    FramePtr first)
        : SklClip(info), pattern_(std::move(pattern)), literal_(literal), start_(start),
          firstPath_(pathOf(0)), first_(std::move(first)) {}

    // Static and public because imageSource reads the first picture with it before a clip exists.
    // Failures become script errors that name the file.
    static imageio::Picture read(const std::string& path) {
        try {
            return pictureIO().read(path);
        } catch (const std::exception& error) {
            throw ScriptError("ImageSource: cannot read \"" + path + "\": " + error.what());
        }
    }

    std::string pathOf(int n) const {
        return literal_ ? pattern_ : formatTemplate(pattern_, start_ + n, "", "ImageSource");
    }

protected:
    FramePtr produce(int n) override {
        const std::string path = pathOf(n);
        // Under a literal name this holds for every frame, so a still picture is decoded once
        // however long the clip is. The caller gets a copy, which keeps first_ unchanged for later
        // frames.
        if (path == firstPath_) {
            std::lock_guard lock(mutex_);
            return copyFrame(*first_);
        }
        const imageio::Picture picture = read(path);
        // All frames of a clip share one size, the one in info_, so a picture of another size is
        // an error and is not scaled.
        if (picture.width != info_.width || picture.height != info_.height)
            throw ScriptError("ImageSource: \"" + path + "\" is " + std::to_string(picture.width) +
                              "x" + std::to_string(picture.height) +
                              " pixels, unlike the first picture of the clip");
        return frameFromPicture(picture, info_.pixel_type);
    }

private:
    std::string pattern_;
    bool literal_;
    int start_;
    std::string firstPath_;
    FramePtr first_;
    std::mutex mutex_;
};

int sourcePixelType(const std::string& name) {
    const std::string lower = lowercase(name);
    if (lower == "rgb32" || lower == "rgb")
        return SKL_PIXEL_RGB32;
    if (lower == "rgb24")
        return SKL_PIXEL_RGB24;
    throw ScriptError("ImageReader: supports the following pixel types: RGB24, RGB32 (not \"" +
                      name + "\")");
}

// Reads the first picture right away, since its size defines the clip; a missing or unreadable
// file is thus reported when the script is evaluated. The argument indices follow the parameter
// string in registerPictureFilters, where pixel_type is number 6.
Value imageSource(const BoundArguments& args, Environment& env) {
    const std::string file = args[0].asString("./%06d.ebmp");
    const std::int64_t start = args[1].asInt(0);
    const std::int64_t end = args[2].asInt(1000);
    const auto [fpsNumerator, fpsDenominator] = fpsFraction(args[3].asFloat(24.0));
    const int pixelType = sourcePixelType(args[6].asString("RGB24"));
    // The end is inclusive, so 0 to 1000 makes 1001 frames. The limit on end - start keeps that
    // count within an int.
    if (end < start || end - start >= 0x7FFFFFFF || start < -0x7FFFFFFF)
        throw ScriptError("ImageReader: the frame range " + std::to_string(start) + " to " +
                          std::to_string(end) + " is empty or too long");

    // A file that exists under the given name is read as it is, even with a % in its name.
    std::error_code ignored;
    const std::string literalPath = env.resolvePath(file).string();
    const bool literal = file.find('%') == std::string::npos ||
                         std::filesystem::is_regular_file(literalPath, ignored);
    const std::string path = literal ? literalPath : templateFor(file, env);
    const std::string firstPath =
        literal ? path : formatTemplate(path, static_cast<int>(start), "", "ImageSource");
    const imageio::Picture picture = ImageSourceClip::read(firstPath);
    checkFrameSize("ImageSource", picture.width, picture.height, pixelType);
    FramePtr first = frameFromPicture(picture, pixelType);
    const SklVideoInfo info =
        videoInfo(picture.width, picture.height, pixelType, static_cast<int>(end - start + 1),
                  fpsNumerator, fpsDenominator);
    return Value::ofClip(
        makeClip<ImageSourceClip>(info, path, literal, static_cast<int>(start), std::move(first)));
}

// Passes its input through unchanged and writes frames as a side effect of producing them, so a
// frame nobody requests leaves no file.
class ImageWriterClip final : public SklClip {
public:
    ImageWriterClip(ClipRef input, std::string pattern, std::string type, int first, int last)
        : SklClip(input->info()), input_(std::move(input)), pattern_(std::move(pattern)),
          type_(std::move(type)), first_(first), last_(last) {
        // The writer compresses on every thread of the pool, as the filters do.
        const std::int64_t written =
            std::max(0, std::min(last_, info_.frame_count - 1) - std::max(first_, 0) + 1);
        declareWork(std::uint64_t(info_.width) * std::uint64_t(info_.height) *
                    std::uint64_t(written) * work_cost::kPngPerPixel);
    }

protected:
    FramePtr produce(int n) override {
        FramePtr frame = input_->frame(n);
        // Both ends of the range are inclusive. The number in the file name is the clip's own
        // frame number, not a count from first_.
        if (n >= first_ && n <= last_)
            write(*frame, formatTemplate(pattern_, n, type_, "ImageWriter"));
        return frame;
    }

private:
    static void write(const SklFrame& frame, const std::string& path) {
        try {
            // RGB32 rows already have the writer's byte order, so the frame is passed in place
            // with its stride. RGB24 and Y8 are expanded below into a packed buffer with opaque
            // alpha, Y8 repeating its grey in all three colours.
            if (frame.pixel_type == SKL_PIXEL_RGB32) {
                pictureIO().writeBgraPng(path, frame.width, frame.height, frame.data[0],
                                         frame.stride[0]);
                return;
            }
            std::vector<std::uint8_t> bgra(static_cast<std::size_t>(frame.width) * frame.height *
                                           4);
            for (int y = 0; y < frame.height; ++y) {
                const std::uint8_t* in = row(frame, 0, y);
                std::uint8_t* out = bgra.data() + static_cast<std::size_t>(y) * frame.width * 4;
                for (int x = 0; x < frame.width; ++x, out += 4) {
                    if (frame.pixel_type == SKL_PIXEL_RGB24) {
                        std::memcpy(out, in + 3 * x, 3);
                    } else {
                        out[0] = out[1] = out[2] = in[x];
                    }
                    out[3] = 255;
                }
            }
            pictureIO().writeBgraPng(path, frame.width, frame.height, bgra.data(),
                                     static_cast<std::ptrdiff_t>(frame.width) * 4);
        } catch (const std::exception& error) {
            throw ScriptError("ImageWriter: cannot write \"" + path + "\": " + error.what());
        }
    }

    ClipRef input_;
    std::string pattern_;
    std::string type_;
    int first_;
    int last_;
};

Value imageWriter(const BoundArguments& args, Environment& env) {
    ClipRef input = args[0].clip;
    const int pixelType = input->info().pixel_type;
    if (pixelType != SKL_PIXEL_RGB32 && pixelType != SKL_PIXEL_RGB24 && pixelType != SKL_PIXEL_Y8)
        throw ScriptError("ImageWriter: needs RGB24, RGB32 or Y8 input, not " +
                          std::string(pixelTypeName(pixelType)));
    const std::string type = args[4].asString("ebmp");
    // The check ignores case, but the text goes into the file name as the script wrote it. The
    // default type fails here as well, so a script has to name png itself.
    if (lowercase(type) != "png")
        throw ScriptError("ImageWriter: this engine writes only PNG files (type \"" + type + "\")");
    const std::string file = args[1].asString("");
    std::string pattern = templateFor(file, env);
    // An empty name stands for the folder itself. Without the closing slash, the default name
    // added below would run on from the folder's name.
    if (file.empty() && !pattern.ends_with('/'))
        pattern += '/';
    // A name without directives is a prefix: out with type png writes frame 12 as out000012.png.
    if (file.find('%') == std::string::npos)
        pattern += "%06d.%s";
    // Check the template now so that a bad one is reported with its line.
    formatTemplate(pattern, 0, type, "ImageWriter");

    const std::int64_t lastFrame = input->info().frame_count - 1;
    const std::int64_t start = std::max<std::int64_t>(args[2].asInt(0), 0);
    const std::int64_t end = args[3].asInt(0);
    // An end of 0 means the clip's last frame, and a negative one is a frame count: start 10 with
    // end -5 gives 14, the five frames 10 to 14. The next line raises an end before the start to
    // the start, so such a range holds one frame.
    std::int64_t last = end == 0 ? lastFrame : end < 0 ? start - end - 1 : end;
    last = std::min<std::int64_t>(std::max(last, start), 0x7FFFFFFF);
    return Value::ofClip(makeClip<ImageWriterClip>(
        input, pattern, type, static_cast<int>(std::min<std::int64_t>(start, 0x7FFFFFFF)),
        static_cast<int>(last)));
}

} // namespace

// imageSource and imageWriter fetch their arguments by position, so reordering these strings means
// changing the indices there.
void registerPictureFilters(FunctionTable& table) {
    const std::string sourceParameters =
        "[file]s[start]i[end]i[fps]f[use_DevIL]b[info]b[pixel_type]s";
    table.add("ImageSource", sourceParameters, imageSource);
    table.add("ImageReader", sourceParameters, imageSource);
    table.add("ImageWriter", "c[file]s[start]i[end]i[type]s[info]b", imageWriter);
}

} // namespace skalora::engine
