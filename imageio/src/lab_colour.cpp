/*
 * Wraps one Little CMS transform, which the constructor builds and each convert call then reuses;
 * construction throws if it fails, so convert needs no null check.
 */
#include "lab_colour.h"

#include "messages.h"
#include "skalora/imageio.h"

#include <lcms2.h>

namespace skalora::imageio::detail {

struct LabToSrgb::Transform {
    cmsHTRANSFORM handle = nullptr;
    // The handle is still null when the constructor throws, and transform_ is destroyed then too.
    ~Transform() {
        if (handle != nullptr) {
            cmsDeleteTransform(handle);
        }
    }
};

LabToSrgb::LabToSrgb(double whiteX, double whiteY) : transform_(std::make_unique<Transform>()) {
    const cmsCIExyY white{whiteX, whiteY, 1.0};
    cmsHPROFILE lab = cmsCreateLab4Profile(&white);
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    if (lab != nullptr && srgb != nullptr) {
        transform_->handle = cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_8,
                                                INTENT_RELATIVE_COLORIMETRIC, 0);
    }
    // A finished transform no longer needs its profiles, and closing them before the check below
    // frees them on the throwing path as well.
    if (lab != nullptr) {
        cmsCloseProfile(lab);
    }
    if (srgb != nullptr) {
        cmsCloseProfile(srgb);
    }
    if (transform_->handle == nullptr) {
        throw PictureError(kInvalidTiff);
    }
}

// Defined here because unique_ptr can delete Transform only where the type is complete.
LabToSrgb::~LabToSrgb() = default;

void LabToSrgb::convert(const double* lab, std::uint8_t* rgb, std::size_t count) const {
    cmsDoTransform(transform_->handle, lab, rgb, static_cast<cmsUInt32Number>(count));
}

} // namespace skalora::imageio::detail
