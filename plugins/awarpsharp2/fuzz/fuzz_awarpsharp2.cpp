// Arbitrary sizes, settings and samples: the fast kernels must match the scalar reference and
// stay inside the planes (the sanitizers watch every access).
#include "skalora/awarpsharp2/awarpsharp2.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

using namespace skalora::awarp;

// Reads wrap around to the start, so a short input can still fill planes of any size: with nine
// bytes, the tenth read returns data[0] again.
struct Input {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    uint8_t Next() { return size == 0 ? 0 : data[pos++ % size]; }
};

// Three planes lie back to back in one buffer, each taking stride * h bytes. The view points into
// that buffer, so a copy's view would still refer to the original's samples.
struct Planes {
    std::vector<uint8_t> bytes;
    Picture view;
    Planes(int32_t w, int32_t h, int32_t stride) : bytes(static_cast<size_t>(stride) * h * 3) {
        view.width = w;
        view.height = h;
        view.plane_count = 3;
        for (int p = 0; p < 3; ++p) {
            view.data[p] = bytes.data() + static_cast<size_t>(p) * stride * h;
            view.stride[p] = stride;
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Nine bytes cover the two sizes, the six settings and the choice of path once each; the
    // strides and samples read on from there and wrap.
    if (size < 9) {
        return 0;
    }
    Input in{data, size};
    const int32_t w = 1 + in.Next() % 80;
    const int32_t h = 1 + in.Next() % 150; // tall enough for several bands of the blur
    WarpSharpArgs args;
    args.thresh = in.Next();
    args.blur = in.Next() % 4;
    args.type = in.Next() % 2;
    // The cast maps a byte onto -128..127, the range ResolveWarpSharp accepts: 200 becomes -56.
    // The other settings are also kept in range, so no ParameterError ends the run.
    args.depth = static_cast<int8_t>(in.Next());
    args.depth_c = static_cast<int8_t>(in.Next());
    args.chroma = in.Next() % 7;
    const bool raw_warp = in.Next() % 2 == 0;

    Planes src(w, h, w + in.Next() % 3);
    for (size_t i = 0; i < src.bytes.size(); ++i) {
        src.bytes[i] = in.Next();
    }
    Planes a(w, h, w);
    // One byte of padding per row, unlike `a`, so the kernels run with different destination
    // strides.
    Planes b(w, h, w + 1);
    const Exec scalar{SerialFor(), KernelChoice::ScalarReference};
    const Exec fast{SerialFor(), KernelChoice::Fast};
    if (raw_warp) {
        // The U plane serves as the mask: any values, so any displacement.
        const Plane mask = src.view.PlaneAt(1);
        const Plane from[2] = {src.view.PlaneAt(0), src.view.PlaneAt(2)};
        const Plane to_a[2] = {a.view.PlaneAt(0), a.view.PlaneAt(2)};
        const Plane to_b[2] = {b.view.PlaneAt(0), b.view.PlaneAt(2)};
        Warp(from, to_a, 2, mask, *args.depth, scalar);
        Warp(from, to_b, 2, mask, *args.depth, fast);
    } else {
        const WarpSharpParams params = ResolveWarpSharp(args, false);
        WarpSharp(src.view, a.view, params, scalar);
        WarpSharp(src.view, b.view, params, fast);
    }
    for (int p = 0; p < 3; ++p) {
        // The raw warp writes only Y and V; U was its mask.
        if (raw_warp && p == 1) {
            continue;
        }
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                if (a.view.PlaneAt(p).Row(y)[x] != b.view.PlaneAt(p).Row(y)[x]) {
                    __builtin_trap();
                }
            }
        }
    }
    return 0;
}
