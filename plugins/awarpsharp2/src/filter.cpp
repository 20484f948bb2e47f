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

void WarpOne(const Plane& src, const Plane& dst, const Plane& mask, int depth, const Exec& exec) {
    Warp(&src, &dst, 1, mask, depth, exec);
}

// Warps U and V with one mask, and Y too when it shares the depth (one displacement field).
void WarpWithSharedMask(const Picture& src, const Picture& dst, const Plane& mask, bool warp_luma,
                        int depth, int depth_c, const Exec& exec) {
    if (warp_luma && depth == depth_c) {
        const Plane from[3] = {src.PlaneAt(kY), src.PlaneAt(kU), src.PlaneAt(kV)};
        const Plane to[3] = {dst.PlaneAt(kY), dst.PlaneAt(kU), dst.PlaneAt(kV)};
        Warp(from, to, 3, mask, depth, exec);
        return;
    }
    if (warp_luma) {
        WarpOne(src.PlaneAt(kY), dst.PlaneAt(kY), mask, depth, exec);
    }
    const Plane from[2] = {src.PlaneAt(kU), src.PlaneAt(kV)};
    const Plane to[2] = {dst.PlaneAt(kU), dst.PlaneAt(kV)};
    Warp(from, to, 2, mask, depth_c, exec);
}

int64_t ChromaPasses(int64_t blur) {
    return (blur + 1) / 2;
}

// The luma warp (or copy) shared by aWarpSharp2 and aWarp, together with the chroma of the
// modes whose chroma follows the luma mask. Returns true when the chroma planes are done too.
bool WarpLumaGuided(const Picture& src, const Picture& dst, const Plane& luma_mask, int chroma,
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
    if (params.chroma != 5) {
        EdgeMask(src.PlaneAt(kY), m, params.thresh, exec);
        BlurMask(m, params.type, params.blur, exec);
    }
    if (WarpLumaGuided(src, dst, m, params.chroma, params.depth, params.depth_c, exec)) {
        return;
    }
    if (params.chroma <= 2) {
        PassChroma(src, dst, params.chroma, exec);
        return;
    }
    for (int c : {kU, kV}) { // modes 3 and 5: every chroma plane gets a mask of its own
        EdgeMask(src.PlaneAt(c), m, params.thresh, exec);
        BlurMask(m, params.type, ChromaPasses(params.blur), exec);
        WarpOne(src.PlaneAt(c), dst.PlaneAt(c), m, params.depth_c, exec);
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
    if (WarpLumaGuided(src, dst, edges.PlaneAt(kY), params.chroma, params.depth, params.depth_c,
                       exec)) {
        return;
    }
    if (params.chroma <= 2) {
        PassChroma(src, dst, params.chroma, exec);
        return;
    }
    for (int c : {kU, kV}) { // modes 3 and 5: the edge clip's own chroma planes guide
        WarpOne(src.PlaneAt(c), dst.PlaneAt(c), edges.PlaneAt(c), params.depth_c, exec);
    }
}

} // namespace skalora::awarp
