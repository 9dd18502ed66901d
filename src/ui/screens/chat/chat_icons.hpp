#pragma once
// The chat screen's line icons: inline SVG on a 24 x 24 view box, no fill, round caps and
// joins, stroked in one colour that the element tints.
#include <string_view>

#include "ui/theme/icons.hpp"

namespace tarnvik::ui::chat::icons {

TARNVIK_LINE_ICON(
    kBrain, "1.8",
    "<path d=\"M12 5a3 3 0 0 0-5.5-1.5A3 3 0 0 0 4 8a3 3 0 0 0 0 5 3 3 0 0 0 3 "
    "4.5A3 3 0 0 0 12 19zM12 5a3 3 0 0 1 5.5-1.5A3 3 0 0 1 20 8a3 3 0 0 1 0 5 3 3 0 0 "
    "1-3 4.5A3 3 0 0 1 12 19zM12 5v14\"/>")
TARNVIK_LINE_ICON(kPlus, "2", "<path d=\"M12 5v14M5 12h14\"/>")
TARNVIK_LINE_ICON(kPaperPlane, "1.8", "<path d=\"M21 3L10 14M21 3l-7 18-4-7-7-4z\"/>")
TARNVIK_LINE_ICON(kDatabase, "1.8",
                  "<ellipse cx=\"12\" cy=\"6\" rx=\"7\" ry=\"3\"/><path d=\"M5 6v12c0 1.7 3.1 3 7 "
                  "3s7-1.3 7-3V6M5 12c0 1.7 3.1 3 7 3s7-1.3 7-3\"/>")
using theme::icons::kCode;  // the frame's code icon
TARNVIK_LINE_ICON(
    kCopy, "1.8",
    "<rect x=\"9\" y=\"9\" width=\"12\" height=\"12\" rx=\"2\"/><path d=\"M5 15H4a1 1 "
    "0 0 1-1-1V4a1 1 0 0 1 1-1h10a1 1 0 0 1 1 1v1\"/>")

}  // namespace tarnvik::ui::chat::icons
