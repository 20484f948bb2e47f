// libemf2svg writes a clip path in the coordinates of the world transform in effect when the
// file selected it, inside that transform's group, but a drawing that uses it may sit in the
// group of a later transform: the SVG renderer then reads the clip in the later transform's
// coordinates, and the clip lands elsewhere (often off the drawing, leaving the page blank).
// A Windows device keeps a selected clip where it was selected. Each such use gets a copy of
// the clip path carrying the transform from the using group's coordinates back to the
// defining group's.
#pragma once

#include <string>

namespace skalora::imageio::detail {

// `drawing` is libemf2svg's output without a namespace prefix; what it does not recognise is
// left as it is.
std::string clipPathsKeptWhereSelected(const std::string& drawing);

} // namespace skalora::imageio::detail
