// Where an image view draws its picture: at its own size when it fits, otherwise shrunk with
// its aspect ratio kept; never enlarged; centred in the view.
#pragma once

#include <QRect>
#include <QSize>

namespace skalora::ui {

QRect fitPictureRect(QSize picture, QSize view);

} // namespace skalora::ui
