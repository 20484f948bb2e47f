// The alpha helpers: ResetMask, ShowAlpha and Mask. Each works on its own copy of the frame, so
// a clip used twice (the colour and the alpha line of the processing script) is never changed
// under the other user.
#include "alpha.h"

#include "../environment.h"
#include "../script_error.h"
#include "../thread_pool.h"
#include "builtins.h"

namespace skalora::engine {

std::uint8_t maskWeight(std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    return static_cast<std::uint8_t>((3736 * b + 19234 * g + 9798 * r + 16384) >> 15);
}

namespace {

using PixelOperation = void (*)(std::uint8_t* pixels, int width);

// A filter that rewrites every RGB32 pixel of its input in place.
class PixelFilter final : public SklClip {
public:
    PixelFilter(ClipRef input, PixelOperation operation)
        : SklClip(input->info()), input_(std::move(input)), operation_(operation) {}

protected:
    FramePtr produce(int n) override {
        FramePtr frame = input_->frame(n);
        SklFrame& f = *frame;
        parallelRows(f.height, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t y = begin; y < end; ++y)
                operation_(row(f, 0, static_cast<int>(y)), f.width);
        });
        return frame;
    }

private:
    ClipRef input_;
    PixelOperation operation_;
};

void setOpaque(std::uint8_t* pixels, int width) {
    for (int x = 0; x < width; ++x)
        pixels[4 * x + 3] = 255;
}

void alphaAsGrey(std::uint8_t* pixels, int width) {
    for (int x = 0; x < width; ++x) {
        std::uint8_t* p = pixels + 4 * x;
        p[0] = p[1] = p[2] = p[3];
    }
}

class MaskFilter final : public SklClip {
public:
    MaskFilter(ClipRef input, ClipRef mask)
        : SklClip(input->info()), input_(std::move(input)), mask_(std::move(mask)) {}

protected:
    FramePtr produce(int n) override {
        // The mask first: when it is trivial (an opaque picture's alpha), its work leaves the
        // run's total early, before the long work on the colours, so progress stays even.
        const FramePtr maskFrame = mask_->frame(n);
        FramePtr frame = input_->frame(n);
        SklFrame& f = *frame;
        const SklFrame& m = *maskFrame;
        parallelRows(f.height, [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t y = begin; y < end; ++y) {
                std::uint8_t* out = row(f, 0, static_cast<int>(y));
                const std::uint8_t* in = row(m, 0, static_cast<int>(y));
                for (int x = 0; x < f.width; ++x)
                    out[4 * x + 3] = maskWeight(in[4 * x], in[4 * x + 1], in[4 * x + 2]);
            }
        });
        return frame;
    }

private:
    ClipRef input_;
    ClipRef mask_;
};

} // namespace

void registerAlphaFilters(FunctionTable& table) {
    table.add("ResetMask", "c", [](const BoundArguments& args, Environment&) {
        if (args[0].clip->info().pixel_type != SKL_PIXEL_RGB32)
            throw ScriptError("ResetMask: format has no alpha channel");
        return Value::ofClip(makeClip<PixelFilter>(args[0].clip, setOpaque));
    });
    table.add("ShowAlpha", "c[pixel_type]s", [](const BoundArguments& args, Environment&) {
        if (args[0].clip->info().pixel_type != SKL_PIXEL_RGB32)
            throw ScriptError("ShowAlpha: RGB32 data only");
        const std::string type = args[1].asString("RGB32");
        if (lowercase(type) != "rgb32")
            throw ScriptError("ShowAlpha: this engine shows alpha only as RGB32 (not \"" + type +
                              "\")");
        return Value::ofClip(makeClip<PixelFilter>(args[0].clip, alphaAsGrey));
    });
    table.add("Mask", "cc", [](const BoundArguments& args, Environment&) {
        const SklVideoInfo& a = args[0].clip->info();
        const SklVideoInfo& b = args[1].clip->info();
        if (a.pixel_type != SKL_PIXEL_RGB32 || b.pixel_type != SKL_PIXEL_RGB32)
            throw ScriptError("Mask error: sources must be RGB32");
        if (a.width != b.width || a.height != b.height)
            throw ScriptError("Mask error: image dimensions don't match");
        return Value::ofClip(makeClip<MaskFilter>(args[0].clip, args[1].clip));
    });
}

} // namespace skalora::engine
