/*
 * Assembles each icon as a complete SVG text at compile time, by joining adjacent string literals
 * into one constexpr string_view. The macro supplies the outer element with its shared attributes,
 * and each use adds a constant name, a stroke width and the inner shapes. Pixel size and colour
 * are not fixed here: icon() in look.cpp takes such a text and sets both on the widget. The views
 * point at string literals, so they stay valid for the whole run and can be passed around freely.
 */
#pragma once
// The line icons of the frame: inline SVG on a 24 x 24 view box, no fill, round caps and
// joins, stroked in one colour that the element's style tints. `TARNVIK_LINE_ICON` makes one
// such icon; the screens declare their own icons with it.
#include <string_view>

// Both width and body must be string literals, since they are joined by standing next to each
// other; a bare number or a variable would not compile. The body is inserted as it is, so its
// quotes need escaping and its elements must be closed. The width counts in view box units and
// scales with the icon: 1.6 drawn at 15 px is 1.6 * 15 / 24, or 1 px. The definition ends with its
// own semicolon, so the uses below carry none.
#define TARNVIK_LINE_ICON(name, width, body)                                                  \
    inline constexpr std::string_view name =                                                  \
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "      \
        "stroke=\"#000\" "                                                                    \
        "stroke-linecap=\"round\" stroke-linejoin=\"round\" stroke-width=\"" width "\">" body \
        "</svg>";

namespace tarnvik::ui::theme::icons {

// Coordinates run from 0 to 24 on both axes. Here "M4 6h16" draws a bar from (4, 6) to (20, 6),
// and the round caps of the 2-unit stroke extend it to 3 and 21. A body split over several
// literals is joined without a separator, so a space at the break matters: in kCollapse, losing
// the one after "l-3" would turn "-3 3" into "-33".
TARNVIK_LINE_ICON(kMenu, "2", "<path d=\"M4 6h16M4 12h16M4 18h16\"/>")
TARNVIK_LINE_ICON(
    kCollapse, "1.8",
    "<rect x=\"3\" y=\"4\" width=\"18\" height=\"16\" rx=\"2\"/><path d=\"M9 4v16M16 9l-3 "
    "3 3 3\"/>")
TARNVIK_LINE_ICON(kMonogram, "2.2", "<path d=\"M6 6h12M12 6v13\"/>")
TARNVIK_LINE_ICON(
    kChip, "1.8",
    "<rect x=\"7\" y=\"7\" width=\"10\" height=\"10\" rx=\"1.5\"/><path d=\"M10 3v4M14 "
    "3v4M10 17v4M14 17v4"
    "M3 10h4M3 14h4M17 10h4M17 14h4\"/>")
TARNVIK_LINE_ICON(kPulse, "1.8", "<path d=\"M3 12h4l2-5 4 10 2-5h6\"/>")
TARNVIK_LINE_ICON(
    kBrain, "1.8",
    "<path d=\"M12 5a3 3 0 0 0-5.5-1.5A3 3 0 0 0 4 8a3 3 0 0 0 0 5 3 3 0 0 0 3 4.5A3 3 0 0 0 12 19z"
    "M12 5a3 3 0 0 1 5.5-1.5A3 3 0 0 1 20 8a3 3 0 0 1 0 5 3 3 0 0 1-3 4.5A3 3 0 0 1 12 19zM12 "
    "5v14\"/>")
TARNVIK_LINE_ICON(kPeople, "1.6",
                  "<circle cx=\"9\" cy=\"8\" r=\"3\"/><path d=\"M3 20a6 6 0 0 1 12 0\"/><circle "
                  "cx=\"17\" cy=\"9\" r=\"2.5\"/>"
                  "<path d=\"M16 14.2a5 5 0 0 1 5.5 5.8\"/>")
TARNVIK_LINE_ICON(kHub, "1.8",
                  "<circle cx=\"12\" cy=\"12\" r=\"3\"/><circle cx=\"5\" cy=\"5\" r=\"2\"/><circle "
                  "cx=\"19\" cy=\"5\" r=\"2\"/>"
                  "<circle cx=\"5\" cy=\"19\" r=\"2\"/><circle cx=\"19\" cy=\"19\" r=\"2\"/>"
                  "<path d=\"M7 7l3 3M17 7l-3 3M7 17l3-3M17 17l-3-3\"/>")
TARNVIK_LINE_ICON(
    kPalette, "1.8",
    "<path d=\"M12 3a9 9 0 1 0 0 18c1.4 0 2-1 2-2 0-1.5-1.2-1.8-1.2-3 0-1 .8-2 2-2H17a4 4 0 0 0 4-4"
    "c0-4-4-7-9-7z\"/><circle cx=\"7.5\" cy=\"11\" r=\"1\"/><circle cx=\"10\" cy=\"7\" r=\"1\"/>"
    "<circle cx=\"15\" cy=\"7.5\" r=\"1\"/>")
TARNVIK_LINE_ICON(
    kGrid, "1.6",
    "<rect x=\"4\" y=\"4\" width=\"7\" height=\"7\" rx=\"1\"/><rect x=\"13\" y=\"4\" "
    "width=\"7\" height=\"7\" rx=\"1\"/>"
    "<rect x=\"4\" y=\"13\" width=\"7\" height=\"7\" rx=\"1\"/><rect x=\"13\" y=\"13\" "
    "width=\"7\" height=\"7\" rx=\"1\"/>")
TARNVIK_LINE_ICON(
    kDatabase, "1.8",
    "<ellipse cx=\"12\" cy=\"6\" rx=\"7\" ry=\"3\"/><path d=\"M5 6v12c0 1.7 3.1 3 7 3s7-1.3 7-3V6"
    "M5 12c0 1.7 3.1 3 7 3s7-1.3 7-3\"/>")
TARNVIK_LINE_ICON(
    kInfinity, "1.8",
    "<path d=\"M8 8c-2.2 0-4 1.8-4 4s1.8 4 4 4c4 0 4-8 8-8 2.2 0 4 1.8 4 4s-1.8 4-4 4c-4 "
    "0-4-8-8-8z\"/>")
TARNVIK_LINE_ICON(
    kHistory, "1.6",
    "<path d=\"M4 12a8 8 0 1 0 2.4-5.7L4 8.5\"/><path d=\"M4 4v4.5h4.5M12 8v4l3 2\"/>")
TARNVIK_LINE_ICON(
    kShield, "1.6",
    "<path d=\"M12 3l7 3v5c0 5-3 8.5-7 10-4-1.5-7-5-7-10V6z\"/><path d=\"M9 12l2 2 4-4\"/>")
TARNVIK_LINE_ICON(
    kCurrency, "1.6",
    "<circle cx=\"12\" cy=\"12\" r=\"9\"/><path d=\"M15 9.5c-.5-1-1.6-1.5-3-1.5-1.7 0-3 "
    ".9-3 2s1.3 1.7 3 2"
    " 3 .9 3 2-1.3 2-3 2c-1.4 0-2.5-.5-3-1.5M12 6.5v11\"/>")
TARNVIK_LINE_ICON(
    kGear, "1.6",
    "<circle cx=\"12\" cy=\"12\" r=\"3\"/><path d=\"M12 2.5l1.6 2.6 3-.7.7 3 2.6 1.6-1.6 2.6 "
    "1.6 2.6-2.6 1.6-.7 3-3-.7L12 21.5l-1.6-2.6-3 .7-.7-3-2.6-1.6L5.7 12 4.1 9.4l2.6-1.6.7-3 3 "
    ".7z\"/>")
TARNVIK_LINE_ICON(
    kSun, "2",
    "<circle cx=\"12\" cy=\"12\" r=\"4\"/><path d=\"M12 2v2M12 20v2M2 12h2M20 12h2M5 5l1.5 1.5"
    "M17.5 17.5L19 19M5 19l1.5-1.5M17.5 6.5L19 5\"/>")
TARNVIK_LINE_ICON(kMoon, "1.8", "<path d=\"M20 14.5A8 8 0 1 1 9.5 4a6.5 6.5 0 0 0 10.5 10.5z\"/>")
TARNVIK_LINE_ICON(kChevronDown, "2", "<path d=\"M6 9l6 6 6-6\"/>")
TARNVIK_LINE_ICON(kChevronRight, "2", "<path d=\"M9 6l6 6-6 6\"/>")
TARNVIK_LINE_ICON(kCode, "1.8", "<path d=\"M8 7l-5 5 5 5M16 7l5 5-5 5\"/>")
TARNVIK_LINE_ICON(
    kBook, "1.6",
    "<path d=\"M12 6c-2-1.5-5-2-8-1.5V19c3-.5 6 0 8 1.5 2-1.5 5-2 8-1.5V4.5C17 4 14 4.5 "
    "12 6zM12 6v14.5\"/>")
TARNVIK_LINE_ICON(kHammer, "1.6", "<path d=\"M14 4l6 6-3 3-6-6zM11 7l-8 8 3 3 8-8\"/>")

}  // namespace tarnvik::ui::theme::icons
