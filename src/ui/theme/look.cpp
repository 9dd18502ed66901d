#include "ui/theme/look.hpp"

#include <algorithm>

#include "ui/common/language.hpp"
#include "ui/fonts/fonts.hpp"
#include "ui/theme/styles.hpp"

namespace tarnvik::ui::layout {

using fonts::EmbeddedFont;

kit::Font mono(kit::FontWeight w) {
    return fonts::font(state::current_ui_language() == state::UiLanguage::Zh
                           ? EmbeddedFont::NotoSansCjkSc
                           : EmbeddedFont::JetBrainsMono,
                       w);
}

kit::Font fonts_mono_latin(kit::FontWeight w) {
    return fonts::font(EmbeddedFont::JetBrainsMono, w);
}

kit::Font sans(kit::FontWeight w) {
    return fonts::font(state::current_ui_language() == state::UiLanguage::Zh
                           ? EmbeddedFont::NotoSansCjkSc
                           : EmbeddedFont::HankenGrotesk,
                       w);
}

kit::Font prose(kit::FontWeight w) {
    return fonts::font(EmbeddedFont::NotoSansCjkSc, w);
}

float seconds_between(state::Instant from, state::Instant to) {
    if (to < from) return 0.0f;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count();
    return static_cast<float>(ns / 1000000000) + static_cast<float>(ns % 1000000000) / 1e9f;
}

kit::Widget icon(std::string_view svg, float px, kit::Color color) {
    return kit::svg(svg).width(kit::Fixed(px)).height(kit::Fixed(px)).color(color);
}

kit::Widget pulse_dot(float px, float q) {
    return kit::container(kit::space().width(kit::Fixed(px)).height(kit::Fixed(px)))
        .width(kit::Fixed(px))
        .height(kit::Fixed(px))
        .style(theme::pulse_pill(std::clamp(q, 0.0f, 1.0f)));
}

std::string format_grouped_int(int64_t value) {
    const bool negative = value < 0;
    const uint64_t magnitude =
        negative ? 0ULL - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    const std::string digits = std::to_string(magnitude);
    std::string out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
        out += digits[i];
    }
    return negative ? "-" + out : out;
}

}  // namespace tarnvik::ui::layout
