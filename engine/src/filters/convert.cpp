// ConvertToRGB24, ConvertToRGB32, ConvertToYUY2 and ConvertToYV24 with the integer arithmetic of
// the reference frame server (Rec.601, limited range).
#include "convert.h"

#include "../environment.h"
#include "../script_error.h"
#include "../thread_pool.h"
#include "builtins.h"
#include "simd_kernels.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

namespace skalora::engine {

namespace {

inline std::uint8_t clamp8(int value) {
    return static_cast<std::uint8_t>(std::clamp(value, 0, 255));
}

// Rounded limited-range luma: 540672 is 16 * 32768 for the offset plus 16384 for rounding. The
// weights add up to 28141, so black gives 16 and white (7175955 + 540672) >> 15 = 235. The result
// fits a byte, which is why the YUY2 row stores it without clamp8.
inline int lumaOf(int b, int g, int r) {
    return (3208 * b + 16519 * g + 8414 * r + 540672) >> 15;
}

} // namespace

// Hands the row to the SIMD kernel table; rgbToYuy2RowReference below spells the arithmetic out in
// plain code.
void rgbToYuy2Row(const std::uint8_t* rgb, int channels, int width, std::uint8_t* yuy2) {
    simdKernels().rgbToYuy2Row(rgb, channels, width, yuy2);
}

// Writes Y U Y V for each pair of pixels. Chroma comes from blue and red minus luma, so all three
// are first filtered 1-2-1 around the even pixel; the filtered sums stay at four times their true
// size.
void rgbToYuy2RowReference(const std::uint8_t* rgb, int channels, int width, std::uint8_t* yuy2) {
    for (int x = 0; x < width; x += 2) {
        const std::uint8_t* pb = rgb + x * channels;
        const std::uint8_t* pc = pb + channels;
        // The first pair has no left neighbour, so pixel 0 stands in for it and carries three
        // quarters of the weight. Reading pb - channels there would leave the row.
        const std::uint8_t* pa = x == 0 ? pb : pb - channels;
        const int ya = lumaOf(pa[0], pa[1], pa[2]);
        const int yb = lumaOf(pb[0], pb[1], pb[2]);
        const int yc = lumaOf(pc[0], pc[1], pc[2]);
        const int bs = pa[0] + 2 * pb[0] + pc[0];
        const int rs = pa[2] + 2 * pb[2] + pc[2];
        // Takes the luma offset of 16 off each of the four weighted parts, hence 64. That puts ys
        // on the same zero and the same fourfold scale as bs and rs.
        const int ys = ya + 2 * yb + yc - 64;
        // >> 1 halves with flooring, as the recipe asks for negative differences too.
        const int u = (((16244 * bs - 18914 * ys) >> 1) + 8421376) >> 16;
        // 8421376 is 128 * 65536 + 32768, the neutral chroma plus rounding. White has rs = 1020
        // and ys = 876, so the difference is -36, halved to -18, and v comes out as 128.
        const int v = (((20531 * rs - 23906 * ys) >> 1) + 8421376) >> 16;
        std::uint8_t* out = yuy2 + 2 * x;
        out[0] = static_cast<std::uint8_t>(yb);
        out[1] = clamp8(u);
        out[2] = static_cast<std::uint8_t>(yc);
        out[3] = clamp8(v);
    }
}

// Converts each pixel by itself, with 16384 as rounding. The u weights add up to 2 and the v
// weights to 1, far below one step after the shift, so greys stay at 128. Pure blue gives u = 128
// + (3686344 >> 15) = 240.
void rgbToYv24Row(const std::uint8_t* rgb, int channels, int width, std::uint8_t* y,
                  std::uint8_t* u, std::uint8_t* v) {
    for (int x = 0; x < width; ++x) {
        const int b = rgb[x * channels];
        const int g = rgb[x * channels + 1];
        const int r = rgb[x * channels + 2];
        y[x] = clamp8(16 + ((3208 * b + 16519 * g + 8414 * r + 16384) >> 15));
        u[x] = clamp8(128 + ((14392 * b - 9534 * g - 4856 * r + 16384) >> 15));
        v[x] = clamp8(128 + ((-2340 * b - 12051 * g + 14392 * r + 16384) >> 15));
    }
}

void yv24ToRgbRow(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v, int width,
                  std::uint8_t* rgb, int channels) {
    simdKernels().yv24ToRgbRow(y, u, v, width, rgb, channels);
}

void rgb24ToRgb32Row(const std::uint8_t* rgb24, int width, std::uint8_t* rgb32) {
    simdKernels().rgb24ToRgb32Row(rgb24, width, rgb32);
}

void rgb24ToRgb32RowReference(const std::uint8_t* rgb24, int width, std::uint8_t* rgb32) {
    for (int x = 0; x < width; ++x) {
        std::memcpy(rgb32 + 4 * x, rgb24 + 3 * x, 3);
        rgb32[4 * x + 3] = 255;
    }
}

void yv24ToRgbRowReference(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                           int width, std::uint8_t* rgb, int channels) {
    for (int x = 0; x < width; ++x) {
        // 9539 / 8192 stretches the 219 luma steps to 255: y = 235 gives (9539 * 219 + 4096) >> 13
        // = 255, and y = 16 gives 0. The rounding term 4096 is added here once because all three
        // channels start from luma.
        const int luma = 9539 * (y[x] - 16) + 4096;
        const int cu = u[x] - 128;
        const int cv = v[x] - 128;
        std::uint8_t* out = rgb + x * channels;
        // Luma outside 16 to 235 and strong chroma leave the byte range: y = 0 with neutral chroma
        // comes to -19 before clamping. A bare cast would wrap it to a bright value.
        out[0] = clamp8((luma + 16525 * cu) >> 13);
        out[1] = clamp8((luma - 3208 * cu - 6659 * cv) >> 13);
        out[2] = clamp8((luma + 13075 * cv) >> 13);
        if (channels == 4)
            out[3] = 255;
    }
}

// Decodes two pixels from every four bytes, Y U Y V. The width must be even, since only width / 2
// whole pairs are written.
void yuy2ToRgbRow(const std::uint8_t* yuy2, int width, std::uint8_t* rgb, int channels) {
    const int pairs = width / 2;
    for (int k = 0; k < pairs; ++k) {
        const std::uint8_t* pair = yuy2 + 4 * k;
        // The last pair has no follower, so it serves as its own neighbour: its odd pixel keeps
        // the pair's chroma and nothing is read past the row.
        const std::uint8_t* next = k + 1 < pairs ? pair + 4 : pair;
        for (int half = 0; half < 2; ++half) {
            // cu and cv stay at twice their size, so the mean needs no halving and loses no bit.
            // With U = 100 followed by 120, the even pixel gets -56 and the odd one -36, meaning
            // -28 and -18. The chroma weights below are scaled for doubled values.
            const int cu = half == 0 ? 2 * pair[1] - 256 : pair[1] + next[1] - 256;
            const int cv = half == 0 ? 2 * pair[3] - 256 : pair[3] + next[3] - 256;
            const int luma = (pair[2 * half] - 16) * 19077 + 8192;
            std::uint8_t* out = rgb + (2 * k + half) * channels;
            out[0] = clamp8((luma + 16531 * cu) >> 14);
            out[1] = clamp8((luma - 3203 * cu - 6660 * cv) >> 14);
            out[2] = clamp8((luma + 13074 * cv) >> 14);
            if (channels == 4)
                out[3] = 255;
        }
    }
}

ResamplingProgram chromaUpsamplingProgram(int width) {
    // In centre-aligned coordinates, output i lies at (i + 0.5) / 2 - 0.5 + 0.25 = i / 2. The
    // shift thus puts even pixels right on a chroma sample and odd ones halfway, matching the
    // 1-2-1 filter of the YUY2 encoder, which is centred on the even pixel.
    return buildProgram(Kernel::bicubic(1.0 / 3.0, 1.0 / 3.0), width / 2, 0.25, width / 2.0, width);
}

void yuy2ToYv24Row(const std::uint8_t* yuy2, int width, const ResamplingProgram& program,
                   std::uint8_t* y, std::uint8_t* u, std::uint8_t* v, std::uint8_t* scratch) {
    const int pairs = width / 2;
    // The resampler needs the samples of a channel side by side, while YUY2 interleaves them with
    // luma. U and V are therefore gathered first, each in its own half of scratch.
    std::uint8_t* halfU = scratch;
    std::uint8_t* halfV = scratch + pairs;
    for (int k = 0; k < pairs; ++k) {
        y[2 * k] = yuy2[4 * k];
        y[2 * k + 1] = yuy2[4 * k + 2];
        halfU[k] = yuy2[4 * k + 1];
        halfV[k] = yuy2[4 * k + 3];
    }
    // A single one-channel row, so the strides are multiplied by row 0 and can be 0. The program
    // must have been built for this same width, as it decides how many samples are read and
    // written.
    resampleRowsHorizontal(halfU, 0, u, 0, 1, program, 0, 1);
    resampleRowsHorizontal(halfV, 0, v, 0, 1, program, 0, 1);
}

namespace {

using RowConversion = std::function<void(const SklFrame& in, SklFrame& out, int y)>;

// Wraps a row conversion as a clip whose info equals the input's except for the pixel type.
// convert_ is called from several threads at once, so it must not change state that the threads
// share.
class ConvertFilter final : public SklClip {
public:
    // The base class is initialised before the members, so input->info() is read before input is
    // moved into input_.
    ConvertFilter(ClipRef input, int pixelType, RowConversion convert)
        : SklClip(withType(input->info(), pixelType)), input_(std::move(input)),
          convert_(std::move(convert)) {}

protected:
    FramePtr produce(int n) override {
        const FramePtr in = input_->frame(n);
        FramePtr out = newFrame(info_.width, info_.height, info_.pixel_type);
        parallelRows(info_.height, [&](std::int64_t begin, std::int64_t end) {
            for (auto y = static_cast<int>(begin); y < end; ++y) {
                // The first row of a range is always converted: the row above it belongs to
                // another range, whose thread may not have written its output yet. Inside a range,
                // row y - 1 is already finished and can be copied.
                if (y > begin && sameRows(*in, y, y - 1))
                    copyRow(*out, y - 1, y);
                else
                    convert_(*in, *out, y);
            }
        });
        return out;
    }

private:
    // Every conversion reads only its own row, so a row equal to the one above converts to
    // the same output: an opaque picture's alpha, flat skies and borders cost a comparison
    // and a copy instead of a conversion.
    static bool sameRows(const SklFrame& frame, int a, int b) {
        // A difference in one plane is enough to rule out the copy, because a conversion may mix
        // all planes of a row.
        for (int p = 0; p < frame.plane_count; ++p)
            if (std::memcmp(row(frame, p, a), row(frame, p, b), frame.row_bytes[p]) != 0)
                return false;
        return true;
    }
    static void copyRow(SklFrame& frame, int from, int to) {
        for (int p = 0; p < frame.plane_count; ++p)
            std::memcpy(row(frame, p, to), row(frame, p, from), frame.row_bytes[p]);
    }

    static SklVideoInfo withType(SklVideoInfo info, int pixelType) {
        info.pixel_type = pixelType;
        return info;
    }

    ClipRef input_;
    RowConversion convert_;
};

// Picks the row function for a source type. An unsupported type yields an empty function, which
// convertToRgb turns into a script error. The lambdas capture by value because they outlive this
// call.
RowConversion toRgb(int sourceType, int channels) {
    switch (sourceType) {
    case SKL_PIXEL_RGB24:
    case SKL_PIXEL_RGB32:
        if (sourceType == SKL_PIXEL_RGB24 && channels == 4)
            return [](const SklFrame& in, SklFrame& out, int y) {
                rgb24ToRgb32Row(row(in, 0, y), in.width, row(out, 0, y));
            };
        // Going from RGB32 to RGB24, this copies B, G and R and drops the alpha byte.
        return [sourceType, channels](const SklFrame& in, SklFrame& out, int y) {
            const int from = sourceType == SKL_PIXEL_RGB32 ? 4 : 3;
            const std::uint8_t* s = row(in, 0, y);
            std::uint8_t* d = row(out, 0, y);
            for (int x = 0; x < in.width; ++x) {
                std::memcpy(d + x * channels, s + x * from, 3);
                if (channels == 4)
                    d[x * 4 + 3] = 255;
            }
        };
    case SKL_PIXEL_YUY2:
        return [channels](const SklFrame& in, SklFrame& out, int y) {
            yuy2ToRgbRow(row(in, 0, y), in.width, row(out, 0, y), channels);
        };
    case SKL_PIXEL_YV24:
        return [channels](const SklFrame& in, SklFrame& out, int y) {
            yv24ToRgbRow(row(in, 0, y), row(in, 1, y), row(in, 2, y), in.width, row(out, 0, y),
                         channels);
        };
    default:
        return nullptr;
    }
}

// Refuses options this engine can't honour instead of silently ignoring them. The loop starts at 1
// because value 0 is the clip. For example, interlaced = true or matrix "Rec709" throws, while
// "REC601" passes, as the text is compared in lower case.
void checkOptions(const BoundArguments& args, const char* who) {
    for (std::size_t i = 1; i < args.values.size(); ++i) {
        const Value& option = args[i];
        const bool harmless =
            !option.given() || (option.type == ValueType::Bool && !option.boolean) ||
            (option.type == ValueType::String &&
             (lowercase(option.text) == "rec601" || lowercase(option.text) == "bicubic" ||
              lowercase(option.text) == "mpeg2"));
        if (!harmless)
            throw ScriptError(std::string(who) +
                              ": only progressive Rec.601 with bicubic chroma is supported");
    }
}

Value convertToRgb(const BoundArguments& args, int pixelType, const char* who) {
    checkOptions(args, who);
    const ClipRef& input = args[0].clip;
    const int sourceType = input->info().pixel_type;
    // The options were checked first, so a bad one is reported even when there is nothing to
    // convert. The input clip is then returned without a filter around it.
    if (sourceType == pixelType)
        return Value::ofClip(input);
    RowConversion convert = toRgb(sourceType, pixelType == SKL_PIXEL_RGB32 ? 4 : 3);
    if (!convert)
        throw ScriptError(std::string(who) + ": cannot convert from " + pixelTypeName(sourceType));
    return Value::ofClip(makeClip<ConvertFilter>(input, pixelType, std::move(convert)));
}

Value convertToYuy2(const BoundArguments& args) {
    checkOptions(args, "ConvertToYUY2");
    const ClipRef& input = args[0].clip;
    const SklVideoInfo& info = input->info();
    if (info.pixel_type == SKL_PIXEL_YUY2)
        return Value::ofClip(input);
    if (!isPackedRgb(info.pixel_type))
        throw ScriptError(std::string("ConvertToYUY2: cannot convert from ") +
                          pixelTypeName(info.pixel_type));
    // Two pixels share one U and one V, and the row kernel reads pixel x + 1 of each pair, so an
    // odd width would send it past the last pixel.
    if (info.width % 2 != 0)
        throw ScriptError("ConvertToYUY2: Image width must be even. Use Crop!");
    const int channels = bytesPerPixel(info.pixel_type);
    return Value::ofClip(makeClip<ConvertFilter>(
        input, SKL_PIXEL_YUY2, [channels](const SklFrame& in, SklFrame& out, int y) {
            rgbToYuy2Row(row(in, 0, y), channels, in.width, row(out, 0, y));
        }));
}

Value convertToYv24(const BoundArguments& args) {
    checkOptions(args, "ConvertToYV24");
    const ClipRef& input = args[0].clip;
    const SklVideoInfo& info = input->info();
    if (info.pixel_type == SKL_PIXEL_YV24)
        return Value::ofClip(input);
    if (isPackedRgb(info.pixel_type)) {
        const int channels = bytesPerPixel(info.pixel_type);
        return Value::ofClip(makeClip<ConvertFilter>(
            input, SKL_PIXEL_YV24, [channels](const SklFrame& in, SklFrame& out, int y) {
                rgbToYv24Row(row(in, 0, y), channels, in.width, row(out, 0, y), row(out, 1, y),
                             row(out, 2, y));
            }));
    }
    if (info.pixel_type == SKL_PIXEL_YUY2) {
        // The program depends only on the width, so it is built once per clip. Copies of the
        // std::function share it through the pointer, and the worker threads only read it.
        auto program = std::make_shared<ResamplingProgram>(chromaUpsamplingProgram(info.width));
        return Value::ofClip(makeClip<ConvertFilter>(
            input, SKL_PIXEL_YV24, [program](const SklFrame& in, SklFrame& out, int y) {
                // Rows are converted concurrently, so each thread needs its own buffer. It
                // outlives the call and is resized each time, since clips of different widths can
                // use the same thread.
                thread_local std::vector<std::uint8_t> scratch;
                scratch.resize(static_cast<std::size_t>(in.width));
                yuy2ToYv24Row(row(in, 0, y), in.width, *program, row(out, 0, y), row(out, 1, y),
                              row(out, 2, y), scratch.data());
            }));
    }
    throw ScriptError(std::string("ConvertToYV24: cannot convert from ") +
                      pixelTypeName(info.pixel_type));
}

} // namespace

void registerConversions(FunctionTable& table) {
    // The two strings list matrix and interlaced in different orders. checkOptions copes with both
    // because it judges a value by its type, not by its position.
    const std::string rgbOptions = "c[matrix]s[interlaced]b[ChromaInPlacement]s[chromaresample]s";
    const std::string yuvOptions = "c[interlaced]b[matrix]s[ChromaInPlacement]s[chromaresample]s";
    table.add("ConvertToRGB24", rgbOptions, [](const BoundArguments& args, Environment&) {
        return convertToRgb(args, SKL_PIXEL_RGB24, "ConvertToRGB24");
    });
    table.add("ConvertToRGB32", rgbOptions, [](const BoundArguments& args, Environment&) {
        return convertToRgb(args, SKL_PIXEL_RGB32, "ConvertToRGB32");
    });
    table.add("ConvertToYUY2", yuvOptions,
              [](const BoundArguments& args, Environment&) { return convertToYuy2(args); });
    table.add("ConvertToYV24", yuvOptions,
              [](const BoundArguments& args, Environment&) { return convertToYv24(args); });
}

} // namespace skalora::engine
