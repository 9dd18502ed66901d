#pragma once
// The four faces the program carries inside itself as Qt resources: Hanken Grotesk,
// Inter, JetBrains Mono and a Noto Sans CJK SC subset covering the system's Chinese texts.
// Boot loads them from these bytes; views name them by family.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "ui/kit/node.hpp"

namespace tarnvik::ui::fonts {

enum class EmbeddedFont : uint8_t { HankenGrotesk, Inter, JetBrainsMono, NotoSansCjkSc };

// In the order boot loads them.
inline constexpr std::array<EmbeddedFont, 4> kAllFonts = {
    EmbeddedFont::HankenGrotesk, EmbeddedFont::Inter, EmbeddedFont::JetBrainsMono,
    EmbeddedFont::NotoSansCjkSc};

inline constexpr std::string_view kHankenGrotesk = "Hanken Grotesk";
inline constexpr std::string_view kInter = "Inter";
inline constexpr std::string_view kJetBrainsMono = "JetBrains Mono";
inline constexpr std::string_view kNotoSansCjkSc = "Noto Sans CJK SC";

std::string_view family_name(EmbeddedFont f);

// The whole font file, from the program's resources (empty if it is missing).
std::span<const uint8_t> font_bytes(EmbeddedFont f);

// Fonts for elements.
constexpr kit::Font font(EmbeddedFont f, kit::FontWeight w = kit::FontWeight::Regular) {
    switch (f) {
        case EmbeddedFont::HankenGrotesk:
            return kit::Font{kHankenGrotesk, w};
        case EmbeddedFont::Inter:
            return kit::Font{kInter, w};
        case EmbeddedFont::JetBrainsMono:
            return kit::Font{kJetBrainsMono, w};
        case EmbeddedFont::NotoSansCjkSc:
            return kit::Font{kNotoSansCjkSc, w};
    }
    return kit::Font{};
}

// Loads the four into the application (a QGuiApplication must exist) and lets the Latin
// faces fall back to the CJK subset. Returns how many loaded; a failed one is skipped.
int load_embedded_fonts();

}  // namespace tarnvik::ui::fonts
