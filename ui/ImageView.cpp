#include "ImageView.h"

#include "FitRule.h"
#include "PictureLevels.h"

#include <QPainter>

namespace skalora::ui {

ImageView::ImageView(QWidget* parent)
    : QWidget(parent), levels_(std::make_shared<PictureLevels>()) {
    setFocusPolicy(Qt::NoFocus);
}

void ImageView::setPicture(QImage picture) {
    setLevels(std::make_shared<PictureLevels>(std::move(picture)));
}

void ImageView::setLevels(std::shared_ptr<PictureLevels> levels) {
    levels_ = levels ? std::move(levels) : std::make_shared<PictureLevels>();
    scaled_ = QPixmap();
    update();
    emit pictureChanged();
}

const QImage& ImageView::picture() const {
    return levels_->picture();
}

QSize ImageView::pictureSize() const {
    return levels_->size();
}

void ImageView::setPlaceholderText(const QString& text) {
    placeholder_ = text;
    update();
}

QRect ImageView::pictureRect() const {
    return fitPictureRect(pictureSize(), size());
}

void ImageView::resizeEvent(QResizeEvent* event) {
    scaled_ = QPixmap();
    QWidget::resizeEvent(event);
}

void ImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (!hasPicture()) {
        if (!placeholder_.isEmpty())
            painter.drawText(rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap,
                             placeholder_);
        return;
    }
    const QRect target = pictureRect();
    if (target.isEmpty())
        return;
    // Scaling a big picture on every paint would make the window sluggish, so the scaled
    // copy is kept until the view's size or the picture changes. It is made from the reduced
    // copy nearest above the shown size, so even the first paint of a big picture scales only
    // a few megapixels.
    const qreal ratio = devicePixelRatioF();
    const QSize devicePixels = (QSizeF(target.size()) * ratio).toSize();
    if (scaled_.isNull() || scaled_.size() != devicePixels) {
        const QImage& source =
            levels_->levelFor(double(devicePixels.width()) / pictureSize().width());
        const QImage scaled =
            devicePixels == source.size()
                ? source
                : source.scaled(devicePixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaled_ = QPixmap::fromImage(scaled);
        scaled_.setDevicePixelRatio(ratio);
    }
    painter.drawPixmap(target.topLeft(), scaled_);
}

} // namespace skalora::ui
