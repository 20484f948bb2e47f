// Views on sample planes. A view may walk a packed picture (step 3 or 4 picks one channel), so
// the passes read and write packed RGB frames without splitting them first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace skalora::nnedi3 {

// Samples of the passes: 8-bit, or wide (uint16_t) for the planes between the steps of an
// enlargement, which carry a few fraction bits below the 8-bit unit (FilterSetup::wide_bits)
// so that the picture is rounded once, at the end, and not after every pass.
template <class T> struct ConstPlaneViewOf {
    const T* data = nullptr;
    ptrdiff_t stride = 0; // samples from one row to the next
    int step = 1;         // samples from one sample to the next within a row
    int width = 0;
    int height = 0;

    T at(int x, int y) const { return data[y * stride + static_cast<ptrdiff_t>(x) * step]; }
};

template <class T> struct PlaneViewOf {
    T* data = nullptr;
    ptrdiff_t stride = 0;
    int step = 1;
    int width = 0;
    int height = 0;

    T& at(int x, int y) const { return data[y * stride + static_cast<ptrdiff_t>(x) * step]; }
    operator ConstPlaneViewOf<T>() const { return {data, stride, step, width, height}; }
};

using ConstPlaneView = ConstPlaneViewOf<uint8_t>;
using PlaneView = PlaneViewOf<uint8_t>;
using WideConstPlaneView = ConstPlaneViewOf<uint16_t>;
using WidePlaneView = PlaneViewOf<uint16_t>;

// A plane that owns its samples, for intermediate results and tests.
class Plane {
public:
    Plane() = default;
    Plane(int width, int height, uint8_t fill = 0)
        : width_(width), height_(height),
          samples_(static_cast<size_t>(width) * static_cast<size_t>(height), fill) {}

    int width() const { return width_; }
    int height() const { return height_; }
    uint8_t& at(int x, int y) { return samples_[static_cast<size_t>(y) * width_ + x]; }
    uint8_t at(int x, int y) const { return samples_[static_cast<size_t>(y) * width_ + x]; }
    PlaneView view() { return {samples_.data(), width_, 1, width_, height_}; }
    ConstPlaneView view() const { return {samples_.data(), width_, 1, width_, height_}; }
    const std::vector<uint8_t>& samples() const { return samples_; }

private:
    int width_ = 0;
    int height_ = 0;
    std::vector<uint8_t> samples_;
};

// Mirror an index into [0, size) without repeating the edge sample; folds repeatedly for planes
// smaller than the reach of the windows.
inline int fold_index(int i, int size) {
    if (size <= 1) {
        return 0;
    }
    const int period = 2 * (size - 1);
    i %= period;
    if (i < 0) {
        i += period;
    }
    return i < size ? i : period - i;
}

} // namespace skalora::nnedi3
