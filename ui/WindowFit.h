// How small the window may be made: its designed size where the screen has the room, otherwise
// the screen's available area (scaled desktops make the designed size far taller than a laptop's
// screen), but never below the smallest size at which its controls still lie side by side
// without covering one another.
#pragma once

#include <QSize>

namespace skalora::ui {

QSize fittedMinimumSize(QSize designed, QSize room, QSize smallest);

} // namespace skalora::ui
