// Halving a picture: each pixel of the half-size copy is the mean of a 2x2 block, weighted by
// alpha so that transparent pixels lend the block no colour. A last odd row or column is left
// out; a picture one pixel wide or high pairs that pixel with itself. Done here rather than by
// QImage::scaled, which first makes a premultiplied copy of the whole picture and takes seconds
// on a big one, and row by row so that a picture read from a file in rows never has to be held
// whole to be reduced.
#pragma once

#include <QImage>
#include <vector>

namespace skalora::ui {

// The side of the halving of a side.
inline int halvedSide(int side) {
    return side > 1 ? side / 2 : 1;
}

// One row of the halving from two RGBA rows `width` pixels wide (the same row twice for a
// picture one pixel high).
void halveRows(const uchar* top, const uchar* bottom, int width, uchar* out);

// The whole halving of a picture (any format; RGBA8888 out). Throws std::bad_alloc.
QImage halved(const QImage& larger);

// The halvings of a picture that arrives row by row, from the `firstKept`-th halving (0: the
// picture itself) down to one pixel, each kept whole; the larger ones only pass through, two
// rows at a time.
class StreamedHalvings {
public:
    StreamedHalvings(QSize picture, int firstKept);

    // Takes the next RGBA row of the picture.
    void addRow(const uchar* rgba);
    // The kept copies, largest first, once every row has been added.
    std::vector<QImage> finish();

private:
    struct Level {
        QSize size;
        std::vector<uchar> pendingTop; // a row waiting for the row below it
        bool hasPendingTop = false;
        int rowsDone = 0;
        QImage kept; // null for a level that only passes rows on
    };
    void addRow(std::size_t level, const uchar* rgba);
    void emitHalvedRow(std::size_t level, const uchar* top, const uchar* bottom);

    std::vector<Level> levels_;
    std::vector<std::vector<uchar>> halvedRows_;
};

} // namespace skalora::ui
