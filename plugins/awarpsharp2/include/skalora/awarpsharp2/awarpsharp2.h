// The aWarpSharp2 edge-thinning filter on 8-bit planes, without any engine: edge mask, mask
// blur and warp, the chroma modes, and the parameter rules of aWarpSharp2, aSobel, aBlur and
// aWarp. The plug-in glue and the benchmarks drive it through this header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace skalora::awarp {

// Runs body(begin, end) over disjoint ranges covering [0, count), possibly in parallel, and
// returns when all are done.
using RangeBody = std::function<void(int32_t begin, int32_t end)>;
using ParallelFor = std::function<void(int32_t count, const RangeBody& body)>;

ParallelFor SerialFor();

enum class KernelChoice {
    ScalarReference, // plain C++, the definition the fast kernels are checked against
    Fast             // the best SIMD kernels for this processor
};

struct Exec {
    ParallelFor parallel_for = SerialFor();
    KernelChoice kernels = KernelChoice::Fast;
};

struct Plane {
    uint8_t* data = nullptr;
    ptrdiff_t stride = 0;
    int32_t width = 0;
    int32_t height = 0;

    uint8_t* Row(int32_t y) const { return data + static_cast<ptrdiff_t>(y) * stride; }
};

// One to three planes of equal size: Y only (greyscale) or Y, U, V (4:4:4).
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t plane_count = 0;
    uint8_t* data[3] = {nullptr, nullptr, nullptr};
    ptrdiff_t stride[3] = {0, 0, 0};

    Plane PlaneAt(int i) const { return Plane{data[i], stride[i], width, height}; }
};

// ---- Stages, usable one by one. Every plane size from 1x1 up is accepted.

// Stage 1: edge strength of `src` into `mask` (same size), capped at thresh (0..255).
void EdgeMask(const Plane& src, const Plane& mask, int thresh, const Exec& exec);

// Stage 2: `passes` blur passes of the given type (0: radius 6, 1: radius 2), in place.
void BlurMask(const Plane& mask, int type, int64_t passes, const Exec& exec);

// Stage 3: dst[i] = src[i] warped along the gradient of `mask` with the given depth. All
// planes share one displacement field, computed once.
void Warp(const Plane* src, const Plane* dst, int plane_count, const Plane& mask, int depth,
          const Exec& exec);

// ---- Parameters. Checked values are in range; errors throw ParameterError with a message
// that names the function and the parameter.

class ParameterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Arguments as a script gives them: absent ones are empty.
struct WarpSharpArgs {
    std::optional<int64_t> thresh, blur, type, depth, chroma, depth_c;
    std::optional<std::string> cplace;
};

struct WarpSharpParams {
    int thresh = 128;
    int64_t blur = 2;
    int type = 0;
    int depth = 16;
    int chroma = 4;
    int depth_c = 16;
};

// `greyscale`: a picture with luma only, which forces chroma mode 1.
WarpSharpParams ResolveWarpSharp(const WarpSharpArgs& args, bool greyscale);

struct SobelArgs {
    std::optional<int64_t> thresh, chroma;
};
struct SobelParams {
    int thresh = 128;
    int chroma = 1;
};
SobelParams ResolveSobel(const SobelArgs& args, bool greyscale);

struct BlurArgs {
    std::optional<int64_t> blur, type, chroma;
};
struct BlurParams {
    int64_t blur = 3;
    int type = 1;
    int chroma = 1;
};
BlurParams ResolveBlur(const BlurArgs& args, bool greyscale);

struct WarpArgs {
    std::optional<int64_t> depth, chroma, depth_c;
    std::optional<std::string> cplace;
};
struct WarpParams {
    int depth = 3;
    int chroma = 4;
    int depth_c = 3;
};
WarpParams ResolveWarp(const WarpArgs& args, bool greyscale);

// ---- Whole filters. `src` and `dst` have the same size and plane count and do not overlap.
// A mask plane of the picture's size is allocated for the run (std::bad_alloc when short).

void WarpSharp(const Picture& src, const Picture& dst, const WarpSharpParams& params,
               const Exec& exec);
void Sobel(const Picture& src, const Picture& dst, const SobelParams& params, const Exec& exec);
void Blur(const Picture& src, const Picture& dst, const BlurParams& params, const Exec& exec);
// `edges` is a mask picture of the same size and plane count as `src`.
void WarpWithEdges(const Picture& src, const Picture& edges, const Picture& dst,
                   const WarpParams& params, const Exec& exec);

// ---- SIMD target control, for tests and benchmarks.

struct SimdTarget {
    int64_t id;
    std::string name;
};
// The compiled targets this processor can run, best last.
std::vector<SimdTarget> AvailableSimdTargets();
// Makes KernelChoice::Fast use the given target; 0 returns to the best one.
void ForceSimdTarget(int64_t id);
// The target KernelChoice::Fast currently runs.
std::string ActiveSimdTargetName();

} // namespace skalora::awarp
