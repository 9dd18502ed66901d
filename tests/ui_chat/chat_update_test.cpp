// The chat screen's own update: its view's messages and the stream events change the chat's
// state alone, without the application state.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "ui/screens/chat/update.hpp"

namespace tarnvik::ui::chat {
namespace {

namespace cm = state::chat_screen_msg;
using state::ChatEntry;
using state::ChatRole;
using state::ChatScreenMessage;
using state::ChatState;
using state::Instant;
using state::SavingsReceipt;

const Instant kFirst = Instant{} + std::chrono::seconds(5);
const Instant kSecond = Instant{} + std::chrono::seconds(9);

TEST(ChatUpdateTest, TheViewsOwnMessagesChangeTheChatState) {
    ChatState c;
    chat_update(c, cm::InputEdited{"olá"}, kFirst);
    EXPECT_EQ(c.composer_text, "olá");
    EXPECT_TRUE(c.draft_dirty);
    EXPECT_EQ(c.draft_edits, 1u);
    EXPECT_EQ(c.draft_edited_at, kFirst);
    // Every edit counts and moves the marker, so a save names the edit it holds.
    c.draft_dirty = false;
    chat_update(c, cm::InputEdited{"olá!"}, kSecond);
    EXPECT_EQ(c.composer_text, "olá!");
    EXPECT_TRUE(c.draft_dirty);
    EXPECT_EQ(c.draft_edits, 2u);
    EXPECT_EQ(c.draft_edited_at, kSecond);

    chat_update(c, cm::ToggleInspector{}, kFirst);
    EXPECT_TRUE(c.chat_inspector_open);
    chat_update(c, cm::ToggleInspector{}, kFirst);
    EXPECT_FALSE(c.chat_inspector_open);

    chat_update(c, cm::PickBrain{"GGUF Local — tiny"}, kFirst);
    EXPECT_EQ(c.picked_brain_label, "GGUF Local — tiny");

    c.pending_attachment = state::chat_attachment::File{"nota.txt", "texto"};
    c.last_attachment = c.pending_attachment;
    chat_update(c, cm::DropAttachment{}, kFirst);
    EXPECT_FALSE(c.pending_attachment);
    EXPECT_TRUE(c.last_attachment);  // a retry still resends the last turn's attachment
}

// Sending, stopping, retrying, escalating, attaching, the Brains screen and the copy need
// the application: the screen's update leaves the chat as it was.
TEST(ChatUpdateTest, TheShellsMessagesLeaveTheChatStateAlone) {
    const std::vector<ChatScreenMessage> cases = {
        cm::Submit{},           cm::Stop{},       cm::Retry{}, cm::Escalate{}, cm::AttachFile{},
        cm::OpenBrainsScreen{}, cm::CopyEntry{0},
    };
    for (const auto& m : cases) {
        ChatState c;
        c.composer_text = "pergunta";
        c.transcript = {{"pergunta", std::nullopt, ChatRole::User}};
        c.pending_attachment = state::chat_attachment::File{"nota.txt", "texto"};
        c.last_prompt = "anterior";
        c.generating = true;
        chat_update(c, m, kFirst);
        EXPECT_EQ(c.composer_text, "pergunta");
        EXPECT_EQ(c.transcript.size(), 1u);
        EXPECT_TRUE(c.pending_attachment);
        EXPECT_EQ(c.last_prompt, std::optional<std::string>("anterior"));
        EXPECT_TRUE(c.generating);
        EXPECT_EQ(c.draft_edits, 0u);
        EXPECT_FALSE(c.draft_edited_at);
        EXPECT_FALSE(c.chat_inspector_open);
        EXPECT_EQ(c.picked_brain_label, "AUTO");
    }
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
        stream_token(c, k.request, ", mundo");
        stream_fallback(c, k.request, "GGUF Local — tiny");
        stream_load_progress(c, k.request, {ai::LoadPhase::Loading, 0.5f, "x"});
        stream_context_plan(c, k.request, ai::GgufContextPlan{});
        stream_metrics(c, k.request, metrics);
        savings_receipt(c, SavingsReceipt{k.request, 310, 900});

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
    stream_token(c, 3, "solto");
    stream_fallback(c, 3, "outro");
    ASSERT_EQ(c.transcript.size(), 1u);
    EXPECT_EQ(c.transcript[0].content, "pergunta");
    EXPECT_FALSE(c.transcript[0].label);
}

}  // namespace
}  // namespace tarnvik::ui::chat
