// Owning pictures for the aWarpSharp2 tests, with padded strides so that code mixing up width
// and stride shows.
#pragma once

#include "skalora/awarpsharp2/awarpsharp2.h"

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace skalora::awarp::testing {

// Copying a plane copies its samples and its skew into a buffer of its own, which lets tests keep
// an untouched original. The padding is filled with 0xEE, so a kernel that reads past a row takes
// in 238 rather than a harmless 0.
class OwnedPlane {
public:
    OwnedPlane(int32_t width, int32_t height, int32_t skew = 0)
        : width_(width), height_(height), stride_(width + 5), skew_(skew),
          pixels_(static_cast<size_t>(stride_) * height + skew + 8, 0xEE) {}

    // No range check: an x from width to width + 4 lands in the padding of the same row.
    uint8_t& at(int32_t x, int32_t y) { return pixels_[skew_ + y * stride_ + x]; }
    uint8_t at(int32_t x, int32_t y) const { return pixels_[skew_ + y * stride_ + x]; }
    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    // Points into this plane's buffer, so it must not be used after the plane is gone.
    Plane view() { return Plane{pixels_.data() + skew_, stride_, width_, height_}; }

    // Calls value row by row from the top left, an order the seeded fills depend on. Results are
    // cut to eight bits, so 300 is stored as 44.
    void Fill(const std::function<int(int32_t x, int32_t y)>& value) {
        for (int32_t y = 0; y < height_; ++y) {
            for (int32_t x = 0; x < width_; ++x) {
                at(x, y) = static_cast<uint8_t>(value(x, y));
            }
        }
    }
    std::vector<uint8_t> Samples() const {
        std::vector<uint8_t> out;
        for (int32_t y = 0; y < height_; ++y) {
            for (int32_t x = 0; x < width_; ++x) {
                out.push_back(at(x, y));
            }
        }
        return out;
    }
    std::vector<uint8_t> Row(int32_t y) const {
        std::vector<uint8_t> out;
        for (int32_t x = 0; x < width_; ++x) {
            out.push_back(at(x, y));
        }
        return out;
    }

private:
    int32_t width_, height_;
    ptrdiff_t stride_;
    int32_t skew_;
    // Must stay declared after stride_, because members are initialised in this order and the
    // buffer size is computed from stride_.
    std::vector<uint8_t> pixels_;
};

class OwnedPicture {
public:
    // Each plane starts one byte further in than the one before: a skew of 3 gives 3, 4 and 5. All
    // planes have the same size.
    OwnedPicture(int32_t width, int32_t height, int planes = 3, int32_t skew = 0) : planes_() {
        for (int i = 0; i < planes; ++i) {
            planes_.emplace_back(width, height, skew + i);
        }
    }
    OwnedPlane& plane(int i) { return planes_[i]; }
    const OwnedPlane& plane(int i) const { return planes_[i]; }
    // Takes the size from plane 0, so at least one plane is needed.
    Picture view() {
        Picture p;
        p.width = planes_[0].width();
        p.height = planes_[0].height();
        p.plane_count = static_cast<int32_t>(planes_.size());
        for (size_t i = 0; i < planes_.size(); ++i) {
            const Plane v = planes_[i].view();
            p.data[i] = v.data;
            p.stride[i] = v.stride;
        }
        return p;
    }

private:
    std::vector<OwnedPlane> planes_;
};

// Noise over smooth gradients and a few hard edges: gives masks with every strength.
inline void FillPhotoLike(OwnedPlane& plane, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> noise(-20, 20);
    const int32_t w = plane.width();
    const int32_t h = plane.height();
    plane.Fill([&](int32_t x, int32_t y) {
        // Lies between -20 and 219. The noise is drawn for every sample, even where it is
        // overwritten below, so the sequence stays in step with the position.
        int v = (x * 7 + y * 3) % 200 + noise(rng);
        if ((x / 5 + y / 7) % 3 == 0) {
            v = 255 - v / 3;
        }
        if (x == w / 2 || y == h / 3) {
            v = 0;
        }
        // Without the clamp, the cast in Fill would turn -20 into 236.
        return std::clamp(v, 0, 255);
    });
}

inline void FillNoise(OwnedPlane& plane, uint32_t seed) {
    std::mt19937 rng(seed);
    // Draws int, since the standard does not allow this distribution for eight bit types.
    std::uniform_int_distribution<int> sample(0, 255);
    plane.Fill([&](int32_t, int32_t) { return sample(rng); });
}

inline Exec ScalarExec() {
    return Exec{SerialFor(), KernelChoice::ScalarReference};
}
inline Exec FastExec() {
    return Exec{SerialFor(), KernelChoice::Fast};
}

} // namespace skalora::awarp::testing
