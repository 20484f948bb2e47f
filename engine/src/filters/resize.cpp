// The resizers (LanczosResize and its kin): two passes of the generic resampler, in the order
// that keeps the larger intermediate, each skipped or reduced to a crop where it changes nothing.
#include "../environment.h"
#include "../script_error.h"
#include "../thread_pool.h"
#include "builtins.h"
#include "resample.h"

#include <cmath>
#include <cstring>
#include <optional>
#include <sstream>

namespace skalora::engine {

namespace {

// What one pass has to do on its axis. cropOffset counts for Crop only and program for Resample
// only; in the other modes they keep their defaults.
struct AxisPlan {
    enum class Mode { Skip, Crop, Resample };
    Mode mode = Mode::Skip;
    int cropOffset = 0;
    ResamplingProgram program;
};

// Picks the cheapest mode that fits the window. Skip and Crop ignore the kernel, so even one that
// blurs at whole positions, such as bicubic with b = 1/3, leaves the samples untouched there.
AxisPlan planAxis(const Kernel& kernel, int sourceSize, double offset, double extent,
                  int targetSize, bool bottomUp) {
    AxisPlan plan;
    if (offset == 0.0 && extent == targetSize && targetSize == sourceSize)
        return plan;
    // A crop needs a whole, non-negative offset, no scaling and a window inside the source: left 8
    // and width 704 to a target of 704 from 720 pixels. A window that reaches past an edge has to
    // be resampled, because the program repeats edge pixels while a plain copy would read outside
    // the row.
    if (offset >= 0.0 && offset == std::floor(offset) && extent == targetSize &&
        offset + extent <= sourceSize) {
        plan.mode = AxisPlan::Mode::Crop;
        plan.cropOffset = static_cast<int>(offset);
        return plan;
    }
    plan.mode = AxisPlan::Mode::Resample;
    plan.program = bottomUp ? buildBottomUpProgram(kernel, sourceSize, offset, extent, targetSize)
                            : buildProgram(kernel, sourceSize, offset, extent, targetSize);
    return plan;
}

// Planes and interleaved samples of the formats the resizers take.
struct Layout {
    int planes;
    int channels;
};

// Packed RGB is one plane whose samples must be filtered 3 or 4 apart, and YV24 is three planes of
// equal size. The equal size is what lets both passes use one program, and one share of the work,
// for each plane.
Layout layoutOf(int pixelType) {
    switch (pixelType) {
    case SKL_PIXEL_RGB24:
        return {1, 3};
    case SKL_PIXEL_RGB32:
        return {1, 4};
    case SKL_PIXEL_YV24:
        return {3, 1};
    default:
        return {1, 1};
    }
}

// Holds the two finished plans and applies them to each requested frame. The plans and work
// figures are set in the constructor and only read afterwards, and the passes are const, so the
// bands of rows share them without locking.
class ResizeFilter final : public SklClip {
public:
    ResizeFilter(ClipRef input, const SklVideoInfo& info, AxisPlan horizontal, AxisPlan vertical,
                 bool verticalFirst)
        : SklClip(info), input_(std::move(input)), horizontal_(std::move(horizontal)),
          vertical_(std::move(vertical)), verticalFirst_(verticalFirst) {
        // The size of the frame between the passes: the first pass has already changed its own
        // axis, the second has not. Read through input_, since the constructor's input has been
        // moved from.
        const int middleHeight = verticalFirst_ ? info_.height : input_->info().height;
        const int middleWidth = verticalFirst_ ? input_->info().width : info_.width;
        // A repeating program runs on the vertical pass's contiguous loads, not on gathers.
        horizontalWork_ =
            passWork(horizontal_, info_.width, middleHeight,
                     horizontal_.program.phases > 0 ? work_cost::kResampleVerticalPerSampleTap16
                                                    : work_cost::kResampleHorizontalPerSampleTap16);
        verticalWork_ = passWork(vertical_, middleWidth, info_.height,
                                 work_cost::kResampleVerticalPerSampleTap16);
        // Work figures are per frame, so the total for the clip multiplies them by the frame
        // count.
        declareWork((horizontalWork_ + verticalWork_) * std::uint64_t(info_.frame_count));
    }

protected:
    // The order must match the verticalFirst_ that the constructor used for its work figures. Each
    // pass takes over the frame and hands back either that same frame or a new one.
    FramePtr produce(int n) override {
        FramePtr frame = input_->frame(n);
        if (verticalFirst_) {
            frame = verticalPass(std::move(frame));
            return horizontalPass(std::move(frame));
        }
        frame = horizontalPass(std::move(frame));
        return verticalPass(std::move(frame));
    }

private:
    FramePtr horizontalPass(FramePtr in) const {
        // Hands the frame on without a copy, so with both axes skipped the input's own frame is
        // returned.
        if (horizontal_.mode == AxisPlan::Mode::Skip)
            return in;
        // The height comes from the incoming frame, not from info_, because this pass may run
        // before or after the vertical one.
        FramePtr out = newFrame(info_.width, in->height, in->pixel_type);
        const Layout layout = layoutOf(in->pixel_type);
        for (int p = 0; p < layout.planes; ++p) {
            const SklFrame& src = *in;
            SklFrame& dst = *out;
            // Every output row depends on its own input row alone, so bands can run in any order,
            // each writing only its rows.
            parallelRows(src.height, [&](std::int64_t begin, std::int64_t end) {
                if (horizontal_.mode == AxisPlan::Mode::Crop) {
                    // The offset counts pixels, and samples are single bytes: cropping 8 pixels of
                    // RGB24 skips 24 bytes.
                    for (auto y = begin; y < end; ++y)
                        std::memcpy(row(dst, p, int(y)),
                                    row(src, p, int(y)) + horizontal_.cropOffset * layout.channels,
                                    dst.row_bytes[p]);
                    return;
                }
                resampleRowsHorizontal(src.data[p], src.stride[p], dst.data[p], dst.stride[p],
                                       layout.channels, horizontal_.program, int(begin), int(end));
                // horizontalWork_ covers all planes of a frame, so each plane reports its share.
                reportRows(begin, end, src.height, horizontalWork_ / layout.planes);
            });
        }
        return out;
    }

    FramePtr verticalPass(FramePtr in) const {
        if (vertical_.mode == AxisPlan::Mode::Skip)
            return in;
        FramePtr out = newFrame(in->width, info_.height, in->pixel_type);
        const Layout layout = layoutOf(in->pixel_type);
        for (int p = 0; p < layout.planes; ++p) {
            const SklFrame& src = *in;
            SklFrame& dst = *out;
            // Split by output rows, as the two heights differ. Bands may read the same source
            // rows, but each writes its own part of the target.
            parallelRows(dst.height, [&](std::int64_t begin, std::int64_t end) {
                if (vertical_.mode == AxisPlan::Mode::Crop) {
                    for (auto y = begin; y < end; ++y)
                        std::memcpy(row(dst, p, int(y)), row(src, p, int(y) + vertical_.cropOffset),
                                    dst.row_bytes[p]);
                    return;
                }
                // Vertical filtering combines bytes in the same column, so interleaved channels
                // need no special care and the row length in bytes is enough.
                resampleRowsVertical(src.data[p], src.stride[p], dst.data[p], dst.stride[p],
                                     dst.row_bytes[p], vertical_.program, int(begin), int(end));
                reportRows(begin, end, dst.height, verticalWork_ / layout.planes);
            });
        }
        return out;
    }

    // The work of one pass making width x height pixels of this clip's format.
    std::uint64_t passWork(const AxisPlan& plan, int width, int height,
                           std::uint64_t costPerSampleTap16) const {
        const Layout layout = layoutOf(info_.pixel_type);
        const std::uint64_t samples = std::uint64_t(width) * std::uint64_t(height) *
                                      std::uint64_t(layout.channels * layout.planes);
        if (plan.mode != AxisPlan::Mode::Resample)
            return samples / 4; // a copy or nothing
        // The cost is given in sixteenths per sample and tap; dividing last keeps the fraction. A
        // 1920x1080 YV24 frame has 6220800 samples, and 6 taps make 37324800 sample-taps before
        // the cost is applied.
        return samples * std::uint64_t(plan.program.filterSize) * costPerSampleTap16 / 16;
    }

    ClipRef input_;
    AxisPlan horizontal_;
    AxisPlan vertical_;
    bool verticalFirst_;
    // Estimates for one frame over all its planes, filled in by the constructor once the plans are
    // in place.
    std::uint64_t horizontalWork_ = 0;
    std::uint64_t verticalWork_ = 0;
};

// Parameter positions after the clip and the target size.
struct SourceWindow {
    // In source pixels, fractions allowed. Width and height may be zero or negative here;
    // makeResize turns them into real extents.
    double left = 0.0, top = 0.0, width = 0.0, height = 0.0;
};

// Common end of every resizer: checks the request, settles the window and the pass order, plans
// both axes and builds the clip. The programs are built here, once, so a kernel that does not fit
// the source fails when the script makes the call and not at the first frame.
Value makeResize(const ClipRef& input, std::int64_t targetWidth, std::int64_t targetHeight,
                 const SourceWindow& window, const Kernel& kernel) {
    const SklVideoInfo& source = input->info();
    if (targetWidth <= 0)
        throw ScriptError("Resize: Width must be greater than 0.");
    if (targetHeight <= 0)
        throw ScriptError("Resize: Height must be greater than 0.");
    if (source.pixel_type == SKL_PIXEL_YUY2)
        throw ScriptError("Resize: YUY2 input is not supported by this engine; convert to RGB "
                          "or YV24 first");
    checkFrameSize("Resize", targetWidth, targetHeight, source.pixel_type);
    // Has to come before the extents: an infinite width would pass the test for a positive one.
    for (double v : {window.left, window.top, window.width, window.height})
        if (!std::isfinite(v))
            throw ScriptError("Resize: the source window must be finite");
    // A width or height of zero or less counts from the right or bottom edge.
    const double extentW =
        window.width > 0.0 ? window.width : source.width - window.left + window.width;
    // With 480 rows, top 8 and height -8 this gives 480 - 8 - 8 = 464, trimming 8 rows at each
    // end.
    const double extentH =
        window.height > 0.0 ? window.height : source.height - window.top + window.height;
    if (!(extentW > 0.0) || !(extentH > 0.0))
        throw ScriptError("Resize: the source window is empty");
    // Narrowed to int only after the checks on the 64-bit values.
    const int tw = static_cast<int>(targetWidth);
    const int th = static_cast<int>(targetHeight);
    // True when the width is scaled by a smaller factor than the height, compared by products to
    // avoid dividing. From 100x100 to 50x200, 5000 < 20000 runs the vertical pass first and goes
    // through 100x200 instead of 50x100. Equal factors run the horizontal pass first.
    const bool verticalFirst = extentH * tw < extentW * th;
    // The frame between the passes can be larger than both source and target, as 100x200 is in
    // that case, so it needs a check of its own.
    checkFrameSize("Resize", verticalFirst ? source.width : tw, verticalFirst ? th : source.height,
                   source.pixel_type);
    AxisPlan horizontal = planAxis(kernel, source.width, window.left, extentW, tw, false);
    // Only the vertical axis of packed RGB takes the bottom-up rounding; the horizontal plan does
    // not depend on row order.
    AxisPlan vertical =
        planAxis(kernel, source.height, window.top, extentH, th, isPackedRgb(source.pixel_type));
    SklVideoInfo info = source;
    info.width = tw;
    info.height = th;
    return Value::ofClip(makeClip<ResizeFilter>(input, info, std::move(horizontal),
                                                std::move(vertical), verticalFirst));
}

// A missing width or height means the full source size, even when left or top is given. Left 8
// alone on 720 pixels makes a window from 8 to 728, which passes the right edge and is therefore
// resampled, not cropped.
SourceWindow windowFrom(const BoundArguments& args, std::size_t first, const SklVideoInfo& info) {
    SourceWindow window;
    window.left = args[first].asFloat(0.0);
    window.top = args[first + 1].asFloat(0.0);
    window.width = args[first + 2].asFloat(info.width);
    window.height = args[first + 3].asFloat(info.height);
    return window;
}

const char* const kWindow = "[src_left]f[src_top]f[src_width]f[src_height]f";

// Fixes the argument positions: clip, width and height at 0 to 2, the window at 3 to 6 and the one
// extra parameter at 7. A kernelOf may read args[7] only if extra declares it. It is a plain
// function pointer, so the lambdas passed in cannot capture anything.
void addResizer(FunctionTable& table, const std::string& name, const std::string& extra,
                Kernel (*kernelOf)(const BoundArguments&)) {
    table.add(name, std::string("cii") + kWindow + extra,
              [kernelOf](const BoundArguments& args, Environment&) {
                  const ClipRef& clip = args[0].clip;
                  return makeResize(clip, args[1].integer, args[2].integer,
                                    windowFrom(args, 3, clip->info()), kernelOf(args));
              });
}

// The cubic family's b and c as far as they are of use: the presets people use lie within
// -1 … 1 (Mitchell–Netravali, Catmull–Rom, the sharp ones), three times that still makes sane
// weights, and far beyond the weights outgrow the resampler's sums.
constexpr double kFarthestBicubicParameter = 3.0;

double bicubicParameter(const Value& value, const char* name) {
    const double v = value.asFloat(1.0 / 3.0);
    // Written as a negated test so that NaN is refused too.
    if (!(std::fabs(v) <= kFarthestBicubicParameter)) {
        std::ostringstream message;
        message << "BicubicResize: " << name << " must be between " << -kFarthestBicubicParameter
                << " and " << kFarthestBicubicParameter << " (got " << v << ")";
        throw ScriptError(message.str());
    }
    return v;
}

// For resizers that declare [taps]i as their extra. The clamp works on 64 bits before narrowing,
// so a huge value becomes 100 and does not wrap.
int tapsArgument(const BoundArguments& args, int fallback) {
    return static_cast<int>(std::clamp<std::int64_t>(args[7].asInt(fallback), 1, 100));
}

} // namespace

// Names, parameter strings and kernels of the resizers. The fallback given to tapsArgument applies
// when a script leaves taps out: 3 for Lanczos, 4 for Blackman and Sinc.
void registerResizers(FunctionTable& table) {
    addResizer(table, "PointResize", "", [](const BoundArguments&) { return Kernel::point(); });
    addResizer(table, "BilinearResize", "",
               [](const BoundArguments&) { return Kernel::bilinear(); });
    addResizer(table, "LanczosResize", "[taps]i",
               [](const BoundArguments& args) { return Kernel::lanczos(tapsArgument(args, 3)); });
    addResizer(table, "Lanczos4Resize", "",
               [](const BoundArguments&) { return Kernel::lanczos(4); });
    addResizer(table, "BlackmanResize", "[taps]i",
               [](const BoundArguments& args) { return Kernel::blackman(tapsArgument(args, 4)); });
    addResizer(table, "SincResize", "[taps]i",
               [](const BoundArguments& args) { return Kernel::sinc(tapsArgument(args, 4)); });
    addResizer(table, "Spline16Resize", "",
               [](const BoundArguments&) { return Kernel::spline16(); });
    addResizer(table, "Spline36Resize", "",
               [](const BoundArguments&) { return Kernel::spline36(); });
    addResizer(table, "Spline64Resize", "",
               [](const BoundArguments&) { return Kernel::spline64(); });
    // A p outside the range is clamped by Kernel::gauss to 0.1 … 100, whereas BicubicResize
    // refuses bad parameters with an error.
    addResizer(table, "GaussResize", "[p]f",
               [](const BoundArguments& args) { return Kernel::gauss(args[7].asFloat(30.0)); });
    // BicubicResize takes b and c before the source window.
    table.add("BicubicResize", std::string("cii[b]f[c]f") + kWindow,
              [](const BoundArguments& args, Environment&) {
                  const ClipRef& clip = args[0].clip;
                  const Kernel kernel = Kernel::bicubic(bicubicParameter(args[3], "b"),
                                                        bicubicParameter(args[4], "c"));
                  // The window starts at 5 here, as b and c take positions 3 and 4.
                  return makeResize(clip, args[1].integer, args[2].integer,
                                    windowFrom(args, 5, clip->info()), kernel);
              });
}

} // namespace skalora::engine
