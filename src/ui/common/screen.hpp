#pragma once
// The routes of the window and the interface language: the two one-byte values that
// every view and most messages carry.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tarnvik::ui::common {

// Routes in their fixed order (the byte values 0 to 12; the image lab came last).
enum class Screen : uint8_t {
    Command,
    Sessions,
    Brains,
    Council,
    Scriptorium,
    History,
    Templates,
    Live,
    Profiles,
    CostRollup,
    ZuvezaMap,
    Settings,
    ImageLab,
};
inline constexpr size_t kScreenCount = 13;

inline constexpr std::array<Screen, kScreenCount> kAllScreens = {
    Screen::Command,   Screen::Sessions,  Screen::Brains,   Screen::Council,  Screen::Scriptorium,
    Screen::History,   Screen::Templates, Screen::Live,     Screen::Profiles, Screen::CostRollup,
    Screen::ZuvezaMap, Screen::Settings,  Screen::ImageLab,
};

// The variant name ("Command", "ZuvezaMap"), as the diagnostic text form prints it.
std::string_view screen_variant_name(Screen s);

enum class UiLanguage : uint8_t { Pt = 0, En = 1, Zh = 2 };

// "Pt", "En", "Zh".
std::string_view ui_language_variant_name(UiLanguage l);

}  // namespace tarnvik::ui::common
