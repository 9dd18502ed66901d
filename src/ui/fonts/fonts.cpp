/*
 * Reads the embedded font files from Qt resources, hands their bytes to the kit and sets up family
 * substitution. `load_embedded_fonts` drives the sequence: `font_bytes` maps each face to its
 * resource path and caches the file, then `register_fallbacks` links the families by name.
 */
#include "ui/fonts/fonts.hpp"

#include <QByteArray>
#include <QFile>
#include <QFont>
#include <QString>

#include "ui/kit/qt/fonts.hpp"

namespace tarnvik::ui::fonts {

namespace {
const char* resource_path(EmbeddedFont f) {
    switch (f) {
        case EmbeddedFont::HankenGrotesk:
            return ":/tarnvik/fonts/HankenGrotesk-Regular.ttf";
        case EmbeddedFont::Inter:
            return ":/tarnvik/fonts/Inter-Regular.otf";
        case EmbeddedFont::JetBrainsMono:
            return ":/tarnvik/fonts/JetBrainsMono-Regular.ttf";
        case EmbeddedFont::NotoSansCjkSc:
            return ":/tarnvik/fonts/NotoSansCJKsc-Regular-subset.otf";
        case EmbeddedFont::Symbola:
            return ":/tarnvik/fonts/Symbola-subset.ttf";
    }
    return "";
}
}  // namespace

std::string_view family_name(EmbeddedFont f) {
    return font(f).family;
}

// Each file is read at most once. The span points into the static cache, whose entry is not
// changed after that first attempt, so it stays valid for later callers.
std::span<const uint8_t> font_bytes(EmbeddedFont f) {
    static std::array<QByteArray, kAllFonts.size()> cache;
    static std::array<bool, kAllFonts.size()> read{};
    // The enumerator doubles as the array index, so the values must run from 0 without gaps and
    // `kAllFonts` must list them all.
    auto i = static_cast<size_t>(f);
    if (!read[i]) {
        QFile file(QString::fromLatin1(resource_path(f)));
        if (file.open(QIODevice::ReadOnly)) cache[i] = file.readAll();
        // Set even when opening failed, so a missing resource keeps giving an empty span and is
        // not tried again.
        read[i] = true;
    }
    return {reinterpret_cast<const uint8_t*>(cache[i].constData()),
            static_cast<size_t>(cache[i].size())};
}

int load_embedded_fonts() {
    int loaded = 0;
    for (auto f : kAllFonts) {
        if (kit::load_font(font_bytes(f))) ++loaded;
    }
    register_fallbacks();
    return loaded;
}

void register_fallbacks() {
    auto q = [](std::string_view f) {
        return QString::fromLatin1(f.data(), static_cast<qsizetype>(f.size()));
    };
    // Qt tries the substitutes in the order they were inserted.
    for (auto f : {kHankenGrotesk, kInter, kJetBrainsMono}) {
        QFont::insertSubstitution(q(f), q(kNotoSansCjkSc));
        QFont::insertSubstitution(q(f), q(kSymbola));
    }
    QFont::insertSubstitution(q(kNotoSansCjkSc), q(kSymbola));
}

}  // namespace tarnvik::ui::fonts
