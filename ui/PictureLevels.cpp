#include "PictureLevels.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace skalora::ui {
namespace {

// Each pixel of the half-size copy is the mean of a 2x2 block, weighted by alpha so that
// transparent pixels lend the block no colour. A last odd row or column is left out. Done here
// rather than by QImage::scaled, which first makes a premultiplied copy of the whole picture
// and takes seconds on a big one.
QImage halved(const QImage& larger) {
    const QImage source = larger.format() == QImage::Format_RGBA8888
                              ? larger
                              : larger.convertToFormat(QImage::Format_RGBA8888);
    const int width = std::max(1, source.width() / 2);
    const int height = std::max(1, source.height() / 2);
    QImage half(width, height, QImage::Format_RGBA8888);
    if (half.isNull())
        throw std::bad_alloc();
    // A picture one pixel wide or high pairs that pixel with itself.
    const int nextColumn = source.width() > 1 ? 4 : 0;
    for (int y = 0; y < height; ++y) {
        const uchar* top = source.constScanLine(2 * y);
        const uchar* bottom = source.constScanLine(std::min(2 * y + 1, source.height() - 1));
        uchar* out = half.scanLine(y);
        for (int x = 0; x < width; ++x, out += 4, top += 8, bottom += 8) {
            const uchar* block[4] = {top, top + nextColumn, bottom, bottom + nextColumn};
            const unsigned alpha = block[0][3] + block[1][3] + block[2][3] + block[3][3];
            if (alpha == 4 * 255) { // opaque, the common case
                for (int c = 0; c < 3; ++c)
                    out[c] = uchar((block[0][c] + block[1][c] + block[2][c] + block[3][c] + 2) / 4);
            } else {
                for (int c = 0; c < 3; ++c) {
                    unsigned weighted = 0;
                    for (const uchar* pixel : block)
                        weighted += unsigned(pixel[c]) * pixel[3];
                    out[c] = alpha == 0 ? 0 : uchar((weighted + alpha / 2) / alpha);
                }
            }
            out[3] = uchar((alpha + 2) / 4);
        }
    }
    return half;
}

} // namespace

PictureLevels::PictureLevels(QImage picture) : picture_(std::move(picture)) {}

const QImage& PictureLevels::levelFor(double scale) {
    if (picture_.isNull() || !(scale < 0.5))
        return picture_;
    const auto wanted =
        static_cast<std::size_t>(std::floor(std::log2(1.0 / std::max(scale, 1e-6))));
    while (halvings_.size() < wanted) {
        const QImage& larger = halvings_.empty() ? picture_ : halvings_.back();
        if (larger.width() == 1 && larger.height() == 1)
            break;
        halvings_.push_back(halved(larger));
    }
    return halvings_.empty() ? picture_ : halvings_[std::min(wanted, halvings_.size()) - 1];
}

} // namespace skalora::ui
