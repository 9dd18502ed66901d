// The system prompt's parts and the continuation rule.
#include <gtest/gtest.h>

#include "chat_test_support.hpp"
#include "ui/screens/chat/system_prompt.hpp"

namespace tarnvik::ui::chat {
namespace {

using common::CouncilMode;

// Each case gives a whole prompt and whether it counts as a confirmation. The match takes in the
// full text and not just its start: "ok" passes but "ok obrigado" does not. Case, outer spaces,
// punctuation and the missing accent in "va" make no difference, while text with no words in it
// ("" or "...") is refused.
TEST(ContinuationRule, Confirmations) {
    struct Case {
        std::string text;
        bool confirms;
    };
    const std::vector<Case> cases = {
        {"ok", true},
        {"  OK!  ", true},
        {"Sim, pode.", true},
        {"Pode continuar, por favor.", true},
        {"vá em frente", true},
        {"va em frente", true},
        {"yes, go ahead", true},
        {"好的", true},
        {"请继续", true},
        {"ok obrigado", false},
        {"", false},
        {"...", false},
        {"paramos", false},
        // 49 characters are never a confirmation, whatever they say.
        {"ok" + std::string(47, ' '), false},
        {"ok" + std::string(46, ' '), true},
    };
    // The brackets make leading and trailing spaces visible in a failure message, which matters
    // for the padded cases.
    for (const auto& c : cases)
        EXPECT_EQ(is_continuation_confirmation(c.text), c.confirms) << "[" << c.text << "]";
}

std::vector<ChatEntry> conversation(std::string request, std::string answer) {
    return {{std::move(request), "m", ChatRole::User},
            {std::move(answer), "m", ChatRole::Assistant}};
}

TEST(ContinuationRule, AConfirmedOfferContinuesTheEarlierRequest) {
    // The offer is in capitals and has more words after it, so it must be found regardless of case
    // and without having to end the answer.
    auto t = conversation("Planeje a migração do banco",
                          "Passo 1: backup. Passo 2: schema. POSSO PROSSEGUIR com o passo 3?");
    // The result is the user entry that led to the offer, not the "sim pode" just typed.
    EXPECT_EQ(detect_continuation("sim pode", t),
              std::optional<std::string>("Planeje a migração do banco"));
    // An empty answer after it (a turn that never started) is skipped.
    t.push_back({"", "m", ChatRole::Assistant});
    EXPECT_EQ(detect_continuation("ok", t),
              std::optional<std::string>("Planeje a migração do banco"));
    // An ordinary prompt is no continuation.
    EXPECT_FALSE(detect_continuation("e o passo 4?", t));
    // An offer further back than the answer's last 600 characters does not count.
    auto long_answer = conversation("Planeje", "Posso continuar? " + std::string(600, 'x'));
    // The 600 x's fill the whole window that is searched, which pushes the offer just out of it.
    EXPECT_FALSE(detect_continuation("ok", long_answer));
    // Only confirmations before the offer: the confirmation is the request itself.
    auto only = conversation("ok", "Quer que eu continue?");
    // The only user entry, "ok", is itself a confirmation and is passed over, so the result falls
    // back to the prompt given, "sim".
    EXPECT_EQ(detect_continuation("sim", only), std::optional<std::string>("sim"));
    EXPECT_EQ(
        continuation_block("sim", "sim"),
        "[INÍCIO DA CONTINUAÇÃO CONFIRMADA · estado gerado pelo Tarnvik]\nPedido original ainda "
        "não concluído:\nsim\n\nConfirmação atual do operador: sim\n[FIM DA CONTINUAÇÃO "
        "CONFIRMADA]");
    // The fallback to the prompt needs an offer first: with an empty transcript even a valid
    // confirmation gives no value.
    EXPECT_FALSE(detect_continuation("ok", {}));
}

TEST(ContinuationRule, TheBlockKeepsSixThousandCharacters) {
    const std::string request(5999, 'a');
    // The "é" is character 6000 but takes two bytes in UTF-8, so a limit counted in bytes would
    // cut through it. The "b" is character 6001 and must be dropped.
    const std::string longer = request + "é" + "b";
    const auto block = continuation_block(longer, "ok");
    EXPECT_NE(block.find(request + "é...\n\nConfirmação"), std::string::npos);
    // This search covers the whole block, so it relies on the block's fixed wording having no
    // lowercase "b".
    EXPECT_EQ(block.find('b'), std::string::npos);
    // At 5999 characters the request is kept whole and gets no "...".
    EXPECT_NE(continuation_block(request, "ok").find(request + "\n\nConfirmação"),
              std::string::npos);
}

TEST(SystemPrompt, BaseTextsAndPersona) {
    // The sizes are pinned in bytes, so an edit to either text that changes its length must update
    // the number here.
    EXPECT_EQ(kBaseAssistantText.size(), 1575u);
    EXPECT_EQ(kCoreProtocolText.size(), 1472u);
    EXPECT_NE(kBaseAssistantText.back(), '\n');

    db::residence::ResidenceAgent agent;
    // The name goes in exactly as stored, spaces included, whereas role and system prompt are
    // trimmed further down. Fields left empty add no line.
    agent.name = " Lia ";
    EXPECT_EQ(build_agent_system_prompt(agent),
              std::string(kCoreProtocolText) +
                  "\n\nYou are  Lia , an agent of the Tarnvik AI Residence.\nYou speak in first "
                  "person as  Lia  and never claim to be a generic assistant.");
    agent.name = "Lia";
    agent.role = "  revisora  ";
    agent.personality = "calma";
    agent.system_prompt = "\n Responda curto. \n";
    EXPECT_EQ(build_agent_system_prompt(agent),
              std::string(kCoreProtocolText) +
                  "\n\nYou are Lia, an agent of the Tarnvik AI Residence.\nYou speak in first "
                  "person as Lia and never claim to be a generic assistant.\nRole: revisora\n"
                  "Character: calma\n\nResponda curto.");
}

TEST(SystemPrompt, ModeLinesFollowThePickedLabel) {
    auto cloud = testing::plain_credentials();
    cloud.openai_key = "o";
    const auto none = testing::plain_credentials();
    const std::string base(kBaseAssistantText);
    struct Case {
        bool continuation;
        CouncilMode mode;
        std::string picked;
        bool economy;
        const ai::ProviderCredentials* creds;
        std::string expected;
    };
    // Lines are appended in a fixed order: base, continuation, code mode, economy. They are joined
    // with nothing between them, so any separator has to be part of the constants themselves.
    const std::vector<Case> cases = {
        {false, CouncilMode::Geral, "AUTO", false, &cloud, base},
        {false, CouncilMode::Geral, "AUTO", true, &cloud, base + std::string(kEconomyLine)},
        {false, CouncilMode::Code, "AUTO", true, &cloud,
         base + std::string(kCodeModeLine) + std::string(kEconomyLine)},
        {true, CouncilMode::Code, "OpenAI — gpt-5.1", false, &cloud,
         base + std::string(kContinuationLine) + std::string(kCodeModeLine)},
        // A local pick, or AUTO with no cloud brain, is local mode and never economy.
        {false, CouncilMode::Geral, "GGUF Local — tiny", true, &cloud,
         base + std::string(kLocalModeLine)},
        {false, CouncilMode::Geral, "Nimbrel Local — compact student", true, &cloud,
         base + std::string(kLocalModeLine)},
        {false, CouncilMode::Geral, "AUTO", true, &none, base + std::string(kLocalModeLine)},
    };
    // With a null first argument the prompt starts from kBaseAssistantText instead of the core
    // protocol. The exact comparison also shows that the session id "sess-1" adds nothing to the
    // text.
    for (const auto& c : cases) {
        EXPECT_EQ(build_chat_system_prompt(nullptr, std::string("sess-1"), c.continuation, c.mode,
                                           c.picked, c.economy, *c.creds),
                  c.expected)
            << c.picked;
    }
}

}  // namespace
}  // namespace tarnvik::ui::chat
