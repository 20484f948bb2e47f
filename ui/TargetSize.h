// The window's size fields use the target size rules that the command line shares; they live
// in the job module, which needs no window.
#pragma once

#include "job/TargetSize.h"

namespace skalora::ui {

using job::aspectRatio;
using job::heightTextForWidth;
using job::roundHalfEven;
using job::textToInteger;
using job::widthTextForHeight;

} // namespace skalora::ui
