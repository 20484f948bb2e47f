// Colour profiles through Little CMS: the profile that describes a result's RGB pixels, and
// their conversion to sRGB.
#include "skalora/PictureMetadata.h"

#include <cmath>
#include <lcms2.h>

namespace skalora::imageio {
namespace {

struct ProfileCloser {
    void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using Profile = std::unique_ptr<void, ProfileCloser>;

struct CurveFreer {
    void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
using Curve = std::unique_ptr<cmsToneCurve, CurveFreer>;

Profile openProfile(const std::vector<std::uint8_t>& bytes) {
    return Profile(cmsOpenProfileFromMem(bytes.data(), cmsUInt32Number(bytes.size())));
}

std::vector<std::uint8_t> saved(const Profile& profile) {
    cmsUInt32Number size = 0;
    if (!profile || !cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0)
        return {};
    std::vector<std::uint8_t> bytes(size);
    if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size))
        return {};
    bytes.resize(size);
    return bytes;
}

// sRGB's own curve: a line near black, then the 2.4 power.
Curve srgbCurve() {
    const cmsFloat64Number parameters[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    return Curve(cmsBuildParametricToneCurve(nullptr, 4, parameters));
}

constexpr cmsCIExyYTRIPLE kSrgbPrimaries = {
    {0.6400, 0.3300, 1.0}, {0.3000, 0.6000, 1.0}, {0.1500, 0.0600, 1.0}};
constexpr cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};

Profile rgbProfile(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve) {
    cmsToneCurve* curves[3] = {curve, curve, curve};
    return Profile(cmsCreateRGBProfile(&white, &primaries, curves));
}

// PNG's gAMA and cHRM as a profile; a missing one of the two is taken as sRGB's.
Profile profileFromChunks(const PngColourChunks& chunks) {
    cmsCIExyY white = kD65;
    cmsCIExyYTRIPLE primaries = kSrgbPrimaries;
    if (const auto& c = chunks.chromaticities) {
        const auto at = [&](int i) { return double((*c)[std::size_t(i)]) / 100000.0; };
        white = {at(0), at(1), 1.0};
        primaries = {{at(2), at(3), 1.0}, {at(4), at(5), 1.0}, {at(6), at(7), 1.0}};
    }
    // gAMA holds the exponent the file was encoded with; displaying takes its inverse.
    const Curve curve =
        chunks.gamma ? Curve(cmsBuildGamma(nullptr, 100000.0 / *chunks.gamma)) : srgbCurve();
    return curve ? rgbProfile(white, primaries, curve.get()) : Profile();
}

// A grey profile says how grey levels look; on R = G = B pixels an RGB profile with its curve
// on each channel says the same, and a colour PNG can carry only that.
Profile rgbFromGrey(const Profile& grey) {
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(grey.get(), cmsSigGrayTRCTag));
    if (curve == nullptr)
        return {};
    cmsCIExyY white = kD65;
    if (const auto* media =
            static_cast<const cmsCIEXYZ*>(cmsReadTag(grey.get(), cmsSigMediaWhitePointTag)))
        cmsXYZ2xyY(&white, media);
    const Curve copy(cmsDupToneCurve(curve));
    return copy ? rgbProfile(white, kSrgbPrimaries, copy.get()) : Profile();
}

Profile srgbProfile() {
    return Profile(cmsCreate_sRGBProfile());
}

bool near(const cmsCIEXYZ& a, const cmsCIEXYZ& b) {
    return std::abs(a.X - b.X) < 0.002 && std::abs(a.Y - b.Y) < 0.002 &&
           std::abs(a.Z - b.Z) < 0.002;
}

// Whether an RGB profile is sRGB in effect (the usual embedded "sRGB IEC61966-2.1"): the same
// colorants and curves, so converting would only round.
bool isSrgb(const Profile& profile) {
    if (!cmsIsMatrixShaper(profile.get()))
        return false;
    const Profile srgb = srgbProfile();
    const cmsTagSignature colorants[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                          cmsSigBlueColorantTag};
    const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int channel = 0; channel < 3; ++channel) {
        const auto* ours =
            static_cast<const cmsCIEXYZ*>(cmsReadTag(profile.get(), colorants[channel]));
        const auto* theirs =
            static_cast<const cmsCIEXYZ*>(cmsReadTag(srgb.get(), colorants[channel]));
        const auto* curve =
            static_cast<const cmsToneCurve*>(cmsReadTag(profile.get(), curves[channel]));
        const auto* srgbTrc =
            static_cast<const cmsToneCurve*>(cmsReadTag(srgb.get(), curves[channel]));
        if (ours == nullptr || theirs == nullptr || curve == nullptr || srgbTrc == nullptr ||
            !near(*ours, *theirs))
            return false;
        for (int step = 1; step <= 16; ++step) {
            const float x = float(step) / 16.0f;
            if (std::abs(cmsEvalToneCurveFloat(curve, x) - cmsEvalToneCurveFloat(srgbTrc, x)) >
                0.002f)
                return false;
        }
    }
    return true;
}

// The profile that describes the RGB pixels of a result of this colour, or none.
Profile rgbProfileFor(const PictureColour& colour) {
    if (!colour.iccProfile.empty()) {
        Profile profile = openProfile(colour.iccProfile);
        if (!profile)
            return {};
        switch (cmsGetColorSpace(profile.get())) {
        case cmsSigRgbData:
            return profile;
        case cmsSigGrayData:
            return rgbFromGrey(profile);
        default:
            // CMYK or Lab numbers became RGB in the reader; the profile does not describe them.
            return {};
        }
    }
    if (colour.pngChunks.srgbIntent)
        return srgbProfile();
    if (colour.pngChunks.gamma || colour.pngChunks.chromaticities)
        return profileFromChunks(colour.pngChunks);
    return {};
}

} // namespace

std::vector<std::uint8_t> iccProfileFor(const PictureColour& colour) {
    if (!colour.iccProfile.empty()) {
        const Profile profile = openProfile(colour.iccProfile);
        if (profile && cmsGetColorSpace(profile.get()) == cmsSigRgbData)
            return colour.iccProfile; // unchanged, byte for byte
    }
    return saved(rgbProfileFor(colour));
}

struct SrgbRows::Transforms {
    cmsHTRANSFORM rgba = nullptr;
    cmsHTRANSFORM rgb = nullptr;
    ~Transforms() {
        if (rgba != nullptr)
            cmsDeleteTransform(rgba);
        if (rgb != nullptr)
            cmsDeleteTransform(rgb);
    }
};

SrgbRows::SrgbRows(const PictureColour& colour) {
    if (colour.empty() || colour.pngChunks.srgbIntent)
        return;
    const Profile from = rgbProfileFor(colour);
    if (!from || isSrgb(from))
        return;
    const Profile to = srgbProfile();
    // No cache: one transform converts rows on several threads at once.
    const cmsUInt32Number flags = cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA;
    auto transforms = std::make_unique<Transforms>();
    transforms->rgba = cmsCreateTransform(from.get(), TYPE_RGBA_8, to.get(), TYPE_RGBA_8,
                                          INTENT_PERCEPTUAL, flags);
    transforms->rgb =
        cmsCreateTransform(from.get(), TYPE_RGB_8, to.get(), TYPE_RGB_8, INTENT_PERCEPTUAL, flags);
    if (transforms->rgba != nullptr && transforms->rgb != nullptr)
        transform_ = std::move(transforms);
}

SrgbRows::~SrgbRows() = default;

void SrgbRows::convert(std::uint8_t* pixels, std::size_t pixelCount, int channels) const {
    if (!transform_)
        return;
    const cmsHTRANSFORM transform = channels == 4 ? transform_->rgba : transform_->rgb;
    constexpr std::size_t kPart = std::size_t{1} << 30;
    for (std::size_t done = 0; done < pixelCount; done += kPart) {
        const std::size_t part = std::min(kPart, pixelCount - done);
        std::uint8_t* at = pixels + done * std::size_t(channels);
        cmsDoTransform(transform, at, at, cmsUInt32Number(part));
    }
}

} // namespace skalora::imageio
