/*
 * Picks the copy of a picture to draw at a given scale and adds missing halvings on demand.
 * levelFor may grow levels_, so a reference it returned is good only until a later call adds a
 * level.
 */
#include "PictureLevels.h"

#include "PictureHalving.h"
#include "PictureTiles.h"

#include <algorithm>
#include <cmath>

namespace skalora::ui {

PictureLevels::PictureLevels(QImage picture) : size_(picture.size()), picture_(std::move(picture)) {
    if (!picture_.isNull())
        levels_.push_back(picture_);
}

PictureLevels::PictureLevels(QSize size, int firstHalving, std::vector<QImage> halvings,
                             std::shared_ptr<PictureTiles> tiles)
    : size_(size), firstHalving_(firstHalving), levels_(std::move(halvings)),
      tiles_(std::move(tiles)) {}

void PictureLevels::makeAllHalvings() {
    levelFor(0.0);
}

const QImage& PictureLevels::levelFor(double scale) {
    static const QImage none;
    if (levels_.empty())
        return none;
    // Written as a negation so that a NaN scale also gets the largest copy.
    if (!(scale < 0.5))
        return levels_.front();
    // Scale 0.2 gives log2(5) = 2.32, so two halvings: a quarter-size copy, still larger than
    // shown. If firstHalving_ is 1, that copy is at index 1.
    const int halvings = static_cast<int>(std::floor(std::log2(1.0 / std::max(scale, 1e-6))));
    const auto wanted = static_cast<std::size_t>(std::max(0, halvings - firstHalving_));
    while (levels_.size() <= wanted && levels_.back().size() != QSize(1, 1))
        levels_.push_back(halved(levels_.back()));
    return levels_[std::min(wanted, levels_.size() - 1)];
}

double PictureLevels::scaleOf(const QImage& level) const {
    return size_.isEmpty() ? 1.0 : double(level.width()) / size_.width();
}

} // namespace skalora::ui
