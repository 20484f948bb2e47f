// A picture as the views draw it: its size and the copies to draw it from at any scale. A
// picture that fits in memory is held whole, with its halvings made on first use (or all at
// once, off the window's thread, by makeAllHalvings). A larger one is held only from a halving
// that fits the memory budget down; its own pixels come as tiles from its file. Either way a
// view draws any reduced size smoothly from a copy at most twice as large as what it shows.
#pragma once

#include <QImage>
#include <QMetaType>
#include <memory>
#include <vector>

namespace skalora::ui {

class PictureTiles;

class PictureLevels {
public:
    explicit PictureLevels(QImage picture = {});
    // A picture of `size` of which only the `firstHalving`-th halving and those below it are
    // held (largest first); `tiles` gives its own pixels.
    PictureLevels(QSize size, int firstHalving, std::vector<QImage> halvings,
                  std::shared_ptr<PictureTiles> tiles);

    QSize size() const { return size_; }
    bool isNull() const { return size_.isEmpty(); }
    // The whole picture, or a null image for a picture held only in reduced copies.
    const QImage& picture() const { return picture_; }
    // The tiles of a picture held only in reduced copies, otherwise null.
    const std::shared_ptr<PictureTiles>& tiles() const { return tiles_; }

    // Makes every halving down to one pixel now, so that no later draw has to.
    void makeAllHalvings();
    // The copy to draw the picture from at `scale` shown pixels per picture pixel: the
    // largest copy held from half its size up, below that the smallest halving that is still
    // at least as large as the shown size.
    const QImage& levelFor(double scale);
    // Shown pixels per picture pixel when `level` (one of levelFor's copies) is drawn 1:1.
    double scaleOf(const QImage& level) const;

private:
    QSize size_;
    QImage picture_;
    // How many halvings of the picture the first held copy is.
    int firstHalving_ = 0;
    // The copies held, largest first: the picture itself and its halvings, or the halvings
    // from firstHalving_ down.
    std::vector<QImage> levels_;
    std::shared_ptr<PictureTiles> tiles_;
};

} // namespace skalora::ui

Q_DECLARE_METATYPE(std::shared_ptr<skalora::ui::PictureLevels>)
