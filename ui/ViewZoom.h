// The zoom and position that the views of one source picture share: the tab "Original" and the
// tabs of its results show the same spot at the same size, so switching tabs compares them.
// Also the before/after comparison's state, so each result tab of the picture compares alike.
#pragma once

#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QSize>

namespace skalora::ui {

class ViewZoom : public QObject {
    Q_OBJECT

public:
    static constexpr double largestScale = 32.0;

    explicit ViewZoom(QObject* parent = nullptr);

    // "Einpassen": each view shows its whole picture by the fitting rule (the default).
    bool fitting() const { return fitting_; }

    // Where a view of the given size draws a picture of the given size. While fitting this is
    // the fitting rule's rectangle; otherwise the shared shown width scaled to the picture's
    // aspect, around the shared centre, never leaving a gap that a larger picture could fill.
    QRectF pictureRect(QSize picture, QSize view) const;
    // Shown pixels per picture pixel.
    double scale(QSize picture, QSize view) const;

    void fit();
    // "100 %": one view pixel per picture pixel of the given picture, around the same centre.
    void showActualSize(QSize picture, QSize view);
    // Multiplies the scale, keeping the picture point under the anchor where it is. Never
    // smaller than the fitting rule shows (reaching it means fitting again), never larger
    // than largestScale.
    void zoomAround(QSize picture, QSize view, QPointF anchor, double factor);
    void panBy(QSize picture, QSize view, QPointF delta);

    // The before/after comparison of result tabs and where its split line stands, as a share
    // of the view's width.
    bool comparing() const { return comparing_; }
    void setComparing(bool comparing);
    double split() const { return split_; }
    void setSplit(double split);

signals:
    void changed();

private:
    void centreOn(QRectF shown, QSize view);

    bool fitting_ = true;
    double shownWidth_ = 0.0;
    // The picture point in the view's centre, as shares of the picture's width and height.
    QPointF centre_{0.5, 0.5};
    bool comparing_ = false;
    double split_ = 0.5;
};

} // namespace skalora::ui
