#include "ImageView.h"

#include "FitRule.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace skalora::ui {

ImageView::ImageView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::NoFocus);
}

void ImageView::setPicture(QImage picture) {
    picture_ = std::move(picture);
    scalingSource_ = QImage();
    scaled_ = QPixmap();
    update();
    emit pictureChanged();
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

// A picture far bigger than any screen is first brought down to the largest screen once, so
// that every later resize of the window scales a few megapixels instead of the whole picture.
const QImage& ImageView::scalingSource() {
    if (scalingSource_.isNull()) {
        QSize largestScreen;
        for (const QScreen* screen : QGuiApplication::screens())
            largestScreen = largestScreen.expandedTo(
                (QSizeF(screen->size()) * screen->devicePixelRatio()).toSize());
        const bool farBigger =
            largestScreen.isValid() && (picture_.width() > 2 * largestScreen.width() ||
                                        picture_.height() > 2 * largestScreen.height());
        scalingSource_ = farBigger ? picture_.scaled(largestScreen, Qt::KeepAspectRatio,
                                                     Qt::SmoothTransformation)
                                   : picture_;
    }
    return scalingSource_;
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
        const QImage& source = scalingSource();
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
