#include "soften.h"

#include "../environment.h"
#include "../frame.h"
#include "../script_error.h"
#include "../thread_pool.h"
#include "../vector_clones.h"
#include "builtins.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace skalora::engine {

int spatialSoftenBorder(int radius) {
    return ((2 * radius + 2) & ~3) / 2;
}

namespace {

inline int lumaAt(const std::uint8_t* yuy2Row, int x) {
    return yuy2Row[2 * x];
}
inline int chromaAt(const std::uint8_t* yuy2Row, int x, int which) {
    return yuy2Row[4 * (x / 2) + 1 + 2 * which];
}

inline std::uint8_t absoluteDifference(std::uint8_t a, std::uint8_t b) {
    return a > b ? static_cast<std::uint8_t>(a - b) : static_cast<std::uint8_t>(b - a);
}

// Luma and per-pixel chroma of a band of rows as separate planes, so that the window loops run
// over contiguous bytes.
struct ExpandedRows {
    int firstRow = 0;
    int width = 0;
    std::vector<std::uint8_t> y, u, v;

    void fill(const SklFrame& in, int first, int last) {
        firstRow = first;
        width = in.width;
        const std::size_t size = static_cast<std::size_t>(last - first + 1) * width;
        y.resize(size);
        u.resize(size);
        v.resize(size);
        for (int r = first; r <= last; ++r) {
            const std::uint8_t* source = row(in, 0, r);
            const std::size_t base = static_cast<std::size_t>(r - first) * width;
            for (int x = 0; x < width; ++x) {
                y[base + x] = source[2 * x];
                u[base + x] = source[4 * (x / 2) + 1];
                v[base + x] = source[4 * (x / 2) + 3];
            }
        }
    }
    std::size_t offset(int rowIndex) const {
        return static_cast<std::size_t>(rowIndex - firstRow) * width;
    }
};

// Adds the qualifying samples of one run of window positions to 16-bit partial sums.
inline void accumulateWindowRow(const std::uint8_t* ny, const std::uint8_t* nu,
                                const std::uint8_t* nv, const std::uint8_t* cy,
                                const std::uint8_t* cu, const std::uint8_t* cv,
                                std::uint8_t lumaThreshold, std::uint8_t chromaThreshold, int count,
                                std::uint16_t* partCount, std::uint16_t* partY,
                                std::uint16_t* partU, std::uint16_t* partV) {
    for (int i = 0; i < count; ++i) {
        // Bitwise, not short-circuit: all three tests run on every lane.
        const int qualifies =
            static_cast<int>(absoluteDifference(ny[i], cy[i]) <= lumaThreshold) &
            static_cast<int>(absoluteDifference(nu[i], cu[i]) <= chromaThreshold) &
            static_cast<int>(absoluteDifference(nv[i], cv[i]) <= chromaThreshold);
        const std::uint16_t mask = static_cast<std::uint16_t>(-qualifies);
        partCount[i] = static_cast<std::uint16_t>(partCount[i] + qualifies);
        partY[i] = static_cast<std::uint16_t>(partY[i] + (ny[i] & mask));
        partU[i] = static_cast<std::uint16_t>(partU[i] + (nu[i] & mask));
        partV[i] = static_cast<std::uint16_t>(partV[i] + (nv[i] & mask));
    }
}

} // namespace

SKALORA_VECTOR_CLONES void spatialSoftenRows(const SklFrame& in, SklFrame& out, int radius,
                                             int lumaThreshold, int chromaThreshold, int rowBegin,
                                             int rowEnd) {
    const int width = in.width;
    const int height = in.height;
    const int border = spatialSoftenBorder(radius);
    if (width <= 2 * border || radius <= 0)
        return;
    // Thresholds of 255 and more let every sample through, as 255 does.
    const auto lt = static_cast<std::uint8_t>(std::min(lumaThreshold, 255));
    const auto ct = static_cast<std::uint8_t>(std::min(chromaThreshold, 255));
    ExpandedRows rows;
    rows.fill(in, std::max(0, rowBegin - radius), std::min(height - 1, rowEnd - 1 + radius));

    constexpr int kBlock = 512;
    // 16-bit partial sums hold at most 257 samples of 255 before they are flushed.
    constexpr int kFlushEvery = 257;
    std::uint16_t partCount[kBlock], partY[kBlock], partU[kBlock], partV[kBlock];
    std::uint32_t count[kBlock], sumY[kBlock], sumU[kBlock], sumV[kBlock];
    const auto flush = [&](int n) {
        for (int i = 0; i < n; ++i) {
            count[i] += partCount[i];
            sumY[i] += partY[i];
            sumU[i] += partU[i];
            sumV[i] += partV[i];
        }
        std::fill_n(partCount, n, 0);
        std::fill_n(partY, n, 0);
        std::fill_n(partU, n, 0);
        std::fill_n(partV, n, 0);
    };

    for (int y = rowBegin; y < rowEnd; ++y) {
        std::uint8_t* target = row(out, 0, y);
        const std::size_t centreRow = rows.offset(y);
        for (int x0 = border; x0 < width - border; x0 += kBlock) {
            const int n = std::min(kBlock, width - border - x0);
            const std::uint8_t* cy = rows.y.data() + centreRow + x0;
            const std::uint8_t* cu = rows.u.data() + centreRow + x0;
            const std::uint8_t* cv = rows.v.data() + centreRow + x0;
            std::fill_n(count, n, 0);
            std::fill_n(sumY, n, 0);
            std::fill_n(sumU, n, 0);
            std::fill_n(sumV, n, 0);
            std::fill_n(partCount, n, 0);
            std::fill_n(partY, n, 0);
            std::fill_n(partU, n, 0);
            std::fill_n(partV, n, 0);
            int pending = 0;
            for (int dy = -radius; dy <= radius; ++dy) {
                const std::size_t windowRow = rows.offset(std::clamp(y + dy, 0, height - 1));
                for (int dx = -radius; dx <= radius; ++dx) {
                    const std::size_t at = windowRow + x0 + dx;
                    accumulateWindowRow(rows.y.data() + at, rows.u.data() + at, rows.v.data() + at,
                                        cy, cu, cv, lt, ct, n, partCount, partY, partU, partV);
                    if (++pending == kFlushEvery) {
                        flush(n);
                        pending = 0;
                    }
                }
            }
            flush(n);
            for (int i = 0; i < n; ++i) {
                const int x = x0 + i;
                const std::uint32_t c = count[i];
                target[2 * x] = static_cast<std::uint8_t>((sumY[i] + c / 2) / c);
                if (x % 2 == 0) {
                    target[2 * x + 1] = static_cast<std::uint8_t>((sumU[i] + c / 2) / c);
                    target[2 * x + 3] = static_cast<std::uint8_t>((sumV[i] + c / 2) / c);
                }
            }
        }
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
            int count = 0, sy = 0, su = 0, sv = 0;
            for (int dy = -radius; dy <= radius; ++dy) {
                const std::uint8_t* r = row(in, 0, std::clamp(y + dy, 0, height - 1));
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
        declareWork(frameWork() * static_cast<std::uint64_t>(info_.frame_count));
    }

protected:
    FramePtr produce(int n) override {
        const FramePtr in = input_->frame(n);
        FramePtr out = newFrame(in->width, in->height, in->pixel_type);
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
        return Value::ofClip(makeClip<SpatialSoftenFilter>(
            args[0].clip, static_cast<int>(radius),
            static_cast<int>(std::min<std::int64_t>(lumaThreshold, 1 << 20)),
            static_cast<int>(std::min<std::int64_t>(chromaThreshold, 1 << 20))));
    });
}

} // namespace skalora::engine
