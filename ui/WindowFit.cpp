/*
 * Caps the designed size at the room, unless the room is empty.
 */
#include "WindowFit.h"

namespace skalora::ui {

QSize fittedMinimumSize(QSize designed, QSize room, QSize smallest) {
    if (room.isEmpty())
        return designed;
    return designed.boundedTo(room).expandedTo(smallest.boundedTo(designed));
}

} // namespace skalora::ui
