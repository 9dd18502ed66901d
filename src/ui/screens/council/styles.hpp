#pragma once
// The council screen's own looks (cards, seat cells and chips, the report body, the
// agreement bar, its fields and pickers) and its line icons. The shared catalogue in
// ui/theme has the buttons and pills the screen also uses.
#include <array>
#include <string_view>

#include "ui/kit/appearance.hpp"
#include "ui/theme/icons.hpp"

namespace tarnvik::ui::council::styles {

namespace detail {
kit::ContainerAppearance card(const kit::Theme& t, float);
kit::ContainerAppearance seat_cell(const kit::Theme& t, float);
kit::ContainerAppearance report_body(const kit::Theme& t, float);
kit::ContainerAppearance gradient_card(const kit::Theme& t, float);
kit::ContainerAppearance danger_card(const kit::Theme& t, float);
// The phase chip: 0 waiting, 1 running, 2 complete, 3 failed.
kit::ContainerAppearance seat_chip(const kit::Theme& t, float phase);
kit::ProgressAppearance agreement_bar(const kit::Theme& t, float);
kit::TextInputAppearance brief_input(const kit::Theme& t, kit::InputStatus s, float);
kit::TextInputAppearance objection_input(const kit::Theme& t, kit::InputStatus s, float);
kit::ScrollbarAppearance transcript_scroll(const kit::Theme& t, kit::ScrollStatus s, bool over,
                                           float);
kit::PickListAppearance seat_picker(const kit::Theme& t, kit::PickListStatus s, float);
kit::MenuAppearance seat_picker_menu(const kit::Theme& t, float);
}  // namespace detail

inline constexpr kit::ContainerStyle card_style{"card_style", &detail::card};
inline constexpr kit::ContainerStyle seat_cell_style{"seat_cell_style", &detail::seat_cell};
inline constexpr kit::ContainerStyle report_body_style{"report_body_style", &detail::report_body};
inline constexpr kit::ContainerStyle gradient_card_style{"gradient_card_style",
                                                         &detail::gradient_card};
inline constexpr kit::ContainerStyle danger_card_style{"danger_card_style", &detail::danger_card};
inline constexpr kit::ContainerStyle seat_chip_waiting_style{"seat_chip_waiting_style",
                                                             &detail::seat_chip, 0};
inline constexpr kit::ContainerStyle seat_chip_running_style{"seat_chip_running_style",
                                                             &detail::seat_chip, 1};
inline constexpr kit::ContainerStyle seat_chip_complete_style{"seat_chip_complete_style",
                                                              &detail::seat_chip, 2};
inline constexpr kit::ContainerStyle seat_chip_failed_style{"seat_chip_failed_style",
                                                            &detail::seat_chip, 3};
inline constexpr kit::ProgressStyle agreement_bar_style{"agreement_bar_style",
                                                        &detail::agreement_bar};
inline constexpr kit::TextInputStyle brief_input_style{"brief_input_style", &detail::brief_input};
inline constexpr kit::TextInputStyle objection_input_style{"objection_input_style",
                                                           &detail::objection_input};
inline constexpr kit::ScrollbarStyle transcript_scroll_style{"transcript_scroll_style",
                                                             &detail::transcript_scroll};
inline constexpr kit::PickListStyle seat_picker_style{"seat_picker_style", &detail::seat_picker};
inline constexpr kit::MenuStyle seat_picker_menu_style{"seat_picker_menu_style",
                                                       &detail::seat_picker_menu};

// Line icons on a 24 x 24 view box, no fill, round caps and joins, stroked in one colour
// that the element tints.
TARNVIK_LINE_ICON(kArchitectIcon, "1.8",
                  "<rect x=\"4\" y=\"4\" width=\"16\" height=\"16\" rx=\"2\"/>"
                  "<rect x=\"9\" y=\"9\" width=\"6\" height=\"6\"/>"
                  "<path d=\"M9 1v3M15 1v3M9 20v3M15 20v3M1 9h3M1 15h3M20 9h3M20 15h3\"/>")
TARNVIK_LINE_ICON(kSkepticIcon, "1.6",
                  "<path d=\"M12 22s8-4 8-10V5l-8-3-8 3v7c0 6 8 10 8 10Z\"/>"
                  "<path d=\"m9 12 2 2 4-4\"/>")
TARNVIK_LINE_ICON(kVisionaryIcon, "1.6", "<path d=\"M13 2 3 14h8l-1 8 10-12h-8z\"/>")
TARNVIK_LINE_ICON(kPragmatistIcon, "1.8", "<polyline points=\"22 12 18 12 15 21 9 3 6 12 2 12\"/>")
TARNVIK_LINE_ICON(kPeopleIcon, "1.6",
                  "<path d=\"M16 21v-2a4 4 0 0 0-4-4H6a4 4 0 0 0-4 4v2\"/>"
                  "<circle cx=\"9\" cy=\"7\" r=\"4\"/>"
                  "<path d=\"M22 21v-2a4 4 0 0 0-3-3.87\"/><path d=\"M16 3.13a4 4 0 0 1 0 7.75\"/>")
TARNVIK_LINE_ICON(kCopyIcon, "1.8",
                  "<rect x=\"9\" y=\"9\" width=\"13\" height=\"13\" rx=\"2\"/>"
                  "<path d=\"M5 15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1\"/>")

struct SeatIcon {
    std::string_view name;  // the stored seat name
    std::string_view svg;
};

// The four seats in seat order with their icons.
inline constexpr std::array<SeatIcon, 4> kSeatIcons{{{"Arquiteto", kArchitectIcon},
                                                     {"Cético", kSkepticIcon},
                                                     {"Visionário", kVisionaryIcon},
                                                     {"Pragmático", kPragmatistIcon}}};

// The icon of a stored seat name; the two people for any other name.
std::string_view seat_icon(std::string_view role);

}  // namespace tarnvik::ui::council::styles
