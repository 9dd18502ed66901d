// The chat screen read as a tree: what each state shows and which message each control
// sends, in the three languages.
#include <gtest/gtest.h>

#include "chat_test_support.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/layout/main_layout.hpp"
#include "ui/screens/chat/chat_screen.hpp"
#include "ui/state/messages/message_debug.hpp"

namespace tarnvik::ui::chat {
namespace {

using chat::ChatScreenMessage;
using common::UiLanguage;
using kit::find_button;
using kit::find_field;
using kit::find_text;
using kit::find_text_containing;

// Each test edits the state s, builds a new element tree from it and queries that tree by visible
// text or accessible name. No message is ever applied to s: pressing a button only yields the
// message it would send, so a test moves to the next state by writing fields itself and building
// the view again.
class ChatScreenTest : public ::testing::Test {
  protected:
    // The interface language is global and not part of s, so a fresh fixture does not reset it.
    // Tests that never set a language expect Portuguese texts, and this runs even when an ASSERT
    // ends a test early.
    void TearDown() override { common::set_ui_language(UiLanguage::Pt); }

    // Gives one of three texts: "no button X" when the tree has none, "disabled" when the button
    // exists but sends nothing, or the message's debug text. A failed EXPECT_EQ therefore shows
    // which case occurred.
    std::string pressed(const kit::ElementBase& root, std::string_view button) {
        auto f = find_button(root, button);
        if (!f) return "no button " + std::string(button);
        auto m = f.press_message<ChatScreenMessage>();
        return m ? state::debug_text(*m) : "disabled";
    }
    // Every button with this name, in tree order: its message or "disabled".
    std::vector<std::string> all_pressed(const kit::ElementBase& root, std::string_view name) {
        std::vector<std::string> out;
        const size_t n = kit::count_kind(root, kit::Kind::Button);
        // The index i runs over all buttons of the tree, not just those with the wanted name, so
        // the name is filtered inside the loop. The count comes from the same root, which keeps
        // every lookup in range.
        for (size_t i = 0; i < n; ++i) {
            auto f = kit::find_kind(root, kit::Kind::Button, i);
            if (f.node->accessible_name() != name) continue;
            auto m = f.press_message<ChatScreenMessage>();
            out.push_back(m ? state::debug_text(*m) : "disabled");
        }
        return out;
    }

    // GoogleTest builds a new fixture for each test, so changes to this state do not carry over.
    // It starts with no provider key and with onboarding inactive.
    state::AppState s = testing::bare_state();
};

TEST_F(ChatScreenTest, AnEmptySessionShowsTheWelcomeInEachLanguage) {
    struct Case {
        UiLanguage lang;
        std::string heading, tagline, placeholder, copy;
    };
    const std::vector<Case> cases = {
        {UiLanguage::Pt, "TODAS AS SUAS IAs · UM LUGAR", "Converse — o resto é automático",
         "Pergunte qualquer coisa…", "Copiar"},
        {UiLanguage::En, "ALL YOUR AIS · ONE PLACE", "Just talk — the rest is automatic",
         "Ask anything…", "Copy"},
        {UiLanguage::Zh, "您所有的 AI · 一个地方", "只管聊天 — 其余自动完成", "问任何问题…",
         "复制"},
    };
    for (const auto& c : cases) {
        common::set_ui_language(c.lang);
        auto view = view_chat_screen(layout::chat_screen_input(s));
        EXPECT_TRUE(find_text(view, c.heading)) << c.heading;
        EXPECT_TRUE(find_text(view, c.tagline)) << c.tagline;
        EXPECT_TRUE(find_field(view, c.placeholder)) << c.placeholder;
        // The inspector's copy button is not built while the inspector is closed.
        EXPECT_TRUE(all_pressed(view, c.copy).empty());
        // ADD_FAILURE does not stop the test, so each control without an accessible name is
        // reported, in each language.
        for (const auto* n : kit::unnamed_interactive(view))
            ADD_FAILURE() << "unnamed " << kit::kind_name(n->kind);
    }
    // The loop leaves Chinese selected, so Portuguese has to come back before the placeholder for
    // code mode is compared.
    common::set_ui_language(UiLanguage::Pt);
    s.council_mode = common::CouncilMode::Code;
    EXPECT_TRUE(find_field(view_chat_screen(layout::chat_screen_input(s)),
                           "Peça código — a resposta vem como snippet completo…"));
}

TEST_F(ChatScreenTest, EntriesCopyButtonsAndTheTypingDots) {
    // The entries cover a prompt, an unlabelled answer with a closed think block, a second prompt,
    // and an answer whose think block is still open and so has no visible text yet.
    s.chat.transcript = {
        {"Pergunta", "m", chat::ChatRole::User},
        {"<think>pensando</think>Resposta", std::nullopt, chat::ChatRole::Assistant},
        {"Outra", "m", chat::ChatRole::User},
        {"<think>só isso", "qwen3", chat::ChatRole::Assistant}};
    // The typing dots need both a running request and a last answer with nothing visible. Here
    // "<think>só isso" leaves nothing to show, so "Sintetizando" appears.
    s.chat.generating = true;
    auto view = view_chat_screen(layout::chat_screen_input(s));
    EXPECT_TRUE(find_text(view, "Pergunta"));
    EXPECT_TRUE(find_text(view, "Council"));  // an answer without a label
    EXPECT_TRUE(find_text(view, "Resposta"));
    EXPECT_FALSE(find_text_containing(view, "pensando"));
    EXPECT_TRUE(find_text(view, "qwen3"));
    EXPECT_TRUE(find_text(view, "Sintetizando"));
    // The number is the position in the whole transcript, with prompts and answers counted
    // together. Even the reasoning-only entry keeps an enabled copy button.
    EXPECT_EQ(
        all_pressed(view, "Copiar"),
        (std::vector<std::string>{"CopyEntry(0)", "CopyEntry(1)", "CopyEntry(2)", "CopyEntry(3)"}));
    // Once the request ended the reasoning-only answer is just empty.
    s.chat.generating = false;
    EXPECT_FALSE(find_text(view_chat_screen(layout::chat_screen_input(s)), "Sintetizando"));
}

TEST_F(ChatScreenTest, ComposerSendStopPickerAndAttachment) {
    s.chat.composer_text = "olá";
    s.chat.brain_labels = {"AUTO", "Casa — qwen3"};
    s.chat.pending_attachment = common::chat_attachment::File{"notas.md", "x"};
    auto idle = view_chat_screen(layout::chat_screen_input(s));
    auto composer = find_field(idle, "Pergunte qualquer coisa…");
    ASSERT_TRUE(composer);
    // The message carries the complete new text of the field, not just the added character.
    // s.chat.composer_text stays "olá".
    auto typed = composer.input_message<ChatScreenMessage>("olá!");
    ASSERT_TRUE(typed);
    EXPECT_EQ(state::debug_text(*typed), "InputEdited(\"olá!\")");
    auto enter = composer.submit_message<ChatScreenMessage>();
    ASSERT_TRUE(enter);
    EXPECT_EQ(state::debug_text(*enter), "Submit");
    EXPECT_EQ(pressed(idle, "Enviar"), "Submit");
    EXPECT_EQ(pressed(idle, "Anexar arquivo"), "AttachFile");
    EXPECT_EQ(pressed(idle, "Remover anexo"), "DropAttachment");
    EXPECT_TRUE(find_text(idle, "notas.md"));
    EXPECT_EQ(pressed(idle, "+ Provedor"), "OpenBrainsScreen");
    // The brain picker is looked up as a field, and its input message carries the chosen label as
    // text, in the same form as in brain_labels.
    auto picker = find_field(idle, "IA");
    ASSERT_TRUE(picker);
    EXPECT_EQ(state::debug_text(*picker.input_message<ChatScreenMessage>("Casa — qwen3")),
              "PickBrain(\"Casa — qwen3\")");
    EXPECT_FALSE(find_button(idle, "PARAR"));

    s.chat.generating = true;
    auto busy = view_chat_screen(layout::chat_screen_input(s));
    EXPECT_EQ(pressed(busy, "PARAR"), "Stop");
    EXPECT_FALSE(find_button(busy, "Enviar"));
    // The composer is still there during a request, but it has no submit message, so Enter cannot
    // send a second prompt while the first one runs.
    EXPECT_FALSE(find_field(busy, "Pergunte qualquer coisa…").submit_message<ChatScreenMessage>());
    common::set_ui_language(UiLanguage::En);
    // Only the label is translated; the message stays the same.
    EXPECT_EQ(pressed(view_chat_screen(layout::chat_screen_input(s)), "STOP"), "Stop");
}

TEST_F(ChatScreenTest, TheNoticeOffersRetryAndKeysWhereTheyHelp) {
    s.chat.notice = "Revise a CHAVE do provedor.";
    auto view = view_chat_screen(layout::chat_screen_input(s));
    EXPECT_TRUE(find_text(view, "Revise a CHAVE do provedor."));
    EXPECT_EQ(pressed(view, "IAs & Chaves"), "OpenBrainsScreen");
    // Nothing can be retried yet: the pending message id and the last prompt are both set only
    // below, before the button is expected.
    EXPECT_FALSE(find_button(view, "Tentar de novo"));
    s.chat.pending_message_id = "msg-1";
    s.chat.last_prompt = "p";
    EXPECT_EQ(pressed(view_chat_screen(layout::chat_screen_input(s)), "Tentar de novo"), "Retry");
    // This notice matches no key-related phrase, so the shortcut to the keys goes away although
    // the retry data is still set.
    s.chat.notice = "O modelo encerrou sem produzir uma resposta.";
    EXPECT_FALSE(find_button(view_chat_screen(layout::chat_screen_input(s)), "IAs & Chaves"));
    // Portuguese is active here, yet the English "No provider available for this prompt" is
    // accepted too.
    for (std::string notice :
         {"Nenhum brain disponível", "No provider available for this prompt",
          "Nenhuma IA configurada. Adicione uma chave", "O provedor recusou a credencial."})
        EXPECT_TRUE(notice_offers_keys(notice)) << notice;
    // Matching depends on the active language: the Portuguese opening accepted above no longer
    // counts under English.
    common::set_ui_language(UiLanguage::En);
    EXPECT_TRUE(notice_offers_keys("No brain available"));
    EXPECT_FALSE(notice_offers_keys("Nenhum brain disponível x")) << "a phrase of another language";
}

TEST_F(ChatScreenTest, StatusChipsAndMeters) {
    // Counts below 1000 are written in full; larger ones become thousands with one decimal, so
    // 1240 gives 1.2k.
    EXPECT_EQ(token_count_text(999), "999 tok");
    EXPECT_EQ(token_count_text(1240), "1.2k tok");
    // The saving is relative to the full history and rounded: (999 − 800) / 999 is 19.9%, shown as
    // 20%.
    EXPECT_EQ(savings_meter_text(800, 999),
              std::optional<std::string>("ZUVEZA −20% · 800 tok enviados vs 999 tok do histórico"));
    EXPECT_EQ(
        savings_meter_text(1240, 2000),
        std::optional<std::string>("ZUVEZA −38% · 1.2k tok enviados vs 2.0k tok do histórico"));
    // Without a real saving there is no meter: equal counts, a larger prompt and an empty history
    // all give no value.
    EXPECT_FALSE(savings_meter_text(500, 500));
    EXPECT_FALSE(savings_meter_text(600, 500));
    EXPECT_FALSE(savings_meter_text(0, 0));

    ai::GgufGenerationMetrics m;
    m.tokens_per_second = 41.76;
    // An unset first-token time appears as a dash, while the cache and limit parts are left out
    // until they have something to report. The speed 41.76 is rounded to 41.8.
    EXPECT_EQ(speed_line_text(m), "GGUF · TTFT — · 41.8 tok/s");
    m.ttft_ms = 182;
    m.prefix_cache_tokens = 256;
    m.hit_output_limit = true;
    EXPECT_EQ(speed_line_text(m),
              "GGUF · TTFT 182ms · 41.8 tok/s · cache 256 tok · LIMITE ATINGIDO");
    EXPECT_EQ(load_line_text({ai::LoadPhase::Loading, 0.456f, "x"}),
              "GGUF · CARREGANDO PESOS · 46%");
    EXPECT_EQ(context_meter_text({4096, 0, 1400, 512, 0, 0, 0, 0}),
              "CTX 1400/4096 · 512 reservados");

    EXPECT_EQ(routing_badge_text("AUTO", common::CouncilMode::Code),
              "forçando brain de código (kimi)");
    EXPECT_EQ(routing_badge_text("AUTO", common::CouncilMode::Geral),
              "roteamento tier-0 automático");
    // A pinned brain takes precedence over the mode: Code alters the badge only while the label is
    // AUTO.
    EXPECT_EQ(routing_badge_text("Casa — m", common::CouncilMode::Code),
              "brain fixado — o roteador não interfere");

    auto plain = view_chat_screen(layout::chat_screen_input(s));
    EXPECT_FALSE(find_text_containing(plain, "MEMÓRIAS"));
    EXPECT_FALSE(find_text_containing(plain, "ZUVEZA"));
    EXPECT_FALSE(find_button(plain, "▲ Escalar para o mais forte"));
    s.chat.recalled_memory_count = 3;
    s.chat.zuveza_receipt = chat::SavingsReceipt{1, 800, 999};
    // These are the metrics filled in above, so the 182 ms first-token time must reach the screen.
    s.chat.last_metrics = m;
    s.settings.cascade_enabled = s.chat.tier0_routed = true;
    s.chat.last_prompt = "p";
    auto view = view_chat_screen(layout::chat_screen_input(s));
    EXPECT_TRUE(find_text(view, "3 MEMÓRIAS"));
    EXPECT_TRUE(find_text(view, "ZUVEZA −20% · 800 tok enviados vs 999 tok do histórico"));
    EXPECT_TRUE(find_text_containing(view, "TTFT 182ms"));
    EXPECT_EQ(pressed(view, "▲ Escalar para o mais forte"), "Escalate");
    s.chat.generating = true;
    // A running request hides the escalation button although the settings and prompt that made it
    // appear are unchanged.
    EXPECT_FALSE(
        find_button(view_chat_screen(layout::chat_screen_input(s)), "▲ Escalar para o mais forte"));
}

TEST_F(ChatScreenTest, TheInspector) {
    EXPECT_EQ(pressed(view_chat_screen(layout::chat_screen_input(s)), "INSPECTOR"),
              "ToggleInspector");
    s.chat.chat_inspector_open = true;
    auto empty = view_chat_screen(layout::chat_screen_input(s));
    EXPECT_EQ(pressed(empty, "FECHAR INSPECTOR"), "ToggleInspector");
    EXPECT_TRUE(find_text(empty, "SEM SÍNTESE AINDA"));
    // With an empty transcript no entry has a copy button, so the single one found belongs to the
    // inspector, disabled because there is no answer to copy.
    EXPECT_EQ(all_pressed(empty, "Copiar"), std::vector<std::string>{"disabled"});
    EXPECT_TRUE(find_text(empty, "98.4%"));

    s.chat.transcript = {{"q", "m", chat::ChatRole::User},
                         {"Síntese final", "m", chat::ChatRole::Assistant},
                         {"q2", "m", chat::ChatRole::User},
                         {"<think>ainda", "m", chat::ChatRole::Assistant}};
    s.chat.generating = true;
    s.council_mode = common::CouncilMode::Code;
    // The fraction 0.08 is shown as 8%, next to the phase's title and the detail text given here.
    s.chat.last_load_progress =
        ai::GgufLoadProgress{ai::LoadPhase::Fitting, 0.08f, "selecionando camadas e memória"};
    s.chat.last_context_plan = ai::GgufContextPlan{4096, 5000, 3500, 512, 820, 0, 0, 0};
    ai::GgufGenerationMetrics m;
    m.hit_output_limit = true;
    m.output_limit_tokens = 512;
    s.chat.last_metrics = m;
    auto view = view_chat_screen(layout::chat_screen_input(s));
    EXPECT_TRUE(find_text(view, "MODO CÓDIGO"));
    EXPECT_TRUE(find_text(view, "AJUSTANDO RAM / VRAM"));
    EXPECT_TRUE(find_text(view, "8%"));
    EXPECT_TRUE(find_text(view, "selecionando camadas e memória"));
    EXPECT_TRUE(find_text_containing(view, "Zuveza: -820 caracteres"));
    EXPECT_TRUE(find_text_containing(
        view, "Resposta interrompida ao atingir o limite de saída (512 tokens). Peça"));
    EXPECT_TRUE(find_text(view, "62.0%"));
    // The synthesis is the latest answer with visible text; its copy button says which.
    const auto copies = all_pressed(view, "Copiar");
    ASSERT_FALSE(copies.empty());
    // The inspector's button comes last in tree order, after those of the entries. It names entry
    // 1 because entry 3 holds only unfinished reasoning.
    EXPECT_EQ(copies.back(), "CopyEntry(1)");
    // Once loading reaches Ready, its title is not shown, even though the progress value is still
    // stored and the request is still running.
    s.chat.last_load_progress->phase = ai::LoadPhase::Ready;
    EXPECT_FALSE(find_text(view_chat_screen(layout::chat_screen_input(s)), "MODELO PRONTO"));
}

TEST_F(ChatScreenTest, TheMainLayoutMapsTheScreensMessages) {
    s.screen = common::Screen::Council;
    s.credentials.openai_key = "o";
    auto layout = layout::main_layout_view(s);
    auto f = find_button(layout, "+ Provedor");
    ASSERT_TRUE(f);
    // In the full layout the buttons carry the shell's message type, so the lookup asks for
    // state::Message. The screen's OpenBrainsScreen arrives as Navigate(Brains), and its Submit as
    // a wrapped SendCouncilPrompt.
    auto m = f.press_message<state::Message>();
    ASSERT_TRUE(m);
    EXPECT_EQ(state::debug_text(*m), "Navigate(Brains)");
    EXPECT_EQ(state::debug_text(*find_button(layout, "Enviar").press_message<state::Message>()),
              "Chat(SendCouncilPrompt)");
    s.council_mode = common::CouncilMode::Council;
    // In Council mode the layout has no send button under this name, although s.screen has not
    // changed.
    EXPECT_FALSE(find_button(layout::main_layout_view(s), "Enviar"));
}

}  // namespace
}  // namespace tarnvik::ui::chat
