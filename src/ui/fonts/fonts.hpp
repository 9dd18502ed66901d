#pragma once
// The five faces the program carries inside itself as Qt resources: Hanken Grotesk,
// Inter, JetBrains Mono, a Noto Sans CJK SC subset covering the system's Chinese texts and
// a Symbola subset with the symbols and emoji of the texts that the Latin faces lack.
// Boot loads them from these bytes; views name them by family.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/result.hpp"
#include "ui/kit/node.hpp"

namespace tarnvik::ui::fonts {

enum class EmbeddedFont : uint8_t { HankenGrotesk, Inter, JetBrainsMono, NotoSansCjkSc, Symbola };

// In the order boot loads them.
inline constexpr std::array<EmbeddedFont, 5> kAllFonts = {
    EmbeddedFont::HankenGrotesk, EmbeddedFont::Inter, EmbeddedFont::JetBrainsMono,
    EmbeddedFont::NotoSansCjkSc, EmbeddedFont::Symbola};

inline constexpr std::string_view kHankenGrotesk = "Hanken Grotesk";
inline constexpr std::string_view kInter = "Inter";
inline constexpr std::string_view kJetBrainsMono = "JetBrains Mono";
inline constexpr std::string_view kNotoSansCjkSc = "Noto Sans CJK SC";
inline constexpr std::string_view kSymbola = "Symbola";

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
        case EmbeddedFont::Symbola:
            return kit::Font{kSymbola, w};
    }
    return kit::Font{};
}

// Loads the five into the application (a QGuiApplication must exist) and registers the
// fallbacks (`register_fallbacks`). Returns how many loaded; a failed one is skipped.
int load_embedded_fonts();

// Lets the Latin faces fall back to the CJK subset, then to the symbols, and the CJK subset
// to the symbols. Registering twice changes nothing.
void register_fallbacks();

}  // namespace tarnvik::ui::fonts
