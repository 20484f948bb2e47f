#include "ZoomableView.h"

#include "PictureLevels.h"
#include "PictureTiles.h"
#include "ViewZoom.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace skalora::ui {
namespace {

// One wheel notch or key press zooms by a quarter.
constexpr double stepFactor = 1.25;
// From this scale up single pixels are drawn as squares.
constexpr double firstSharpScale = 2.0;
// How close to the split line a press grabs it.
constexpr int splitGrip = 6;
// The marker "Original" in the top left corner while the space bar is held.
constexpr int markerMargin = 8;
constexpr int markerPadding = 6;
// The frame that shows the keyboard's focus on the view.
constexpr int focusFrameWidth = 2;
QString sourceMarkerText() {
    return QStringLiteral("Original");
}

} // namespace

ZoomableView::ZoomableView(QWidget* parent) : ImageView(parent) {
    // Focus by click or Tab, so that the space bar reaches the view.
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    shareZoom(std::make_shared<ViewZoom>());
    connect(this, &ImageView::pictureChanged, this, [this] {
        followPicture();
        emit viewChanged();
    });
}

void ZoomableView::resizeEvent(QResizeEvent* event) {
    ImageView::resizeEvent(event);
    emit viewChanged(); // the fitting scale follows the size
}

ZoomableView::~ZoomableView() = default;

void ZoomableView::followPicture() {
    if (followed_ == levels())
        return;
    const bool replaced = followed_ && !followed_->isNull();
    followed_ = levels();
    watchTiles();
    if (replaced)
        shareZoom(std::make_shared<ViewZoom>());
}

// Tiles of a picture too large to hold arrive from their own thread; each is drawn as it comes.
void ZoomableView::watchTiles() {
    disconnect(tilesConnection_);
    if (const auto& tiles = followed_->tiles())
        tilesConnection_ = connect(tiles.get(), &PictureTiles::tileReady, this,
                                   qOverload<>(&QWidget::update), Qt::QueuedConnection);
}

const std::shared_ptr<ViewZoom>& ZoomableView::zoom() {
    followPicture();
    return zoom_;
}

void ZoomableView::shareZoom(std::shared_ptr<ViewZoom> zoom) {
    disconnect(zoomConnection_);
    zoom_ = std::move(zoom);
    zoomConnection_ = connect(zoom_.get(), &ViewZoom::changed, this, [this] {
        update();
        emit viewChanged();
    });
    update();
    emit viewChanged();
}

void ZoomableView::compareWith(std::shared_ptr<PictureLevels> source) {
    source_ = std::move(source);
    update();
}

double ZoomableView::scale() {
    return zoom()->scale(pictureSize(), size());
}

int ZoomableView::splitX() {
    return static_cast<int>(std::lround(zoom()->split() * width()));
}

bool ZoomableView::comparingNow() {
    return source_ && zoom()->comparing() && hasPicture();
}

bool ZoomableView::nearSplit(QPointF position) {
    return comparingNow() && std::abs(position.x() - splitX()) <= splitGrip;
}

void ZoomableView::zoomBySteps(double steps) {
    const QPoint pointer = mapFromGlobal(QCursor::pos());
    const QPointF anchor = rect().contains(pointer) ? QPointF(pointer) : QRectF(rect()).center();
    zoom()->zoomAround(pictureSize(), size(), anchor, std::pow(stepFactor, steps));
}

void ZoomableView::paintEvent(QPaintEvent* event) {
    drawPicture(event);
    drawKeyboardFocus();
}

void ZoomableView::drawPicture(QPaintEvent* event) {
    followPicture();
    const bool sourceInPlace = sourceHeld_ && source_;
    const bool comparing = comparingNow() && !sourceInPlace;
    if (!hasPicture() || (zoom_->fitting() && !comparing && !sourceInPlace)) {
        // The fitting rule's look, from the view's cached scaled copy.
        ImageView::paintEvent(event);
        return;
    }
    QPainter painter(this);
    QRectF target = zoom_->pictureRect(pictureSize(), size());
    const double scale = target.width() / pictureSize().width();
    // At 100 % each picture pixel lands on one view pixel, unblended.
    if (std::abs(scale - 1.0) < 1e-9)
        target.moveTopLeft(target.topLeft().toPoint());
    const bool smooth = scale < firstSharpScale;
    if (sourceInPlace) {
        drawLevels(painter, *source_, target, smooth);
        drawSourceMarker(painter);
        return;
    }
    if (!comparing) {
        drawLevels(painter, *levels(), target, smooth);
        return;
    }
    const int split = splitX();
    painter.save();
    painter.setClipRect(QRect(0, 0, split, height()));
    drawLevels(painter, *source_, target, smooth);
    painter.setClipRect(QRect(split, 0, width() - split, height()));
    drawLevels(painter, *levels(), target, smooth);
    painter.restore();
    drawSplit(painter, split);
}

// Draws only the part of the picture that lies in the view, from the level that suits the
// scale, so a strongly enlarged or reduced big picture costs no more than the view's pixels.
void ZoomableView::drawLevels(QPainter& painter, PictureLevels& levels, QRectF target,
                              bool smooth) {
    if (levels.isNull() || target.isEmpty())
        return;
    const double scale = target.width() / levels.size().width();
    const QImage& level = levels.levelFor(scale);
    const QRectF visible = target.intersected(QRectF(rect()));
    if (visible.isEmpty())
        return;
    const double perShownX = level.width() / target.width();
    const double perShownY = level.height() / target.height();
    const QRectF wanted((visible.left() - target.left()) * perShownX,
                        (visible.top() - target.top()) * perShownY, visible.width() * perShownX,
                        visible.height() * perShownY);
    // Whole level pixels, so that enlarged pixels keep their places while panning.
    const QRect source = wanted.toAlignedRect().intersected(level.rect());
    const QRectF drawn(target.left() + source.left() / perShownX,
                       target.top() + source.top() / perShownY, source.width() / perShownX,
                       source.height() / perShownY);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    painter.drawImage(drawn, level, QRectF(source));
    // A picture held only in reduced copies gets its own pixels over the enlarged copy.
    if (levels.tiles() && scale > levels.scaleOf(level))
        drawTiles(painter, *levels.tiles(), target, visible, smooth);
}

// Draws the tiles of the visible part that have been decoded and asks for the others, nearest
// to the view's centre first. Where the view shows more pixels than the tiles may hold, the
// enlarged reduced copy stays alone.
void ZoomableView::drawTiles(QPainter& painter, PictureTiles& tiles, QRectF target, QRectF visible,
                             bool smooth) {
    const double scale = target.width() / tiles.size().width();
    const QRectF shownPart((visible.left() - target.left()) / scale,
                           (visible.top() - target.top()) / scale, visible.width() / scale,
                           visible.height() / scale);
    const QRect area = shownPart.toAlignedRect().intersected(QRect(QPoint(), tiles.size()));
    if (area.isEmpty() || 4.0 * area.width() * area.height() > tiles.budgetBytes() / 2.0)
        return;
    // Whole tiles: QPoint's own division would round.
    const QPoint first(area.left() / PictureTiles::tileSide, area.top() / PictureTiles::tileSide);
    const QPoint last(area.right() / PictureTiles::tileSide,
                      area.bottom() / PictureTiles::tileSide);
    std::vector<QPoint> missing;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    for (int row = first.y(); row <= last.y(); ++row) {
        for (int column = first.x(); column <= last.x(); ++column) {
            const QImage tile = tiles.tile({column, row});
            if (tile.isNull()) {
                missing.emplace_back(column, row);
                continue;
            }
            const QRect covered = tiles.tileRect({column, row});
            painter.drawImage(QRectF(target.left() + covered.left() * scale,
                                     target.top() + covered.top() * scale, covered.width() * scale,
                                     covered.height() * scale),
                              tile);
        }
    }
    const QPointF centre = QRectF(area).center() / PictureTiles::tileSide;
    std::sort(missing.begin(), missing.end(), [centre](QPoint a, QPoint b) {
        return QLineF(centre, QPointF(a) + QPointF(0.5, 0.5)).length() <
               QLineF(centre, QPointF(b) + QPointF(0.5, 0.5)).length();
    });
    tiles.request(std::move(missing));
}

void ZoomableView::drawSplit(QPainter& painter, int x) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(0, 0, 0, 110), 3));
    painter.drawLine(x, 0, x, height());
    painter.setPen(QPen(Qt::white, 1));
    painter.drawLine(x, 0, x, height());
    // A grip in the middle, and which side shows what.
    const QPointF middle(x, height() / 2.0);
    painter.setBrush(QColor(255, 255, 255, 230));
    painter.setPen(QPen(QColor(0, 0, 0, 140), 1));
    painter.drawEllipse(middle, 9, 9);
    painter.setPen(QPen(QColor(60, 60, 60), 1.5));
    painter.drawLine(middle + QPointF(-4, -3), middle + QPointF(-6, 0));
    painter.drawLine(middle + QPointF(-6, 0), middle + QPointF(-4, 3));
    painter.drawLine(middle + QPointF(4, -3), middle + QPointF(6, 0));
    painter.drawLine(middle + QPointF(6, 0), middle + QPointF(4, 3));

    const QFontMetrics metrics(font());
    const auto caption = [&](const QString& text, bool leftOfLine) {
        const int textWidth = metrics.horizontalAdvance(text) + 12;
        const QRectF box(leftOfLine ? x - 8 - textWidth : x + 8, 8, textWidth,
                         metrics.height() + 6);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 150));
        painter.drawRoundedRect(box, 4, 4);
        painter.setPen(Qt::white);
        painter.drawText(box, Qt::AlignCenter, text);
    };
    caption(QStringLiteral("Original"), true);
    caption(QStringLiteral("Ergebnis"), false);
}

void ZoomableView::wheelEvent(QWheelEvent* event) {
    if (!hasPicture() || event->angleDelta().y() == 0) {
        event->ignore();
        return;
    }
    zoom()->zoomAround(pictureSize(), size(), event->position(),
                       std::pow(stepFactor, event->angleDelta().y() / 120.0));
    event->accept();
}

void ZoomableView::mousePressEvent(QMouseEvent* event) {
    if (keyboardFocus_) {
        keyboardFocus_ = false;
        update();
    }
    if (event->button() != Qt::LeftButton || !hasPicture()) {
        ImageView::mousePressEvent(event);
        return;
    }
    drag_ = nearSplit(event->position()) ? Drag::Split : zoom()->fitting() ? Drag::None : Drag::Pan;
    dragFrom_ = event->position();
    updateCursor(event->position());
    event->accept();
}

void ZoomableView::mouseMoveEvent(QMouseEvent* event) {
    if (drag_ == Drag::Split && width() > 0) {
        zoom()->setSplit(event->position().x() / width());
    } else if (drag_ == Drag::Pan) {
        zoom()->panBy(pictureSize(), size(), event->position() - dragFrom_);
        dragFrom_ = event->position();
    }
    updateCursor(event->position());
    event->accept();
}

void ZoomableView::mouseReleaseEvent(QMouseEvent* event) {
    drag_ = Drag::None;
    updateCursor(event->position());
    event->accept();
}

void ZoomableView::updateCursor(QPointF position) {
    if (drag_ == Drag::Split || (drag_ == Drag::None && nearSplit(position)))
        setCursor(Qt::SplitHCursor);
    else if (drag_ == Drag::Pan)
        setCursor(Qt::ClosedHandCursor);
    else if (hasPicture() && !zoom()->fitting())
        setCursor(Qt::OpenHandCursor);
    else
        unsetCursor();
}

QRect ZoomableView::sourceMarkerRect() const {
    if (!sourceHeld_ || !source_ || !hasPicture())
        return {};
    const QFontMetrics metrics(font());
    const QSize text(metrics.horizontalAdvance(sourceMarkerText()), metrics.height());
    return QRect(QPoint(markerMargin, markerMargin),
                 text + QSize(2 * markerPadding, markerPadding));
}

// Says which picture is shown while the space bar is held: both look alike at a glance.
void ZoomableView::drawSourceMarker(QPainter& painter) {
    const QRect marker = sourceMarkerRect();
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 160));
    painter.drawRoundedRect(marker, 3, 3);
    painter.setPen(Qt::white);
    painter.drawText(marker, Qt::AlignCenter, sourceMarkerText());
    painter.restore();
}

void ZoomableView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && source_ && event->modifiers() == Qt::NoModifier) {
        if (!event->isAutoRepeat() && !sourceHeld_) {
            sourceHeld_ = true;
            update();
        }
        event->accept();
        return;
    }
    ImageView::keyPressEvent(event);
}

void ZoomableView::keyReleaseEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && source_) {
        if (!event->isAutoRepeat() && sourceHeld_) {
            sourceHeld_ = false;
            update();
        }
        event->accept();
        return;
    }
    ImageView::keyReleaseEvent(event);
}

// The view is a stop of the Tab key (for the space bar and the zoom keys) but draws no focus of
// its own: without a frame a keyboard user would not see where the focus went. A click gives
// it the focus too; the frame is left out then, the pointer shows the place already.
void ZoomableView::drawKeyboardFocus() {
    if (!keyboardFocus_)
        return;
    QPainter painter(this);
    QPen pen(palette().color(QPalette::Highlight), focusFrameWidth);
    pen.setJoinStyle(Qt::MiterJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const qreal inset = focusFrameWidth / 2.0;
    painter.drawRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset));
}

void ZoomableView::focusInEvent(QFocusEvent* event) {
    const Qt::FocusReason reason = event->reason();
    keyboardFocus_ = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason;
    update();
    ImageView::focusInEvent(event);
}

void ZoomableView::focusOutEvent(QFocusEvent* event) {
    // The release of a key held while focus leaves never arrives here.
    sourceHeld_ = false;
    keyboardFocus_ = false;
    update();
    ImageView::focusOutEvent(event);
}

} // namespace skalora::ui
