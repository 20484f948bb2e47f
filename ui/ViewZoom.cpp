/*
 * Keeps the zoom as a shown width in view pixels plus a centre in shares of the picture, so
 * pictures of different resolution can be drawn from the same state. Zooming and panning compute a
 * rectangle, let pictureRect limit it to the view, and store the centre that results through
 * centreOn. Picture and view sizes are not kept, so callers pass them each time.
 */
#include "ViewZoom.h"

#include "FitRule.h"

#include <algorithm>

namespace skalora::ui {
namespace {

// The left (or top) edge of a picture side of the given length whose point at share `centre`
// lies in the view's middle; a picture smaller than the view is centred, a larger one covers it.
double leadingEdge(double shown, int view, double centre) {
    if (shown <= view)
        return (view - shown) / 2.0;
    // Here shown exceeds view, so the lower bound is negative and the clamp's bounds are in order.
    // With view 300, shown 800 and centre 0.1, 150 - 80 = 70 would leave a gap and becomes 0.
    return std::clamp(view / 2.0 - centre * shown, view - shown, 0.0);
}

} // namespace

ViewZoom::ViewZoom(QObject* parent) : QObject(parent) {}

QRectF ViewZoom::pictureRect(QSize picture, QSize view) const {
    if (fitting_ || picture.isEmpty())
        return QRectF(fitPictureRect(picture, view));
    const double scaleNow = shownWidth_ / picture.width();
    const double width = shownWidth_;
    const double height = picture.height() * scaleNow;
    return {leadingEdge(width, view.width(), centre_.x()),
            leadingEdge(height, view.height(), centre_.y()), width, height};
}

double ViewZoom::scale(QSize picture, QSize view) const {
    if (picture.isEmpty())
        return 1.0;
    return pictureRect(picture, view).width() / picture.width();
}

void ViewZoom::centreOn(QRectF shown, QSize view) {
    // An empty rectangle would divide by zero below; the old centre stays.
    if (shown.isEmpty())
        return;
    centre_ = QPointF((view.width() / 2.0 - shown.left()) / shown.width(),
                      (view.height() / 2.0 - shown.top()) / shown.height());
}

void ViewZoom::fit() {
    if (fitting_)
        return;
    fitting_ = true;
    centre_ = QPointF(0.5, 0.5);
    emit changed();
}

void ViewZoom::showActualSize(QSize picture, QSize view) {
    if (picture.isEmpty())
        return;
    fitting_ = false;
    shownWidth_ = picture.width();
    // Needs fitting_ already cleared, or pictureRect would return the fitting rectangle.
    centreOn(pictureRect(picture, view), view);
    emit changed();
}

void ViewZoom::zoomAround(QSize picture, QSize view, QPointF anchor, double factor) {
    if (picture.isEmpty() || view.isEmpty())
        return;
    const QRectF before = pictureRect(picture, view);
    // An anchor at 100 over a picture from -100 with width 800 has share 0.25; at width 1600 the
    // new left edge is 100 - 400 = -300.
    const QPointF share((anchor.x() - before.left()) / before.width(),
                        (anchor.y() - before.top()) / before.height());
    const double fitScale = fitPictureRect(picture, view).width() / double(picture.width());
    const double wanted = std::min(before.width() / picture.width() * factor, largestScale);
    // The small margin absorbs rounding, so zooming out ends in real fitting.
    if (wanted <= fitScale * 1.0001) {
        fit();
        return;
    }
    fitting_ = false;
    shownWidth_ = picture.width() * wanted;
    const double height = picture.height() * wanted;
    // Placed so that the anchor's picture point stays put, then kept from leaving gaps.
    const QRectF anchored(anchor.x() - std::clamp(share.x(), 0.0, 1.0) * shownWidth_,
                          anchor.y() - std::clamp(share.y(), 0.0, 1.0) * height, shownWidth_,
                          height);
    centreOn(anchored, view);
    centreOn(pictureRect(picture, view), view);
    emit changed();
}

void ViewZoom::panBy(QSize picture, QSize view, QPointF delta) {
    if (fitting_ || picture.isEmpty())
        return;
    centreOn(pictureRect(picture, view).translated(delta), view);
    // Stores the limited position, so a drag past the edge builds up no hidden distance to undo.
    centreOn(pictureRect(picture, view), view);
    emit changed();
}

void ViewZoom::setComparing(bool comparing) {
    if (comparing_ == comparing)
        return;
    comparing_ = comparing;
    emit changed();
}

void ViewZoom::setSplit(double split) {
    split = std::clamp(split, 0.0, 1.0);
    if (split_ == split)
        return;
    split_ = split;
    emit changed();
}

} // namespace skalora::ui
