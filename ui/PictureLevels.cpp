#include "PictureLevels.h"

#include <algorithm>
#include <cmath>

namespace skalora::ui {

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
        halvings_.push_back(larger.scaled(std::max(1, larger.width() / 2),
                                          std::max(1, larger.height() / 2), Qt::IgnoreAspectRatio,
                                          Qt::SmoothTransformation));
    }
    return halvings_.empty() ? picture_ : halvings_[std::min(wanted, halvings_.size()) - 1];
}

} // namespace skalora::ui
