// What the screens say of the brains while the stored keys are not read: nothing says none is
// configured; each place that would says what the Brains cards say (the keys are being read,
// or the keyring did not answer), and says "not configured" again once they are read. A brain
// that is known (a local one, a key read before the keyring stopped answering) is used.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ui/app/update.hpp"
#include "ui/common/brains.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/layout/main_layout.hpp"
#include "ui/screens/research/scriptorium_panel.hpp"

namespace tarnvik::ui::layout {
namespace {

using namespace state;
using namespace common;

class KeysUnreadTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_ui_language(UiLanguage::Pt);
        s.onboarding.active = false;
        const auto now = now_instant();
        s.animation_origin = now - std::chrono::seconds(2);
        s.last_tick_at = now;
        s.screen_changed_at = now - std::chrono::seconds(1);
    }
    void TearDown() override { set_ui_language(UiLanguage::Pt); }

    void keys(KeysRead::State state) {
        s.keys_read.state = state;
        s.keys_read.failure =
            state == KeysRead::State::Unanswered ? "o cofre está bloqueado" : std::string();
    }
    std::vector<std::string> shown(Screen screen, CouncilMode mode = CouncilMode::Geral) {
        s.screen = screen;
        s.council_mode = mode;
        return kit::all_texts(main_layout_view(s));
    }
    // The chat's answer to a send on AUTO: its notice, and that the composer kept the prompt.
    std::vector<std::string> sent() {
        s.chat.composer_text = "olá";
        const auto task = app::app_update(s, msg::Chat{chat::chat_msg::SendCouncilPrompt{}});
        EXPECT_TRUE(task.is_none());
        EXPECT_EQ(s.chat.composer_text, "olá");
        return {s.chat.notice ? s.chat.notice->str() : std::string()};
    }
    // The research console's answer to a commission, the credentials' check of its keys
    // taken as the read left it.
    std::vector<std::string> commissioned(bool key_found) {
        research::cloud_key_checked(s.scriptorium_panel, s.keys_read, key_found);
        (void)research::new_scriptorium_job(s.scriptorium_panel, {}, {});
        return {s.scriptorium_panel.status_text.value_or("")};
    }

    AppState s;
};

bool has(const std::vector<std::string>& texts, std::string_view text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// The badge of a Settings provider row: the first of the texts after its label.
std::string settings_badge(const std::vector<std::string>& texts, std::string_view row) {
    auto it = std::find(texts.begin(), texts.end(), row);
    for (; it != texts.end(); ++it) {
        if (*it == "CONFIGURADO" || *it == "SEM CHAVE" || *it == "LENDO O COFRE…" ||
            *it == "COFRE SEM RESPOSTA")
            return *it;
    }
    return "<no badge>";
}

TEST_F(KeysUnreadTest, NothingSaysNoBrainIsConfiguredUntilTheKeysAreRead) {
    enum class Says { Badge, Sentence };  // "LENDO O COFRE…" or the sentence of the cards
    struct Place {
        const char* what;
        std::string prefix;          // before what it says of the keys
        Says says;                   // what it says of them
        std::string not_configured;  // what it says once the keys are read and none is there
        std::function<std::vector<std::string>()> texts;
    };
    const std::vector<Place> places = {
        {"the footer", "MODO: ", Says::Badge, "MODO: NADA CONFIGURADO",
         [&] { return shown(Screen::Council); }},
        {"the start card's heading", "", Says::Badge,
         "Bem-vindo! Escolha como começar:", [&] { return shown(Screen::Council); }},
        {"the start card's line", "", Says::Sentence, "Usar grátis e offline",
         [&] { return shown(Screen::Council); }},
        {"a send on AUTO", "", Says::Sentence,
         "Nenhuma IA configurada. Adicione uma chave em IAs & Chaves ou configure um modelo "
         "local.",
         [&] { return sent(); }},
        {"the council's composition", "", Says::Sentence,
         "Configure e teste modelos em IAs & Chaves.",
         [&] { return shown(Screen::Council, CouncilMode::Council); }},
        // With its URL set: without it the service cannot be configured, keys or not.
        {"Settings' hosted service", "", Says::Badge, "SEM CHAVE",
         [&] {
             s.credentials.hosted_url = "https://h.invalid";
             return std::vector{settings_badge(shown(Screen::Settings), "Nimbrel (hospedada)")};
         }},
        {"a research commission", "", Says::Sentence,
         "Nenhuma IA de nuvem está configurada. Abra Brains, configure um provedor e use TESTAR.",
         [&] { return commissioned(false); }},
    };
    for (const auto state : {KeysRead::State::Reading, KeysRead::State::Unanswered}) {
        for (const auto& place : places) {
            s = AppState{};
            SetUp();
            keys(state);
            SCOPED_TRACE(std::string(place.what) +
                         (state == KeysRead::State::Reading ? ", being read" : ", unanswered"));
            const std::string said =
                place.prefix + (place.says == Says::Badge
                                    ? std::string(tr(unknown_key_badge(s.keys_read)))
                                    : keys_state_text(s.keys_read).str());
            const auto texts = place.texts();
            EXPECT_TRUE(has(texts, said)) << said;
            EXPECT_FALSE(has(texts, place.not_configured));
        }
    }
    for (const auto& place : places) {
        s = AppState{};
        SetUp();
        keys(KeysRead::State::Read);
        SCOPED_TRACE(std::string(place.what) + ", read");
        EXPECT_TRUE(has(place.texts(), place.not_configured));
    }
}

// A brain that is known is offered and used while the other keys are not read: a local one,
// and a key read before the keyring stopped answering.
TEST_F(KeysUnreadTest, ABrainThatIsKnownIsUsedWhileTheKeysAreNotRead) {
    struct Case {
        const char* what;
        KeysRead::State state;
        std::function<void(AppState&)> give;
        const char* footer;
        bool research;  // the research console takes a commission (it needs a cloud key)
    };
    const Case cases[] = {
        {"a local student, keys being read", KeysRead::State::Reading,
         [](AppState& a) { a.credentials.student_artifact_dir = "/modelos/student"; },
         "MODO: 100% LOCAL", false},
        {"a key read before the keyring stopped", KeysRead::State::Unanswered,
         [](AppState& a) { a.credentials.openai_key = "sk-test-never-sent"; }, "MODO: NUVEM", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s = AppState{};
        SetUp();
        keys(c.state);
        c.give(s);
        const std::string unread = keys_state_text(s.keys_read).str();
        auto texts = shown(Screen::Council);
        EXPECT_TRUE(has(texts, c.footer));
        EXPECT_FALSE(has(texts, unread));  // no start card
        s.chat.composer_text = "olá";
        const auto task = app::app_update(s, msg::Chat{chat::chat_msg::SendCouncilPrompt{}});
        EXPECT_EQ(task.job_names(), std::vector<std::string>{"chat.request"});
        EXPECT_FALSE(s.chat.notice);
        if (c.research) {
            EXPECT_EQ(commissioned(true), std::vector<std::string>{""});
            EXPECT_TRUE(s.scriptorium_panel.commissioning);
        }
    }
}

// A picked brain that needs a key not read yet is not "gone": the send says
// the keys are being read (or that the keyring did not answer), the picker keeps the brain,
// and the escalation is kept for the send that follows the read.
TEST_F(KeysUnreadTest, ABrainWhoseKeyIsNotReadYetIsNeitherGoneNorGivenUp) {
    struct Case {
        const char* what;
        KeysRead::State state;
        const char* picked;
        bool escalate;
    };
    const Case cases[] = {
        {"a picked cloud brain, keys being read", KeysRead::State::Reading, "OpenAI", false},
        {"a picked cloud brain with an escalation, keyring unanswered", KeysRead::State::Unanswered,
         "Gemini", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s = AppState{};
        SetUp();
        keys(c.state);
        // A local student is known, so some brain exists: only the one asked for is unknown.
        s.credentials.student_artifact_dir = "/modelos/student";
        s.chat.picked_brain_label = c.picked;
        s.chat.escalate_next = c.escalate;
        EXPECT_EQ(sent(), std::vector<std::string>{keys_state_text(s.keys_read).str()});
        EXPECT_EQ(s.chat.picked_brain_label, c.picked);
        EXPECT_EQ(s.chat.escalate_next, c.escalate);
        // Once read without that key, the brain is gone as before.
        keys(KeysRead::State::Read);
        const auto notice = sent();
        EXPECT_NE(notice, std::vector<std::string>{keys_state_text(s.keys_read).str()});
    }
}

}  // namespace
}  // namespace tarnvik::ui::layout
