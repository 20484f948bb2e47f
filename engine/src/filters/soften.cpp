/*
 * Replaces each YUY2 pixel between the side borders by the rounded mean of those window samples
 * that are close to it in luma and in both chromas. The filter class copies a frame band by band
 * and hands each band to spatialSoftenRows. That finds the rows whose whole window has one colour,
 * unpacks the band into separate planes if other rows remain, and runs the SIMD kernel on those.
 * Sums read the input frame and results go to the output frame, so parallel bands do not see each
 * other's results. A plain per-sample version serves as the reference.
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

// Rounds the radius up to an even number: 1 and 2 give 2, 3 gives (8 & ~3) / 2 = 4. Being at least
// the radius, it keeps x - radius and x + radius inside the row; being even, it starts the output
// on a whole pixel pair.
int spatialSoftenBorder(int radius) {
    return ((2 * radius + 2) & ~3) / 2;
}

namespace {

inline int lumaAt(const std::uint8_t* yuy2Row, int x) {
    return yuy2Row[2 * x];
}
// Two neighbouring pixels share one U and one V, so x / 2 finds their four-byte group: x = 5 with
// `which` 1 reads byte 4 * 2 + 3 = 11.
inline int chromaAt(const std::uint8_t* yuy2Row, int x, int which) {
    return yuy2Row[4 * (x / 2) + 1 + 2 * which];
}

// Luma and per-pixel chroma of a band of rows as separate planes, so that the window loops run
// over contiguous bytes. Each row has room past its end for a whole vector's reads.
struct ExpandedRows {
    static constexpr int kSlack = 64;
    int firstRow = 0;
    std::size_t stride = 0;
    std::vector<std::uint8_t> y, u, v;

    // `last` is included. Chroma is doubled to one byte per pixel, so that pixel x has the same
    // index in all three planes.
    void fill(const SklFrame& in, int first, int last, int radius) {
        firstRow = first;
        const int width = in.width;
        stride = static_cast<std::size_t>(width + radius + kSlack);
        const std::size_t size = static_cast<std::size_t>(last - first + 1) * stride;
        y.assign(size, 0);
        u.assign(size, 0);
        v.assign(size, 0);
        for (int r = first; r <= last; ++r) {
            const std::uint8_t* source = row(in, 0, r);
            const std::size_t base = static_cast<std::size_t>(r - first) * stride;
            for (int x = 0; x < width; ++x) {
                y[base + x] = source[2 * x];
                u[base + x] = source[4 * (x / 2) + 1];
                v[base + x] = source[4 * (x / 2) + 3];
            }
        }
    }
    // Takes a row number of the frame, which must lie in the range last given to fill.
    std::size_t offset(int rowIndex) const {
        return static_cast<std::size_t>(rowIndex - firstRow) * stride;
    }
};

// The four bytes of a YUY2 row of one colour (every pixel pair the same, both lumas equal), or
// -1 for a row of several colours.
std::int64_t rowColour(const std::uint8_t* yuy2Row, int rowBytes) {
    // Comparing the row with itself shifted by four bytes shows that each pair equals the one
    // before it, and so the first.
    if (rowBytes < 4 || yuy2Row[0] != yuy2Row[2] ||
        std::memcmp(yuy2Row, yuy2Row + 4, static_cast<std::size_t>(rowBytes) - 4) != 0)
        return -1;
    // An unsigned 32-bit colour widened to 64 bits cannot be negative, so even four bytes of 255
    // stay distinct from -1.
    std::uint32_t colour;
    std::memcpy(&colour, yuy2Row, 4);
    return colour;
}

// Which rows of [rowBegin, rowEnd) see only one colour in their whole window. Every window
// sample then equals the centre, so the mean is the centre itself and the row stays as it is:
// an opaque picture's alpha, or flat areas such as skies and borders, cost no window sums.
std::vector<bool> rowsOfOneColour(const SklFrame& in, int radius, int rowBegin, int rowEnd) {
    const int height = in.height;
    // The band and the reach of its windows, cut at the frame's edges: with radius 2, band [4, 8)
    // needs rows 2 to 9.
    const int first = std::max(0, rowBegin - radius);
    const int last = std::min(height - 1, rowEnd - 1 + radius);
    std::vector<std::int64_t> colours(static_cast<std::size_t>(last - first + 1));
    for (int r = first; r <= last; ++r)
        colours[r - first] = rowColour(row(in, 0, r), 2 * in.width);
    std::vector<bool> unchanged(static_cast<std::size_t>(rowEnd - rowBegin));
    for (int y = rowBegin; y < rowEnd; ++y) {
        const std::int64_t centre = colours[y - first];
        // Rules out -1 first, since neighbouring rows of several colours would otherwise compare
        // as equal.
        bool same = centre >= 0;
        for (int dy = -radius; same && dy <= radius; ++dy)
            same = colours[std::clamp(y + dy, 0, height - 1) - first] == centre;
        unchanged[y - rowBegin] = same;
    }
    return unchanged;
}

} // namespace

void spatialSoftenRows(const SklFrame& in, SklFrame& out, int radius, int lumaThreshold,
                       int chromaThreshold, int rowBegin, int rowEnd) {
    const int width = in.width;
    const int height = in.height;
    const int border = spatialSoftenBorder(radius);
    // Radius 3 has a border of 4, so a width of 8 leaves no pixel to soften. With radius 0 the
    // window is the centre alone and its mean changes nothing.
    if (width <= 2 * border || radius <= 0)
        return;
    const std::vector<bool> unchanged = rowsOfOneColour(in, radius, rowBegin, rowEnd);
    if (std::all_of(unchanged.begin(), unchanged.end(), [](bool u) { return u; }))
        return;
    ExpandedRows rows;
    rows.fill(in, std::max(0, rowBegin - radius), std::min(height - 1, rowEnd - 1 + radius),
              radius);
    const int taps = 2 * radius + 1;
    // The job points into these arrays. Their size stays fixed, so the row loop can refill them
    // without setting the pointers again.
    std::vector<const std::uint8_t*> windowY(taps), windowU(taps), windowV(taps);
    SoftenRowJob job{};
    job.windowY = windowY.data();
    job.windowU = windowU.data();
    job.windowV = windowV.data();
    job.radius = radius;
    // Thresholds of 255 and more let every sample through, as 255 does.
    job.lumaThreshold = static_cast<std::uint8_t>(std::min(lumaThreshold, 255));
    job.chromaThreshold = static_cast<std::uint8_t>(std::min(chromaThreshold, 255));
    job.begin = border;
    job.end = width - border;
    const SimdKernels& kernels = simdKernels();
    for (int y = rowBegin; y < rowEnd; ++y) {
        if (unchanged[y - rowBegin])
            continue; // `out` holds the input's row already
        for (int dy = -radius; dy <= radius; ++dy) {
            // Rows past the top or bottom repeat the edge row: at y = 0 with radius 2 the window
            // is rows 0, 0, 0, 1, 2. The clamped rows all lie in the range that fill unpacked.
            const std::size_t at = rows.offset(std::clamp(y + dy, 0, height - 1));
            windowY[dy + radius] = rows.y.data() + at;
            windowU[dy + radius] = rows.u.data() + at;
            windowV[dy + radius] = rows.v.data() + at;
        }
        const std::size_t centre = rows.offset(y);
        job.centreY = rows.y.data() + centre;
        job.centreU = rows.u.data() + centre;
        job.centreV = rows.v.data() + centre;
        job.target = row(out, 0, y);
        kernels.softenRow(job);
    }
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
            // At radius 1000, the largest that registerSoften accepts, a window has 2001 * 2001 =
            // 4,004,001 samples and a sum of at most 1,021,020,255, which fits an int.
            int count = 0, sy = 0, su = 0, sv = 0;
            for (int dy = -radius; dy <= radius; ++dy) {
                const std::uint8_t* r = row(in, 0, std::clamp(y + dy, 0, height - 1));
                for (int xx = x - radius; xx <= x + radius; ++xx) {
                    const int yv = lumaAt(r, xx), uv = chromaAt(r, xx, 0), vv = chromaAt(r, xx, 1);
                    // A sample enters all three sums or none. The centre differs from itself by 0,
                    // so with thresholds of 0 or more `count` is at least 1 and the divisions
                    // below are defined.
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
            // Adding half the count rounds to the nearest value: a sum of 7 over 2 samples gives
            // (7 + 1) / 2 = 4.
            target[2 * x] = static_cast<std::uint8_t>((sy + count / 2) / count);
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
        // Must follow the member initialisation, because frameWork reads radius_ and info_.
        declareWork(frameWork() * static_cast<std::uint64_t>(info_.frame_count));
    }

protected:
    FramePtr produce(int n) override {
        const FramePtr in = input_->frame(n);
        FramePtr out = newFrame(in->width, in->height, in->pixel_type);
        // Each band is copied before it is softened, since spatialSoftenRows leaves the borders
        // and one-coloured rows as it finds them in `out`.
        parallelRows(in->height, [&](std::int64_t begin, std::int64_t end) {
            for (auto y = begin; y < end; ++y)
                std::memcpy(row(*out, 0, int(y)), row(*in, 0, int(y)), in->row_bytes[0]);
            spatialSoftenRows(*in, *out, radius_, lumaThreshold_, chromaThreshold_, int(begin),
                              int(end));
            reportRows(begin, end, in->height, frameWork());
        });
        return out;
    }

private:
    // The work grows with the window's area. The product is taken before the division by 64, so
    // fractions are not lost for each sample.
    std::uint64_t frameWork() const {
        const std::uint64_t window =
            std::uint64_t(2 * radius_ + 1) * std::uint64_t(2 * radius_ + 1);
        return std::uint64_t(info_.width) * std::uint64_t(info_.height) *
               (work_cost::kDefaultPerPixel + window * work_cost::kSoftenPerWindowPixel64 / 64);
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
        // Two 8-bit samples differ by at most 255, so the cap changes no result; it keeps the cast
        // to int in range.
        return Value::ofClip(makeClip<SpatialSoftenFilter>(
            args[0].clip, static_cast<int>(radius),
            static_cast<int>(std::min<std::int64_t>(lumaThreshold, 1 << 20)),
            static_cast<int>(std::min<std::int64_t>(chromaThreshold, 1 << 20))));
    });
}

} // namespace skalora::engine
