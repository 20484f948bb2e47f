// The view of each tab: the picture by the fitting rule until the user zooms ("Einpassen",
// "100 %", the mouse wheel or Ctrl+plus/minus around the pointer) and drags to pan. Smooth
// while reduced, single pixels as squares from 200 % up. A result's view also holds the source
// picture: with the comparison on, a split line the user drags shows the source (scaled to the
// result's size) on its left and the result on its right; holding the space bar shows the
// source in place. Zoom, position and comparison are shared with the views of the same source.
#pragma once

#include "ImageView.h"

#include <memory>

namespace skalora::ui {

class PictureLevels;
class PictureTiles;
class ViewZoom;

class ZoomableView : public ImageView {
    Q_OBJECT

public:
    explicit ZoomableView(QWidget* parent = nullptr);
    ~ZoomableView() override;

    // The zoom this view shares. A view whose picture is replaced starts a zoom of its own, so
    // the views of an earlier picture keep theirs.
    const std::shared_ptr<ViewZoom>& zoom();
    void shareZoom(std::shared_ptr<ViewZoom> zoom);
    // The source picture this view's result is compared with.
    void compareWith(std::shared_ptr<PictureLevels> source);
    bool canCompare() const { return source_ != nullptr; }

    // Zooms by keyboard steps (positive: in) around the pointer when it is over the view,
    // otherwise around the view's centre.
    void zoomBySteps(double steps);
    // Shown pixels per picture pixel.
    double scale();
    // Where the split line stands, in view coordinates; meaningful while comparing.
    int splitX();
    bool showsSourceInPlace() const { return sourceHeld_; }
    // Where the marker "Original" stands while the space bar shows the source in place; empty
    // otherwise.
    QRect sourceMarkerRect() const;
    // Whether the frame that shows the keyboard's focus is drawn: the view was reached by Tab
    // and still has the focus.
    bool showsKeyboardFocus() const { return keyboardFocus_; }

signals:
    // The zoom, position or comparison changed, or the zoom was replaced.
    void viewChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    enum class Drag { None, Pan, Split };

    void followPicture();
    void watchTiles();
    bool comparingNow();
    bool nearSplit(QPointF position);
    void drawPicture(QPaintEvent* event);
    void drawKeyboardFocus();
    void drawLevels(QPainter& painter, PictureLevels& levels, QRectF target, bool smooth);
    void drawTiles(QPainter& painter, PictureTiles& tiles, QRectF target, QRectF visible,
                   bool smooth);
    void drawSplit(QPainter& painter, int x);
    void drawSourceMarker(QPainter& painter);
    void updateCursor(QPointF position);

    std::shared_ptr<ViewZoom> zoom_;
    QMetaObject::Connection zoomConnection_;
    std::shared_ptr<PictureLevels> source_;
    // The picture whose zoom this view follows, to tell a replaced picture from the first.
    std::shared_ptr<PictureLevels> followed_;
    QMetaObject::Connection tilesConnection_;
    Drag drag_ = Drag::None;
    QPointF dragFrom_;
    bool sourceHeld_ = false;
    bool keyboardFocus_ = false;
};

} // namespace skalora::ui
