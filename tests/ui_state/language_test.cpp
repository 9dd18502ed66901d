// The interface language: resolution from the stored code and the locale variables, the
// reading rule of the byte, the screen names and the window title.
#include <gtest/gtest.h>

#include "envstore/envstore.hpp"
#include "ui/common/language.hpp"

namespace tarnvik::ui::state {
namespace {

// Fixture that shields the tests from two pieces of process-wide state: the three locale variables
// and the interface language byte. SetUp records the environment and clears the variables, so a
// test sees just the values it sets itself.
class LanguageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The snapshot has to come before the loop: taken after it, the map would lack the three
        // names and TearDown would leave the machine's own locale unset.
        saved_ = envstore::snapshot();
        for (auto n : {"LC_ALL", "LC_MESSAGES", "LANG"}) envstore::unset(n);
    }
    void TearDown() override {
        for (auto n : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
            auto it = saved_.find(n);
            // A name missing from the snapshot was unset before the test, so it is unset again
            // rather than set to "". The resolver tells the two apart: an empty value counts as
            // set.
            if (it == saved_.end())
                envstore::unset(n);
            else
                envstore::set(n, it->second);
        }
        // The byte outlives the fixture, and ScreenNamesFollowTheByte leaves it at 7.
        common::set_ui_language_byte(0);
    }
    std::map<std::string, std::string> saved_;
};

TEST_F(LanguageTest, StoredCodeWinsOverLocaleAndUnknownCodesFallThrough) {
    envstore::set("LANG", "en_US.UTF-8");
    EXPECT_EQ(common::resolve_ui_language("pt"), common::UiLanguage::Pt);
    EXPECT_EQ(common::resolve_ui_language("zh"), common::UiLanguage::Zh);
    // Codes match exactly, by case and length. En is expected here because the search falls
    // through to LANG, not because "EN" or "english" is understood.
    for (std::string_view code : {"EN", "english", "", "p", "ptt"}) {
        EXPECT_EQ(common::resolve_ui_language(code), common::UiLanguage::En) << code;
    }
    EXPECT_EQ(common::resolve_ui_language(std::nullopt), common::UiLanguage::En);
}

TEST_F(LanguageTest, LocaleVariablesInOrder) {
    // nullopt stands for an unset variable, which is a different case from a variable set to "".
    struct Case {
        std::optional<std::string> lc_all, lc_messages, lang;
        common::UiLanguage expected;
    };
    // LC_ALL, LC_MESSAGES and LANG are tried in that order, and the first one that is set and
    // valid UTF-8 decides alone. Case is ignored in the locale, so "EN_GB" gives En. Any other
    // locale in the table gives Pt.
    const std::vector<Case> cases = {
        {std::nullopt, std::nullopt, "zh_TW.UTF-8", common::UiLanguage::Zh},
        {std::nullopt, std::nullopt, "EN_GB", common::UiLanguage::En},
        {std::nullopt, std::nullopt, "C.UTF-8", common::UiLanguage::Pt},
        {std::nullopt, std::nullopt, "C", common::UiLanguage::Pt},
        {std::nullopt, std::nullopt, "fr_FR.UTF-8", common::UiLanguage::Pt},
        {std::nullopt, std::nullopt, std::nullopt, common::UiLanguage::Pt},
        // An empty LC_ALL is set: it stops the search.
        {"", std::nullopt, "en_US.UTF-8", common::UiLanguage::Pt},
        // Invalid UTF-8 is skipped.
        {std::string("\xff\xfe", 2), "zh_CN.UTF-8", "en_US.UTF-8", common::UiLanguage::Zh},
        {std::nullopt, "en_US.UTF-8", "zh_CN.UTF-8", common::UiLanguage::En},
    };
    for (const auto& c : cases) {
        // The rows share one environment, so an absent value is actively unset; skipping it would
        // let the previous row's value into this one.
        auto put = [](const char* name, const std::optional<std::string>& v) {
            if (v)
                envstore::set(name, *v);
            else
                envstore::unset(name);
        };
        put("LC_ALL", c.lc_all);
        put("LC_MESSAGES", c.lc_messages);
        put("LANG", c.lang);
        EXPECT_EQ(common::resolve_ui_language(std::nullopt), c.expected)
            << c.lc_all.value_or("-") << " " << c.lc_messages.value_or("-") << " "
            << c.lang.value_or("-");
    }
}

TEST_F(LanguageTest, ScreenNamesFollowTheByte) {
    common::set_ui_language(common::UiLanguage::Pt);
    EXPECT_EQ(common::window_title(common::Screen::Settings), "Tarnvik — Configurações");
    EXPECT_EQ(common::window_title(common::Screen::Council), "Tarnvik — Conselho");
    common::set_ui_language(common::UiLanguage::En);
    EXPECT_EQ(common::window_title(common::Screen::Settings), "Tarnvik — Settings");
    EXPECT_EQ(common::window_title(common::Screen::Council), "Tarnvik — Council");
    common::set_ui_language(common::UiLanguage::Zh);
    EXPECT_EQ(common::screen_display_name(common::Screen::Templates), "提示词");
    EXPECT_EQ(common::screen_display_name(common::Screen::Live), "Live");
    EXPECT_EQ(common::screen_display_name(common::Screen::Brains), "AI 与密钥");
    // Any byte outside 0..2 reads as Portuguese.
    common::set_ui_language_byte(7);
    EXPECT_EQ(common::current_ui_language(), common::UiLanguage::Pt);
    EXPECT_EQ(common::screen_display_name(common::Screen::Templates), "Prompts");
    EXPECT_EQ(common::screen_display_name(common::Screen::ZuvezaMap), "Memória");
    // The code depends on the argument alone: the byte still reads as Portuguese here.
    EXPECT_EQ(common::ui_lang_code(common::UiLanguage::Zh), "zh");
}

}  // namespace
}  // namespace tarnvik::ui::state
