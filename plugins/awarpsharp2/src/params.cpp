/*
 * Turns optional script arguments into checked settings, one Resolve function for each filter.
 * Each makes a Checker carrying the filter's name for error messages, then takes every argument or
 * its default through a check in turn. The first bad value throws ParameterError, so no partly
 * checked settings come back. Some defaults depend on settings resolved earlier, which fixes the
 * order of those steps.
 */
#include "skalora/awarpsharp2/awarpsharp2.h"

#include <string>

namespace skalora::awarp {
namespace {

constexpr int kChromaModes = 6;

class Checker {
public:
    explicit Checker(const char* function) : function_(function) {}

    // Both bounds are inclusive, and the fallback is checked like a given value. The check works
    // on 64 bits, so callers can narrow the result to int without a huge argument wrapping into
    // range.
    int64_t InRange(const char* name, const std::optional<int64_t>& value, int64_t fallback,
                    int64_t lo, int64_t hi) const {
        const int64_t v = value.value_or(fallback);
        if (v < lo || v > hi) {
            throw ParameterError(std::string(function_) + ": " + name + " must be between " +
                                 std::to_string(lo) + " and " + std::to_string(hi) + " (got " +
                                 std::to_string(v) + ")");
        }
        return v;
    }

    // A negative pass count would never finish.
    int64_t NotNegative(const char* name, const std::optional<int64_t>& value,
                        int64_t fallback) const {
        const int64_t v = value.value_or(fallback);
        if (v < 0) {
            throw ParameterError(std::string(function_) + ": " + name + " must be 0 or more (got " +
                                 std::to_string(v) + ")");
        }
        return v;
    }

private:
    // Not copied, so the name must outlive the checker; the callers pass string literals.
    const char* function_;
};

int DefaultBlurFor(int type) {
    return type == 0 ? 2 : 3;
}

// Greyscale pictures have no chroma to treat.
int Chroma(const Checker& check, const std::optional<int64_t>& value, int fallback,
           bool greyscale) {
    // Checked before greyscale overrides it, so chroma=9 throws even for a greyscale picture.
    const int mode = static_cast<int>(check.InRange("chroma", value, fallback, 0, kChromaModes));
    return greyscale ? 1 : mode;
}

} // namespace

WarpSharpParams ResolveWarpSharp(const WarpSharpArgs& args, bool greyscale) {
    const Checker check("aWarpSharp2");
    WarpSharpParams p;
    p.thresh = static_cast<int>(check.InRange("thresh", args.thresh, 128, 0, 255));
    p.type = static_cast<int>(check.InRange("type", args.type, 0, 0, 1));
    // Needs p.type resolved first: without a blur argument, type 0 gets 2 passes and type 1 gets
    // 3.
    p.blur = check.NotNegative("blur", args.blur, DefaultBlurFor(p.type));
    p.depth = static_cast<int>(check.InRange("depth", args.depth, 16, -128, 127));
    // Without depthC, chroma follows the resolved luma depth: depth=20 alone gives 20 for both.
    p.depth_c = static_cast<int>(check.InRange("depthC", args.depth_c, p.depth, -128, 127));
    p.chroma = Chroma(check, args.chroma, 4, greyscale);
    return p;
}

SobelParams ResolveSobel(const SobelArgs& args, bool greyscale) {
    const Checker check("aSobel");
    SobelParams p;
    p.thresh = static_cast<int>(check.InRange("thresh", args.thresh, 128, 0, 255));
    p.chroma = Chroma(check, args.chroma, 1, greyscale);
    return p;
}

BlurParams ResolveBlur(const BlurArgs& args, bool greyscale) {
    const Checker check("aBlur");
    BlurParams p;
    p.type = static_cast<int>(check.InRange("type", args.type, 1, 0, 1));
    // With neither argument given, type is 1 and blur 3; type=0 alone gives 2 passes.
    p.blur = check.NotNegative("blur", args.blur, DefaultBlurFor(p.type));
    p.chroma = Chroma(check, args.chroma, 1, greyscale);
    return p;
}

WarpParams ResolveWarp(const WarpArgs& args, bool greyscale) {
    const Checker check("aWarp");
    WarpParams p;
    p.depth = static_cast<int>(check.InRange("depth", args.depth, 3, -128, 127));
    p.depth_c = static_cast<int>(check.InRange("depthC", args.depth_c, p.depth, -128, 127));
    p.chroma = Chroma(check, args.chroma, 4, greyscale);
    return p;
}

} // namespace skalora::awarp
