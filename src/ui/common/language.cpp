/*
 * Holds the interface language as one atomic byte and turns it into text. The setters write the
 * byte, and every lookup goes through the one reading rule that maps it to a language, so a switch
 * takes effect at the next lookup. Composite texts store their parts and pick a language only when
 * rendered. Resolving the language from a stored code or the locale returns a value without
 * storing it; the caller has to pass it to a setter.
 */
#include "ui/common/language.hpp"

#include <atomic>
#include <ostream>
#include <utility>

#include <unicode/unistr.h>

#include "envstore/envstore.hpp"

namespace tarnvik::ui::common {
namespace {

// Relaxed loads and stores suffice: the byte is written on the GUI thread only, and a text
// formatted concurrently with a change may come out in either language.
std::atomic<uint8_t> g_language{0};

// Takes the length from the lead byte, then rebuilds the code point to check its range. C3 A9
// gives 3, then 3 * 64 + 41 = 233, which is U+00E9 and valid; C0 80 gives 0 in two bytes and is
// refused as overlong. An empty string is valid.
bool is_valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        size_t len;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Must come before the loop below, which reads the continuation bytes without a bounds
        // check of its own.
        if (i + len > s.size()) return false;
        for (size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
            return false;
        }
        i += len;
    }
    return true;
}

// Goes through ICU's UTF-16 string so that letters outside ASCII are lowered too. `toLower`
// without an argument follows ICU's default locale.
std::string unicode_lower(std::string_view s) {
    auto u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    u.toLower();
    std::string out;
    u.toUTF8String(out);
    return out;
}

}  // namespace

uint8_t ui_language_byte() {
    return g_language.load(std::memory_order_relaxed);
}
void set_ui_language_byte(uint8_t byte) {
    g_language.store(byte, std::memory_order_relaxed);
}
// The cast agrees with the reading rule only while En has the value 1 and Zh the value 2; keep the
// enum and `current_ui_language` in step.
void set_ui_language(UiLanguage lang) {
    set_ui_language_byte(static_cast<uint8_t>(lang));
}

UiLanguage current_ui_language() {
    switch (ui_language_byte()) {
        case 1:
            return UiLanguage::En;
        case 2:
            return UiLanguage::Zh;
        default:
            return UiLanguage::Pt;
    }
}

// Returns a view into the entry's own characters, not a copy, so these must outlive the result.
// String literals do.
std::string_view tr(const Tr& text) {
    switch (current_ui_language()) {
        case UiLanguage::En:
            return text.en;
        case UiLanguage::Zh:
            return text.zh;
        case UiLanguage::Pt:
            break;
    }
    return text.pt;
}

// Keeps the three views without copying the characters, hence the need for literals. Verbatim text
// is owned by its part.
UiText::UiText(const Tr& text) : parts_{Part{text, {}, true}} {}
UiText::UiText(std::string verbatim) : parts_{Part{{}, std::move(verbatim), false}} {}
// Null becomes an empty text, since constructing a std::string from a null pointer is undefined.
UiText::UiText(const char* verbatim) : UiText(std::string(verbatim ? verbatim : "")) {}

UiText& UiText::operator+=(const UiText& more) {
    parts_.insert(parts_.end(), more.parts_.begin(), more.parts_.end());
    return *this;
}

std::string UiText::str() const {
    std::string out;
    // The language is looked up for each part at every call, so nothing rendered is cached.
    for (const auto& p : parts_) out += p.translated ? tr(p.text) : std::string_view(p.verbatim);
    return out;
}

// Compares the contents of all three entries, so a separate Tr with equal texts also counts.
// Verbatim text with the same words does not.
bool UiText::has(const Tr& part) const {
    for (const auto& p : parts_) {
        if (p.translated && p.text.pt == part.pt && p.text.en == part.en && p.text.zh == part.zh)
            return true;
    }
    return false;
}

// Drops every occurrence of `part`. From A, " ", B, ": x", " ", C, removing B pops the space
// already copied, skips ": x" and leaves A, " ", C.
UiText UiText::without(const Tr& part) const {
    UiText out;
    for (size_t i = 0; i < parts_.size(); ++i) {
        const Part& p = parts_[i];
        if (p.translated && p.text.pt == part.pt && p.text.en == part.en && p.text.zh == part.zh) {
            if (!out.parts_.empty() && !out.parts_.back().translated &&
                out.parts_.back().verbatim == " ")
                out.parts_.pop_back();
            // Only one verbatim part is skipped, so a detail has to be a single part, as
            // `keys_unanswered_text` builds it by joining the space and the failure first.
            if (i + 1 < parts_.size() && !parts_[i + 1].translated) ++i;
            continue;
        }
        out.parts_.push_back(p);
    }
    return out;
}

std::ostream& operator<<(std::ostream& out, const UiText& t) {
    return out << t.str();
}

// The stored code is compared exactly, so "EN" is not accepted and the locale decides. With LC_ALL
// unset and LC_MESSAGES "en_US.UTF-8" the result is En, and LANG is not read.
UiLanguage resolve_ui_language(std::optional<std::string_view> stored_code) {
    if (stored_code && stored_code->size() == 2) {
        if (*stored_code == "pt") return UiLanguage::Pt;
        if (*stored_code == "en") return UiLanguage::En;
        if (*stored_code == "zh") return UiLanguage::Zh;
    }
    std::string locale;
    for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = envstore::get(name);
        if (!value || !is_valid_utf8(*value)) continue;
        locale = *value;
        break;
    }
    const std::string lower = unicode_lower(locale);
    // Covers no usable variable, an empty value and the one-letter "C" locale.
    if (lower.size() < 2) return UiLanguage::Pt;
    if (lower.compare(0, 2, "en") == 0) return UiLanguage::En;
    if (lower.compare(0, 2, "zh") == 0) return UiLanguage::Zh;
    return UiLanguage::Pt;
}

// Gives the same codes that `resolve_ui_language` accepts, so a stored setting reads back as the
// same language.
std::string_view ui_lang_code(UiLanguage lang) {
    switch (lang) {
        case UiLanguage::En:
            return "en";
        case UiLanguage::Zh:
            return "zh";
        case UiLanguage::Pt:
            break;
    }
    return "pt";
}

// The Tr passed to `tr` is a temporary, yet the returned view stays valid because it points at the
// literals. Each call reads the language anew, so a caller that keeps the view keeps the old
// language after a switch.
std::string_view screen_display_name(Screen s) {
    switch (s) {
        case Screen::Command:
            return tr({"Início", "Home", "首页"});
        case Screen::Sessions:
            return tr({"Sessões", "Sessions", "会话"});
        case Screen::Brains:
            return tr({"IAs & Chaves", "AIs & Keys", "AI 与密钥"});
        case Screen::Council:
            return tr({"Conselho", "Council", "议事厅"});
        case Screen::Scriptorium:
            return "Scriptorium";
        case Screen::History:
            return tr({"Histórico", "History", "历史"});
        case Screen::Templates:
            return tr({"Prompts", "Prompts", "提示词"});
        case Screen::Live:
            return "Live";
        case Screen::Profiles:
            return tr({"Perfis", "Profiles", "个人资料"});
        case Screen::CostRollup:
            return tr({"Custos", "Costs", "成本"});
        case Screen::ZuvezaMap:
            return tr({"Memória", "Memory", "记忆"});
        case Screen::Settings:
            return tr({"Configurações", "Settings", "设置"});
        case Screen::ImageLab:
            return tr({"Laboratório de imagem", "Image lab", "图像实验室"});
    }
    // Reached only by a value outside the enum; the title then ends after the dash.
    return "";
}

std::string window_title(Screen s) {
    std::string out = "Tarnvik — ";
    out += screen_display_name(s);
    return out;
}

// The enumerator's own spelling, the same in every interface language, unlike the display name.
std::string_view screen_variant_name(Screen s) {
    switch (s) {
        case Screen::Command:
            return "Command";
        case Screen::Sessions:
            return "Sessions";
        case Screen::Brains:
            return "Brains";
        case Screen::Council:
            return "Council";
        case Screen::Scriptorium:
            return "Scriptorium";
        case Screen::History:
            return "History";
        case Screen::Templates:
            return "Templates";
        case Screen::Live:
            return "Live";
        case Screen::Profiles:
            return "Profiles";
        case Screen::CostRollup:
            return "CostRollup";
        case Screen::ZuvezaMap:
            return "ZuvezaMap";
        case Screen::Settings:
            return "Settings";
        case Screen::ImageLab:
            return "ImageLab";
    }
    return "?";
}

std::string_view ui_language_variant_name(UiLanguage l) {
    switch (l) {
        case UiLanguage::Pt:
            return "Pt";
        case UiLanguage::En:
            return "En";
        case UiLanguage::Zh:
            return "Zh";
    }
    return "?";
}

}  // namespace tarnvik::ui::common
