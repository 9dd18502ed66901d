// The chat screen's own update, without the application state: its view's messages, the
// requests it makes of the shell, and the stream events of the current request.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ui/screens/chat/draft.hpp"
#include "ui/screens/chat/update.hpp"

namespace tarnvik::ui::chat {
namespace {

namespace cm = chat_msg;
using common::Instant;

const Instant kFirst = Instant{} + std::chrono::seconds(5);
const Instant kSecond = Instant{} + std::chrono::seconds(9);

ChatContext at(Instant now) {
    ChatContext ctx;
    ctx.now = now;
    return ctx;
}

TEST(ChatUpdateTest, TheViewsOwnMessagesChangeTheChatState) {
    ChatState c;
    chat_update(c, cm::CouncilInputChanged{"olá"}, at(kFirst));
    EXPECT_EQ(c.composer_text, "olá");
    EXPECT_TRUE(c.draft_dirty);
    EXPECT_EQ(c.draft_edits, 1u);
    EXPECT_EQ(c.draft_edited_at, kFirst);
    // Every edit counts and moves the marker, so a save names the edit it holds.
    c.draft_dirty = false;
    chat_update(c, cm::CouncilInputChanged{"olá!"}, at(kSecond));
    EXPECT_EQ(c.composer_text, "olá!");
    EXPECT_TRUE(c.draft_dirty);
    EXPECT_EQ(c.draft_edits, 2u);
    EXPECT_EQ(c.draft_edited_at, kSecond);

    chat_update(c, cm::ToggleChatInspector{}, at(kFirst));
    EXPECT_TRUE(c.chat_inspector_open);
    chat_update(c, cm::ToggleChatInspector{}, at(kFirst));
    EXPECT_FALSE(c.chat_inspector_open);

    chat_update(c, cm::ChatBrainPicked{"GGUF Local — tiny"}, at(kFirst));
    EXPECT_EQ(c.picked_brain_label, "GGUF Local — tiny");

    c.pending_attachment = common::chat_attachment::File{"nota.txt", "texto"};
    c.last_attachment = c.pending_attachment;
    chat_update(c, cm::ClearChatAttachment{}, at(kFirst));
    EXPECT_FALSE(c.pending_attachment);
    EXPECT_TRUE(c.last_attachment);  // a retry still resends the last turn's attachment
}

// A draft write that failed says so; once a later write stores the latest edit, the notice
// goes, unless something else has been said since. A write of an older edit proves nothing.
TEST(ChatUpdateTest, ANoticeThatTheDraftWasNotSavedGoesOnceItIsSaved) {
    const common::UiText failed(
        "Não foi possível salvar a configuração “rascunho da conversa”: "
        "database is locked");
    const struct {
        const char* what;
        bool retried;
        std::optional<std::string> said_since;
        uint64_t stored_edit;  // of the two edits
        bool notice_goes;
    } cases[] = {
        {"a failure, then the latest edit stored", false, std::nullopt, 2, true},
        {"a failure kept for another try, then stored", true, std::nullopt, 2, true},
        {"another notice since", false, "O prompt não foi enviado.", 2, false},
        {"only an older edit stored", false, std::nullopt, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ChatState chat;
        chat_update(chat, cm::CouncilInputChanged{"rascunho"}, at(kFirst));
        chat_update(chat, cm::CouncilInputChanged{"rascunho novo"}, at(kSecond));
        council_draft_written(chat, 2, failed, c.retried);
        ASSERT_TRUE(chat.notice);
        EXPECT_TRUE(chat.notice->str().starts_with(failed.str()));
        if (c.said_since) chat.notice = common::UiText(*c.said_since);
        council_draft_written(chat, c.stored_edit, std::nullopt);
        EXPECT_EQ(!chat.notice, c.notice_goes) << (chat.notice ? chat.notice->str() : "");
        if (c.said_since && chat.notice) {
            EXPECT_EQ(chat.notice->str(), *c.said_since);
        }
    }
}

// The clipboard crosses screens: a copy leaves as the shell's request, an answer without its
// think blocks, an entry that is gone as nothing.
TEST(ChatUpdateTest, TheCopyIsARequestToTheShell) {
    ChatState c;
    c.transcript = {{"pergunta", std::nullopt, ChatRole::User},
                    {"<think>plano</think>Resposta", std::nullopt, ChatRole::Assistant}};

    struct Case {
        size_t index;
        std::optional<std::string> copied;
    };
    const std::vector<Case> cases = {{0, "pergunta"}, {1, "Resposta"}, {2, std::nullopt}};
    for (const auto& k : cases) {
        auto out = chat_update(c, cm::CopyChatMessage{k.index}, at(kFirst));
        if (!k.copied) {
            EXPECT_TRUE(out.requests.empty()) << k.index;
            continue;
        }
        ASSERT_EQ(out.requests.size(), 1u) << k.index;
        const auto* copy = std::get_if<shell::Copy>(&out.requests[0]);
        ASSERT_TRUE(copy) << k.index;
        EXPECT_EQ(copy->text, *k.copied);
    }
    EXPECT_EQ(c.transcript.size(), 2u);
}

TEST(ChatUpdateTest, StreamEventsCountOnlyForTheCurrentRequest) {
    struct Case {
        const char* what;
        uint64_t request;
        bool generating;
        bool answer_grows;  // tokens, the fallback's label and the load progress
        bool figures_kept;  // the context plan, the metrics and the savings receipt
    };
    const std::vector<Case> cases = {
        {"the running request", 7, true, true, true},
        {"the current request after its end", 7, false, false, true},
        {"an earlier request", 6, true, false, false},
        {"a later number", 8, true, false, false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        ChatState c;
        c.request_seq = 7;
        c.generating = k.generating;
        c.transcript = {{"pergunta", std::nullopt, ChatRole::User},
                        {"Olá", std::nullopt, ChatRole::Assistant}};
        ai::GgufGenerationMetrics metrics;
        metrics.generated_tokens = 42;
        const ChatContext ctx = at(kFirst);
        chat_update(c, cm::AiToken{k.request, ", mundo"}, ctx);
        chat_update(c, cm::AiFallback{k.request, "GGUF Local — tiny"}, ctx);
        chat_update(c, cm::AiLoadProgress{k.request, {ai::LoadPhase::Loading, 0.5f, "x"}}, ctx);
        chat_update(c, cm::AiContextPlanned{k.request, ai::GgufContextPlan{}}, ctx);
        chat_update(c, cm::AiMetrics{k.request, metrics}, ctx);
        chat_update(c, cm::ZuvezaReceipt{k.request, 310, 900}, ctx);

        EXPECT_EQ(c.transcript.back().content, k.answer_grows ? "Olá, mundo" : "Olá");
        EXPECT_EQ(c.transcript.back().label.has_value(), k.answer_grows);
        EXPECT_EQ(c.last_load_progress.has_value(), k.answer_grows);
        EXPECT_EQ(c.last_context_plan.has_value(), k.figures_kept);
        EXPECT_EQ(c.last_metrics.has_value(), k.figures_kept);
        EXPECT_EQ(c.zuveza_receipt.has_value(), k.figures_kept);
        EXPECT_EQ(is_current_request(c, k.request), k.figures_kept);
        EXPECT_EQ(is_current_generation(c, k.request), k.answer_grows);
    }
}

// A token with no answer to grow (the last entry is the prompt) changes nothing.
TEST(ChatUpdateTest, ATokenNeedsAnAnswerToGrow) {
    ChatState c;
    c.request_seq = 3;
    c.generating = true;
    c.transcript = {{"pergunta", std::nullopt, ChatRole::User}};
    EXPECT_EQ(last_answer(c), nullptr);
    chat_update(c, cm::AiToken{3, "solto"}, at(kFirst));
    chat_update(c, cm::AiFallback{3, "outro"}, at(kFirst));
    ASSERT_EQ(c.transcript.size(), 1u);
    EXPECT_EQ(c.transcript[0].content, "pergunta");
    EXPECT_FALSE(c.transcript[0].label);
}

}  // namespace
}  // namespace tarnvik::ui::chat
