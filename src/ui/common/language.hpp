#pragma once
// The interface language: one process-wide byte that every text site reads when it builds
// its text (1 English, 2 Chinese, any other value Portuguese), its resolution at boot from
// the stored code or the locale, and the localised names of the screens.
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/common/screen.hpp"

namespace tarnvik::ui::common {

// The byte as stored (0 before boot has resolved anything).
uint8_t ui_language_byte();
void set_ui_language_byte(uint8_t byte);
void set_ui_language(UiLanguage lang);

// The language the byte selects by the reading rule.
UiLanguage current_ui_language();

// A text in the three interface languages, chosen when it is produced.
struct Tr {
    std::string_view pt;
    std::string_view en;
    std::string_view zh;
};

// The entry that the byte selects now.
std::string_view tr(const Tr& text);

// A text of the app kept as the parts it was made of: three-language texts (whose entries are
// literals) and verbatim texts between them (a service's error, a number, a path). The state
// holds notices in this form, so they render in the language in force each time they are
// shown, also after a language switch.
class UiText {
  public:
    UiText() = default;
    UiText(const Tr& text);        // NOLINT(google-explicit-constructor)
    UiText(std::string verbatim);  // NOLINT(google-explicit-constructor)
    UiText(const char* verbatim);  // NOLINT(google-explicit-constructor)

    UiText& operator+=(const UiText& more);
    friend UiText operator+(UiText a, const UiText& b) { return a += b; }

    // The text in the language the byte selects now.
    std::string str() const;
    operator std::string() const { return str(); }  // NOLINT(google-explicit-constructor)
    size_t find(std::string_view needle) const { return str().find(needle); }
    bool empty() const { return str().empty(); }
    // Whether `part` is one of the three-language texts it was made of.
    bool has(const Tr& part) const;
    // The text without `part`, the verbatim text right after it (its detail) and the verbatim
    // space that joined it to what came before.
    UiText without(const Tr& part) const;

    friend bool operator==(const UiText& a, std::string_view b) { return a.str() == b; }
    friend std::ostream& operator<<(std::ostream& out, const UiText& t);

  private:
    struct Part {
        Tr text;
        std::string verbatim;
        bool translated = false;
    };
    std::vector<Part> parts_;
};

// The stored code ("pt", "en", "zh") when it is exactly one of them; otherwise the first of
// LC_ALL, LC_MESSAGES, LANG that is set and valid UTF-8 (an empty value stops the search),
// lower-cased: "en…" gives En, "zh…" gives Zh, anything else Pt.
UiLanguage resolve_ui_language(std::optional<std::string_view> stored_code);

// "pt", "en" or "zh": the value of the `ui_lang` setting.
std::string_view ui_lang_code(UiLanguage lang);

// The localised display name of a screen in the language the byte selects.
std::string_view screen_display_name(Screen s);

// "Tarnvik — {screen name}".
std::string window_title(Screen s);

}  // namespace tarnvik::ui::common
