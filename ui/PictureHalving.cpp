/*
 * Reduces RGBA pictures by halves, either a whole image at once or as a cascade fed row by row;
 * halveRows does the arithmetic for both. In the cascade, two rows arriving at one level make one
 * row of the next, so a single addRow call can run down through several levels. All rows must be
 * added before finish(), which completes the levels one row high and moves the kept images out.
 */
#include "PictureHalving.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace skalora::ui {

void halveRows(const uchar* top, const uchar* bottom, int width, uchar* out) {
    const int halfWidth = halvedSide(width);
    // A picture one pixel wide pairs that pixel with itself.
    const int nextColumn = width > 1 ? 4 : 0;
    // Each round uses two columns: a width of 5 gives two output pixels from columns 0 to 3, and
    // column 4 is not read. `out` needs room for halvedSide(width) * 4 bytes.
    for (int x = 0; x < halfWidth; ++x, out += 4, top += 8, bottom += 8) {
        const uchar* block[4] = {top, top + nextColumn, bottom, bottom + nextColumn};
        const unsigned alpha = block[0][3] + block[1][3] + block[2][3] + block[3][3];
        // With equal alphas the weights cancel out, so a plain mean does; adding 2 rounds it: 10,
        // 11, 11, 11 give (43 + 2) / 4 = 11.
        if (alpha == 4 * 255) { // opaque, the common case
            for (int c = 0; c < 3; ++c)
                out[c] = uchar((block[0][c] + block[1][c] + block[2][c] + block[3][c] + 2) / 4);
        } else {
            for (int c = 0; c < 3; ++c) {
                unsigned weighted = 0;
                for (const uchar* pixel : block)
                    weighted += unsigned(pixel[c]) * pixel[3];
                // One opaque pixel of value 200 among three transparent ones gives (51000 + 127) /
                // 255 = 200, so the colour survives, while alpha drops to 64. A fully transparent
                // block would divide by zero and becomes black instead.
                out[c] = alpha == 0 ? 0 : uchar((weighted + alpha / 2) / alpha);
            }
        }
        out[3] = uchar((alpha + 2) / 4);
    }
}

QImage halved(const QImage& larger) {
    const QImage source = larger.format() == QImage::Format_RGBA8888
                              ? larger
                              : larger.convertToFormat(QImage::Format_RGBA8888);
    QImage half(halvedSide(source.width()), halvedSide(source.height()), QImage::Format_RGBA8888);
    if (half.isNull())
        throw std::bad_alloc();
    for (int y = 0; y < half.height(); ++y)
        halveRows(source.constScanLine(2 * y),
                  source.constScanLine(std::min(2 * y + 1, source.height() - 1)), source.width(),
                  half.scanLine(y));
    return half;
}

// A 5x3 picture gets the levels 5x3, 2x1 and 1x1. halvedRows_[i] takes what level i produces, so
// the last level needs neither that nor a pending row.
StreamedHalvings::StreamedHalvings(QSize picture, int firstKept) {
    QSize size = picture;
    for (int level = 0;; ++level) {
        Level& added = levels_.emplace_back();
        added.size = size;
        if (level >= firstKept) {
            added.kept = QImage(size, QImage::Format_RGBA8888);
            if (added.kept.isNull())
                throw std::bad_alloc();
        }
        if (size == QSize(1, 1))
            break;
        added.pendingTop.resize(std::size_t(size.width()) * 4);
        halvedRows_.emplace_back(std::size_t(halvedSide(size.width())) * 4);
        size = QSize(halvedSide(size.width()), halvedSide(size.height()));
    }
}

void StreamedHalvings::addRow(const uchar* rgba) {
    addRow(0, rgba);
}

void StreamedHalvings::addRow(std::size_t index, const uchar* rgba) {
    Level& level = levels_[index];
    // Surplus rows are ignored, which keeps scanLine within the image.
    if (level.rowsDone >= level.size.height())
        return;
    if (!level.kept.isNull())
        std::memcpy(level.kept.scanLine(level.rowsDone), rgba, std::size_t(level.size.width()) * 4);
    ++level.rowsDone;
    if (index + 1 == levels_.size())
        return;
    // The first row of a pair is copied because the caller's buffer, or the halved row of the
    // level above, may be overwritten before the second arrives.
    if (!level.hasPendingTop) {
        std::memcpy(level.pendingTop.data(), rgba, level.pendingTop.size());
        level.hasPendingTop = true;
        return;
    }
    level.hasPendingTop = false;
    emitHalvedRow(index, level.pendingTop.data(), rgba);
}

// Each level writes to its own buffer, so the recursion through addRow never overwrites a row that
// is still being read.
void StreamedHalvings::emitHalvedRow(std::size_t index, const uchar* top, const uchar* bottom) {
    std::vector<uchar>& out = halvedRows_[index];
    halveRows(top, bottom, levels_[index].size.width(), out.data());
    addRow(index + 1, out.data());
}

std::vector<QImage> StreamedHalvings::finish() {
    // A level one row high has its row left waiting; it pairs with itself.
    for (std::size_t index = 0; index + 1 < levels_.size(); ++index) {
        Level& level = levels_[index];
        // Goes from large to small, as a row emitted here may be left waiting one level down. With
        // a height of 3 the third row also waits, but the next level is already full, so it is
        // dropped.
        if (level.hasPendingTop && levels_[index + 1].rowsDone < levels_[index + 1].size.height()) {
            level.hasPendingTop = false;
            emitHalvedRow(index, level.pendingTop.data(), level.pendingTop.data());
        }
    }
    std::vector<QImage> kept;
    for (Level& level : levels_) {
        if (!level.kept.isNull())
            kept.push_back(std::move(level.kept));
    }
    return kept;
}

} // namespace skalora::ui
