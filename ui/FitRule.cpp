/*
 * Works out where a picture is drawn: one that fits keeps its size, a larger one is shrunk along
 * its longer side first, and the result is centred with halves cut off.
 */
#include "FitRule.h"

#include <cmath>

namespace skalora::ui {
namespace {

int truncated(long double value) {
    return static_cast<int>(std::trunc(value));
}

QSize shrunkToFit(QSize picture, QSize view) {
    // The ratio is kept as a double; the quotients and products taken from it are computed in
    // extended precision.
    const double ratio = static_cast<double>(picture.width()) / picture.height();
    const long double aspect = ratio;
    int width = 0;
    int height = 0;
    if (picture.width() > picture.height()) {
        width = view.width();
        height = truncated(view.width() / aspect);
        // The other side decides when the first try is too high: 300x200 in a 100x50 view gives
        // 100x66, then 75x50, placed at left 12.
        if (height > view.height()) {
            height = view.height();
            width = truncated(view.height() * aspect);
        }
    } else {
        height = view.height();
        width = truncated(view.height() * aspect);
        if (width > view.width()) {
            width = view.width();
            height = truncated(view.width() / aspect);
        }
    }
    return {width, height};
}

} // namespace

QRect fitPictureRect(QSize picture, QSize view) {
    // Also keeps the ratio in shrunkToFit from dividing by zero.
    if (picture.width() <= 0 || picture.height() <= 0)
        return {};
    const bool fits = picture.width() <= view.width() && picture.height() <= view.height();
    const QSize shown = fits ? picture : shrunkToFit(picture, view);
    const int left = (view.width() - shown.width()) / 2;
    const int top = (view.height() - shown.height()) / 2;
    return {QPoint(left, top), shown};
}

} // namespace skalora::ui
