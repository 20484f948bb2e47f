// A picture with its halvings, made on first use, so that a view can draw any reduced size
// smoothly from a copy at most twice as large as what it shows, without scaling the whole
// picture on each paint. All halvings together take a third of the picture's memory.
#pragma once

#include <QImage>
#include <vector>

namespace skalora::ui {

class PictureLevels {
public:
    explicit PictureLevels(QImage picture = {});

    const QImage& picture() const { return picture_; }

    // The copy to draw the picture from at `scale` shown pixels per picture pixel: the
    // picture itself from half its size up, below that the smallest halving that is still
    // at least as large as the shown size.
    const QImage& levelFor(double scale);

private:
    QImage picture_;
    std::vector<QImage> halvings_;
};

} // namespace skalora::ui
