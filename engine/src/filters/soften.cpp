/*
 * Softens YUY2 frames by replacing each pixel with the mean of the nearby samples that are close
 * to it in luma, U and V at once. A frame request copies the input band by band in parallel; each
 * band then finds the rows that a flat colour leaves unchanged, spreads the rows it needs into
 * separate planes and hands the kernel one output row at a time. Bands only read the shared input
 * and write their own output rows. Within a band the copy must come first, because skipped rows
 * and the side borders are not written again.
 */
#include "soften.h"

#include "../environment.h"
#include "../frame.h"
#include "../script_error.h"
#include "../thread_pool.h"
#include "builtins.h"
#include "simd_kernels.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace skalora::engine {

int spatialSoftenBorder(int radius) {
    // Gives the smallest even number not below the radius: 1 and 2 give 2, 3 and 4 give 4, 5 gives
    // 6. Being at least the radius, it keeps every window inside the row; being even, it never
    // splits a pixel pair.
    return ((2 * radius + 2) & ~3) / 2;
}

namespace {

inline int lumaAt(const std::uint8_t* yuy2Row, int x) {
    return yuy2Row[2 * x];
}
inline int chromaAt(const std::uint8_t* yuy2Row, int x, int which) {
    // Both pixels of a pair share one U and one V: x = 4 and x = 5 both read bytes 9 (U) and 11
    // (V).
    return yuy2Row[4 * (x / 2) + 1 + 2 * which];
}

// A band of rows as separate planes, so that the window loops run over contiguous bytes: per
// pixel (luma, and the chroma of its pair), or per pair (the two lumas, U and V). Each row has
// room past its end for a whole vector's reads.
struct ExpandedRows {
    static constexpr int kSlack = 64;
    enum Layout { kPixels, kPairs };
    int firstRow = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> planes[SoftenPairJob::kPlanes];

    // YUY2 widths are even.
    void fill(const SklFrame& in, int first, int last, int radius, Layout layout) {
        firstRow = first;
        const int width = in.width;
        const int pairs = width / 2;
        // The kernels may read 64 bytes past their last column, and in the pixel layout a further
        // radius to the right. A smaller stride would let the last row's reads run off the vector.
        stride =
            static_cast<std::size_t>(layout == kPixels ? width + radius + kSlack : pairs + kSlack);
        const std::size_t size = static_cast<std::size_t>(last - first + 1) * stride;
        const int used = layout == kPixels ? 3 : SoftenPairJob::kPlanes;
        // The pixel layout leaves the fourth plane empty, which later code uses to skip it.
        for (int p = 0; p < used; ++p)
            planes[p].assign(size, 0);
        for (int r = first; r <= last; ++r) {
            const std::uint8_t* source = row(in, 0, r);
            const std::size_t base = static_cast<std::size_t>(r - first) * stride;
            if (layout == kPixels) {
                for (int x = 0; x < width; ++x) {
                    planes[0][base + x] = source[2 * x];
                    planes[1][base + x] = source[4 * (x / 2) + 1];
                    planes[2][base + x] = source[4 * (x / 2) + 3];
                }
            } else {
                for (int p = 0; p < pairs; ++p)
                    for (int plane = 0; plane < SoftenPairJob::kPlanes; ++plane)
                        planes[plane][base + p] = source[4 * p + kPairByte[plane]];
            }
        }
    }
    std::size_t offset(int rowIndex) const {
        return static_cast<std::size_t>(rowIndex - firstRow) * stride;
    }

private:
    // Where each pair plane's byte lies in a YUY2 pair (Y0 U Y1 V).
    static constexpr int kPairByte[SoftenPairJob::kPlanes] = {0, 2, 1, 3};
};

// The four bytes of a YUY2 row of one colour (every pixel pair the same, both lumas equal), or
// -1 for a row of several colours.
std::int64_t rowColour(const std::uint8_t* yuy2Row, int rowBytes) {
    // Comparing the row with itself four bytes on shows that each pair equals the one before it,
    // hence the first. The length test comes first because a shorter row would make the unsigned
    // size wrap.
    if (rowBytes < 4 || yuy2Row[0] != yuy2Row[2] ||
        std::memcmp(yuy2Row, yuy2Row + 4, static_cast<std::size_t>(rowBytes) - 4) != 0)
        return -1;
    std::uint32_t colour;
    std::memcpy(&colour, yuy2Row, 4);
    // Widening the unsigned 32-bit value keeps it non-negative, so even the bytes FF FF FF FF give
    // 4294967295 and cannot be mistaken for -1.
    return colour;
}

// Which rows of [rowBegin, rowEnd) see only one colour in their whole window. Every window
// sample then equals the centre, so the mean is the centre itself and the row stays as it is:
// an opaque picture's alpha, or flat areas such as skies and borders, cost no window sums.
std::vector<bool> rowsOfOneColour(const SklFrame& in, int radius, int rowBegin, int rowEnd) {
    const int height = in.height;
    const int first = std::max(0, rowBegin - radius);
    const int last = std::min(height - 1, rowEnd - 1 + radius);
    std::vector<std::int64_t> colours(static_cast<std::size_t>(last - first + 1));
    for (int r = first; r <= last; ++r)
        colours[r - first] = rowColour(row(in, 0, r), 2 * in.width);
    std::vector<bool> unchanged(static_cast<std::size_t>(rowEnd - rowBegin));
    for (int y = rowBegin; y < rowEnd; ++y) {
        const std::int64_t centre = colours[y - first];
        // Rows of several colours all hold -1, so without this test two different ones would count
        // as equal.
        bool same = centre >= 0;
        for (int dy = -radius; same && dy <= radius; ++dy)
            same = colours[std::clamp(y + dy, 0, height - 1) - first] == centre;
        unchanged[y - rowBegin] = same;
    }
    return unchanged;
}

} // namespace

int spatialSoftenRows(const SklFrame& in, SklFrame& out, int radius, int lumaThreshold,
                      int chromaThreshold, int rowBegin, int rowEnd) {
    const int width = in.width;
    const int height = in.height;
    const int border = spatialSoftenBorder(radius);
    // With no columns between the borders, or a window of just the centre, the copy is already the
    // result. Zero is returned although no row changes, so the caller still reports the full work
    // for the band.
    if (width <= 2 * border || radius <= 0)
        return 0;
    const std::vector<bool> unchanged = rowsOfOneColour(in, radius, rowBegin, rowEnd);
    const int unchangedCount =
        static_cast<int>(std::count(unchanged.begin(), unchanged.end(), true));
    if (unchangedCount == rowEnd - rowBegin)
        return unchangedCount;
    // Thresholds of 255 and more let every sample through, as 255 does.
    const auto luma = static_cast<std::uint8_t>(std::min(lumaThreshold, 255));
    // The clamp must precede the narrowing: 300 would otherwise wrap to 44.
    const auto chroma = static_cast<std::uint8_t>(std::min(chromaThreshold, 255));
    const SimdKernels& kernels = simdKernels();
    // The pair kernel is only valid within these limits, so larger thresholds and targets without
    // it fall back to the per-pixel kernel. The choice also fixes the layout filled below, and the
    // two must agree.
    const bool pairs =
        kernels.softenPairRow != nullptr && luma <= 63 && chroma <= 63 && radius <= 1000;
    ExpandedRows rows;
    rows.fill(in, std::max(0, rowBegin - radius), std::min(height - 1, rowEnd - 1 + radius), radius,
              pairs ? ExpandedRows::kPairs : ExpandedRows::kPixels);
    const int taps = 2 * radius + 1;
    // Sized once here, since the jobs keep pointers to these arrays. Later rows overwrite the
    // entries in place; resizing would leave the jobs pointing at freed memory.
    std::vector<const std::uint8_t*> window[SoftenPairJob::kPlanes];
    for (auto& plane : window)
        plane.resize(static_cast<std::size_t>(taps));
    // The window rows and the centre row of y, in each plane.
    const auto pointAt = [&](int y, const std::uint8_t** centre) {
        for (int p = 0; p < SoftenPairJob::kPlanes; ++p) {
            if (rows.planes[p].empty())
                continue;
            for (int dy = -radius; dy <= radius; ++dy)
                window[p][dy + radius] =
                    rows.planes[p].data() + rows.offset(std::clamp(y + dy, 0, height - 1));
            centre[p] = rows.planes[p].data() + rows.offset(y);
        }
    };
    SoftenPairJob pairJob{};
    SoftenRowJob pixelJob{};
    for (int p = 0; p < SoftenPairJob::kPlanes; ++p)
        pairJob.window[p] = window[p].data();
    pairJob.radius = pixelJob.radius = radius;
    pairJob.lumaThreshold = pixelJob.lumaThreshold = luma;
    pairJob.chromaThreshold = pixelJob.chromaThreshold = chroma;
    pairJob.beginPair = border / 2; // the border is even
    // For width 720 and radius 3 the border is 4, so pairs 2 to 357 are written, the same pixels 4
    // to 715 as in the pixel job.
    pairJob.endPair = (width - border) / 2;
    pixelJob.windowY = window[0].data();
    pixelJob.windowU = window[1].data();
    pixelJob.windowV = window[2].data();
    pixelJob.begin = border;
    pixelJob.end = width - border;
    for (int y = rowBegin; y < rowEnd; ++y) {
        if (unchanged[y - rowBegin])
            continue; // `out` holds the input's row already
        if (pairs) {
            pointAt(y, pairJob.centre);
            pairJob.target = row(out, 0, y);
            kernels.softenPairRow(pairJob);
        } else {
            const std::uint8_t* centre[SoftenPairJob::kPlanes] = {};
            pointAt(y, centre);
            pixelJob.centreY = centre[0];
            pixelJob.centreU = centre[1];
            pixelJob.centreV = centre[2];
            pixelJob.target = row(out, 0, y);
            kernels.softenRow(pixelJob);
        }
    }
    return unchangedCount;
}

void spatialSoftenReference(const SklFrame& in, SklFrame& out, int radius, int lumaThreshold,
                            int chromaThreshold) {
    const int width = in.width;
    const int height = in.height;
    const int border = spatialSoftenBorder(radius);
    for (int y = 0; y < height; ++y)
        std::memcpy(row(out, 0, y), row(in, 0, y), in.row_bytes[0]);
    if (width <= 2 * border)
        return;
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* centreRow = row(in, 0, y);
        for (int x = border; x < width - border; ++x) {
            const int yc = lumaAt(centreRow, x);
            const int uc = chromaAt(centreRow, x, 0);
            const int vc = chromaAt(centreRow, x, 1);
            // At radius 1000 a window holds 2001 * 2001 samples, whose sum is at most
            // 1,021,020,255 and still fits an int.
            int count = 0, sy = 0, su = 0, sv = 0;
            for (int dy = -radius; dy <= radius; ++dy) {
                const std::uint8_t* r = row(in, 0, std::clamp(y + dy, 0, height - 1));
                // Columns need no clamping as rows do, because the border is at least the radius.
                for (int xx = x - radius; xx <= x + radius; ++xx) {
                    const int yv = lumaAt(r, xx), uv = chromaAt(r, xx, 0), vv = chromaAt(r, xx, 1);
                    if (std::abs(yv - yc) <= lumaThreshold &&
                        std::abs(uv - uc) <= chromaThreshold &&
                        std::abs(vv - vc) <= chromaThreshold) {
                        ++count;
                        sy += yv;
                        su += uv;
                        sv += vv;
                    }
                }
            }
            std::uint8_t* target = row(out, 0, y);
            // Adding half the count rounds to nearest, halves upwards: a sum of 10 over 4 samples
            // gives 12 / 4 = 3. The count is at least 1 because the centre always passes when
            // thresholds are not negative; otherwise this would divide by zero.
            target[2 * x] = static_cast<std::uint8_t>((sy + count / 2) / count);
            // The pair's chroma comes from the even pixel's window alone, so the odd pixel's luma
            // has no say in it.
            if (x % 2 == 0) {
                target[2 * x + 1] = static_cast<std::uint8_t>((su + count / 2) / count);
                target[2 * x + 3] = static_cast<std::uint8_t>((sv + count / 2) / count);
            }
        }
    }
}

namespace {

class SpatialSoftenFilter final : public SklClip {
public:
    SpatialSoftenFilter(ClipRef input, int radius, int lumaThreshold, int chromaThreshold)
        : SklClip(input->info()), input_(std::move(input)), radius_(radius),
          lumaThreshold_(lumaThreshold), chromaThreshold_(chromaThreshold) {
        // Declares the work of the whole clip up front; each band later settles its share.
        declareWork(frameWork() * static_cast<std::uint64_t>(info_.frame_count));
    }

protected:
    FramePtr produce(int n) override {
        const FramePtr in = input_->frame(n);
        FramePtr out = newFrame(in->width, in->height, in->pixel_type);
        parallelRows(in->height, [&](std::int64_t begin, std::int64_t end) {
            for (auto y = begin; y < end; ++y)
                std::memcpy(row(*out, 0, int(y)), row(*in, 0, int(y)), in->row_bytes[0]);
            const int unchanged = spatialSoftenRows(*in, *out, radius_, lumaThreshold_,
                                                    chromaThreshold_, int(begin), int(end));
            // Rows left as they are cost only their copy: their window sums are withdrawn
            // rather than reported, so the bar keeps pace with the rows that are softened.
            const std::uint64_t width = std::uint64_t(info_.width);
            withdrawWork(width * std::uint64_t(unchanged) * windowWorkPerPixel());
            // Withdrawn and reported work together equal the band's declared share, whatever the
            // number of unchanged rows.
            reportWork(width * std::uint64_t(end - begin) * work_cost::kDefaultPerPixel +
                       width * std::uint64_t(end - begin - unchanged) * windowWorkPerPixel());
        });
        return out;
    }

private:
    std::uint64_t windowWorkPerPixel() const {
        const std::uint64_t window =
            std::uint64_t(2 * radius_ + 1) * std::uint64_t(2 * radius_ + 1);
        // Multiplying before dividing keeps the fraction until the end. Declaring and reporting
        // both use this truncated value, so their totals match exactly.
        return window * work_cost::kSoftenPerWindowPixel64 / 64;
    }
    std::uint64_t frameWork() const {
        return std::uint64_t(info_.width) * std::uint64_t(info_.height) *
               (work_cost::kDefaultPerPixel + windowWorkPerPixel());
    }

    ClipRef input_;
    int radius_;
    int lumaThreshold_;
    int chromaThreshold_;
};

} // namespace

void registerSoften(FunctionTable& table) {
    table.add("SpatialSoften", "ciii", [](const BoundArguments& args, Environment&) {
        if (args[0].clip->info().pixel_type != SKL_PIXEL_YUY2)
            throw ScriptError("SpatialSoften: requires YUY2 input");
        const std::int64_t radius = args[1].integer;
        const std::int64_t lumaThreshold = args[2].integer;
        const std::int64_t chromaThreshold = args[3].integer;
        if (radius < 0 || radius > 1000)
            throw ScriptError("SpatialSoften: the radius must lie between 0 and 1000");
        // A negative threshold would let not even the centre qualify.
        if (lumaThreshold < 0 || chromaThreshold < 0)
            throw ScriptError("SpatialSoften: thresholds must not be negative");
        // Thresholds are capped while still 64 bits wide, as a value such as 2^32 would become 0
        // in an int. The cap lies far above 255, the largest possible difference, so it changes no
        // result.
        return Value::ofClip(makeClip<SpatialSoftenFilter>(
            args[0].clip, static_cast<int>(radius),
            static_cast<int>(std::min<std::int64_t>(lumaThreshold, 1 << 20)),
            static_cast<int>(std::min<std::int64_t>(chromaThreshold, 1 << 20))));
    });
}

} // namespace skalora::engine
