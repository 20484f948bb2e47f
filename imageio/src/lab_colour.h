// CIE L*a*b* colours to sRGB through Little CMS. libtiff's own conversion takes the Lab white
// as the display's white without adapting it and applies a pure power curve instead of sRGB's,
// which leaves pictures about 12 levels off what colour-managed readers show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace skalora::imageio::detail {

class LabToSrgb {
public:
    // `whiteX`, `whiteY`: the chromaticity of the Lab values' reference white (D50 unless a
    // file says otherwise). The white is mapped to sRGB's white (relative colorimetric).
    LabToSrgb(double whiteX, double whiteY);
    ~LabToSrgb();
    LabToSrgb(const LabToSrgb&) = delete;
    LabToSrgb& operator=(const LabToSrgb&) = delete;

    // `lab`: L (0..100), a, b for each of `count` pixels; `rgb`: 3 bytes for each.
    void convert(const double* lab, std::uint8_t* rgb, std::size_t count) const;

private:
    struct Transform;
    std::unique_ptr<Transform> transform_;
};

} // namespace skalora::imageio::detail
