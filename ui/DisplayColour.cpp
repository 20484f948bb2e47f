#include "DisplayColour.h"

#include "engine/src/available_cpus.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace skalora::ui {

std::shared_ptr<const imageio::SrgbRows> displayConversion(const imageio::PictureColour& colour) {
    auto conversion = std::make_shared<const imageio::SrgbRows>(colour);
    return conversion->isIdentity() ? nullptr : conversion;
}

void convertForDisplay(QImage& picture, const imageio::SrgbRows& toSrgb) {
    if (picture.format() != QImage::Format_RGBA8888)
        picture = picture.convertToFormat(QImage::Format_RGBA8888);
    const int height = picture.height();
    // As many parts as the CPUs this process may use (taskset, a container's quota), not the
    // machine's.
    const int parts = std::clamp(engine::availableCpus(), 1, std::max(1, height));
    // bits() once, on this thread: it detaches a shared image, which must not happen per part.
    uchar* top = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    const std::size_t width = std::size_t(picture.width());
    std::vector<std::thread> helpers;
    const auto convertPart = [&](int part) {
        const int first = int(std::int64_t(height) * part / parts);
        const int end = int(std::int64_t(height) * (part + 1) / parts);
        for (int y = first; y < end; ++y)
            toSrgb.convert(top + stride * y, width, 4);
    };
    for (int part = 1; part < parts; ++part) {
        try {
            helpers.emplace_back(convertPart, part);
        } catch (const std::system_error&) {
            convertPart(part);
        }
    }
    convertPart(0);
    for (std::thread& helper : helpers)
        helper.join();
}

} // namespace skalora::ui
