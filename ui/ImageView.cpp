#include "ImageView.h"

#include "FitRule.h"

#include <QPainter>

namespace skalora::ui {

ImageView::ImageView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void ImageView::setPicture(QImage picture) {
    picture_ = std::move(picture);
    scaled_ = QPixmap();
    update();
}

void ImageView::setPlaceholderText(const QString& text) {
    placeholder_ = text;
    update();
}

QRect ImageView::pictureRect() const {
    return fitPictureRect(picture_.size(), size());
}

void ImageView::resizeEvent(QResizeEvent* event) {
    scaled_ = QPixmap();
    QWidget::resizeEvent(event);
}

void ImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (picture_.isNull()) {
        if (!placeholder_.isEmpty())
            painter.drawText(rect(), Qt::AlignCenter, placeholder_);
        return;
    }
    const QRect target = pictureRect();
    if (target.isEmpty())
        return;
    // Scaling a big picture on every paint would make the window sluggish, so the scaled
    // copy is kept until the view's size or the picture changes.
    const qreal ratio = devicePixelRatioF();
    const QSize devicePixels = (QSizeF(target.size()) * ratio).toSize();
    if (scaled_.isNull() || scaled_.size() != devicePixels) {
        const QImage scaled =
            devicePixels == picture_.size()
                ? picture_
                : picture_.scaled(devicePixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        scaled_ = QPixmap::fromImage(scaled);
        scaled_.setDevicePixelRatio(ratio);
    }
    painter.drawPixmap(target.topLeft(), scaled_);
}

} // namespace skalora::ui
