#include "skalora/awarpsharp2/awarpsharp2.h"

#include <cstring>
#include <memory>

namespace skalora::awarp {
namespace {

constexpr int kY = 0;
constexpr int kU = 1;
constexpr int kV = 2;
constexpr uint8_t kNeutralChroma = 128;

// The one mask plane a run needs; left uninitialised because every stage writes it whole.
class MaskPlane {
public:
    MaskPlane(int32_t width, int32_t height)
        : data_(new uint8_t[static_cast<size_t>(width) * static_cast<size_t>(height)]),
          plane_{data_.get(), width, width, height} {}
    const Plane& plane() const { return plane_; }

private:
    std::unique_ptr<uint8_t[]> data_;
    Plane plane_;
};

void CopyPlane(const Plane& src, const Plane& dst, const Exec& exec) {
    exec.parallel_for(src.height, [&](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y) {
            std::memcpy(dst.Row(y), src.Row(y), src.width);
        }
    });
}

void FillPlane(const Plane& dst, uint8_t value, const Exec& exec) {
    exec.parallel_for(dst.height, [&](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y) {
            std::memset(dst.Row(y), value, dst.width);
        }
    });
}

bool HasChroma(const Picture& p) {
    return p.plane_count == 3;
}

// Chroma modes 0 to 2 leave the chroma planes to this: 0 fills them with neutral grey; 1 and 2
// keep the source (mode 1 means "don't care", and a copy never shows stale memory).
void PassChroma(const Picture& src, const Picture& dst, int chroma, const Exec& exec) {
    for (int c : {kU, kV}) {
        if (chroma == 0) {
            FillPlane(dst.PlaneAt(c), kNeutralChroma, exec);
        } else {
            CopyPlane(src.PlaneAt(c), dst.PlaneAt(c), exec);
        }
    }
}

// True when every sample of the plane has the same value.
bool IsConstant(const Plane& p) {
    const uint8_t first = p.Row(0)[0];
    for (int32_t y = 0; y < p.height; ++y) {
        const uint8_t* row = p.Row(y);
        if (row[0] != first || (p.width > 1 && std::memcmp(row, row + 1, p.width - 1) != 0)) {
            return false;
        }
    }
    return true;
}

// The warp through a mask that is zero everywhere, as a plane of one value gives: no sample
// moves, except on the last row, which the warp always samples 1/128 of a row higher, so it
// takes 1/128 of the row above it. Equal to Warp with such a mask, without building the mask.
void WarpUnmasked(const Plane& src, const Plane& dst, const Exec& exec) {
    const int32_t last = src.height - 1;
    exec.parallel_for(src.height, [&](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y) {
            if (y != last) {
                std::memcpy(dst.Row(y), src.Row(y), src.width);
                continue;
            }
            const uint8_t* above = src.Row(y - 1);
            const uint8_t* row = src.Row(y);
            uint8_t* out = dst.Row(y);
            for (int32_t x = 0; x < src.width; ++x) {
                out[x] = static_cast<uint8_t>((above[x] + 127 * row[x] + 64) >> 7);
            }
        }
    });
}

// Warps through `mask`, or, when the mask is known to be zero everywhere, without reading it.
struct LumaMask {
    const Plane& plane;
    bool zero;
};

void WarpOne(const Plane& src, const Plane& dst, const LumaMask& mask, int depth,
             const Exec& exec) {
    if (mask.zero) {
        WarpUnmasked(src, dst, exec);
    } else {
        Warp(&src, &dst, 1, mask.plane, depth, exec);
    }
}

// Warps U and V with one mask, and Y too when it shares the depth (one displacement field).
void WarpWithSharedMask(const Picture& src, const Picture& dst, const LumaMask& mask,
                        bool warp_luma, int depth, int depth_c, const Exec& exec) {
    if (mask.zero) {
        for (int c = warp_luma ? kY : kU; c <= kV; ++c) {
            WarpUnmasked(src.PlaneAt(c), dst.PlaneAt(c), exec);
        }
        return;
    }
    if (warp_luma && depth == depth_c) {
        const Plane from[3] = {src.PlaneAt(kY), src.PlaneAt(kU), src.PlaneAt(kV)};
        const Plane to[3] = {dst.PlaneAt(kY), dst.PlaneAt(kU), dst.PlaneAt(kV)};
        Warp(from, to, 3, mask.plane, depth, exec);
        return;
    }
    if (warp_luma) {
        WarpOne(src.PlaneAt(kY), dst.PlaneAt(kY), mask, depth, exec);
    }
    const Plane from[2] = {src.PlaneAt(kU), src.PlaneAt(kV)};
    const Plane to[2] = {dst.PlaneAt(kU), dst.PlaneAt(kV)};
    Warp(from, to, 2, mask.plane, depth_c, exec);
}

int64_t ChromaPasses(int64_t blur) {
    return (blur + 1) / 2;
}

// The luma warp (or copy) shared by aWarpSharp2 and aWarp, together with the chroma of the
// modes whose chroma follows the luma mask. Returns true when the chroma planes are done too.
bool WarpLumaGuided(const Picture& src, const Picture& dst, const LumaMask& luma_mask, int chroma,
                    int depth, int depth_c, const Exec& exec) {
    const bool warp_luma = chroma <= 4;
    if (HasChroma(src) && (chroma == 4 || chroma == 6)) {
        WarpWithSharedMask(src, dst, luma_mask, warp_luma, depth, depth_c, exec);
        if (!warp_luma) {
            CopyPlane(src.PlaneAt(kY), dst.PlaneAt(kY), exec);
        }
        return true;
    }
    if (warp_luma) {
        WarpOne(src.PlaneAt(kY), dst.PlaneAt(kY), luma_mask, depth, exec);
    } else {
        CopyPlane(src.PlaneAt(kY), dst.PlaneAt(kY), exec);
    }
    return !HasChroma(src);
}

} // namespace

void WarpSharp(const Picture& src, const Picture& dst, const WarpSharpParams& params,
               const Exec& exec) {
    MaskPlane mask(src.width, src.height);
    const Plane& m = mask.plane();
    // A luma plane of one value (an opaque picture's alpha) has no edges, so its mask would be
    // zero everywhere; the warps through it need no mask. Two rows at least, so that the last
    // row has one above it.
    const bool flat_luma =
        params.chroma != 5 && src.height >= 2 && src.width >= 1 && IsConstant(src.PlaneAt(kY));
    if (params.chroma != 5 && !flat_luma) {
        EdgeMask(src.PlaneAt(kY), m, params.thresh, exec);
        BlurMask(m, params.type, params.blur, exec);
    }
    if (WarpLumaGuided(src, dst, LumaMask{m, flat_luma}, params.chroma, params.depth,
                       params.depth_c, exec)) {
        return;
    }
    if (params.chroma <= 2) {
        PassChroma(src, dst, params.chroma, exec);
        return;
    }
    for (int c : {kU, kV}) { // modes 3 and 5: every chroma plane gets a mask of its own
        EdgeMask(src.PlaneAt(c), m, params.thresh, exec);
        BlurMask(m, params.type, ChromaPasses(params.blur), exec);
        WarpOne(src.PlaneAt(c), dst.PlaneAt(c), LumaMask{m, false}, params.depth_c, exec);
    }
}

void Sobel(const Picture& src, const Picture& dst, const SobelParams& params, const Exec& exec) {
    if (params.chroma >= 5) {
        CopyPlane(src.PlaneAt(kY), dst.PlaneAt(kY), exec);
    } else {
        EdgeMask(src.PlaneAt(kY), dst.PlaneAt(kY), params.thresh, exec);
    }
    if (!HasChroma(src)) {
        return;
    }
    if (params.chroma <= 2) {
        PassChroma(src, dst, params.chroma, exec);
        return;
    }
    for (int c : {kU, kV}) {
        EdgeMask(src.PlaneAt(c), dst.PlaneAt(c), params.thresh, exec);
    }
}

void Blur(const Picture& src, const Picture& dst, const BlurParams& params, const Exec& exec) {
    CopyPlane(src.PlaneAt(kY), dst.PlaneAt(kY), exec);
    if (params.chroma < 5) {
        BlurMask(dst.PlaneAt(kY), params.type, params.blur, exec);
    }
    if (!HasChroma(src)) {
        return;
    }
    if (params.chroma <= 2) {
        PassChroma(src, dst, params.chroma, exec);
        return;
    }
    for (int c : {kU, kV}) {
        CopyPlane(src.PlaneAt(c), dst.PlaneAt(c), exec);
        BlurMask(dst.PlaneAt(c), params.type, ChromaPasses(params.blur), exec);
    }
}

void WarpWithEdges(const Picture& src, const Picture& edges, const Picture& dst,
                   const WarpParams& params, const Exec& exec) {
    if (WarpLumaGuided(src, dst, LumaMask{edges.PlaneAt(kY), false}, params.chroma, params.depth,
                       params.depth_c, exec)) {
        return;
    }
    if (params.chroma <= 2) {
        PassChroma(src, dst, params.chroma, exec);
        return;
    }
    for (int c : {kU, kV}) { // modes 3 and 5: the edge clip's own chroma planes guide
        WarpOne(src.PlaneAt(c), dst.PlaneAt(c), LumaMask{edges.PlaneAt(c), false}, params.depth_c,
                exec);
    }
}

} // namespace skalora::awarp
