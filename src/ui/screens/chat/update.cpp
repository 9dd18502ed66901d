// The chat screen's update: one arm per chat message.
#include "ui/screens/chat/update.hpp"

#include <utility>

#include "ai/provider_texts.hpp"
#include "base/text/text.hpp"
#include "log/log.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/dispatch.hpp"
#include "ui/screens/chat/attachment_job.hpp"
#include "ui/screens/chat/log_target.hpp"

namespace tarnvik::ui::chat {
namespace {

namespace cm = chat_msg;

// The lists that show a finished turn's rows: the embeddings, the cost rollup, the recent
// sessions and the usage ledger.
ChatUpdate reload_after_turn(ChatUpdate out = {}) {
    out.request(shell::UpgradeEmbeddings{});
    out.request(shell::LoadCostRollup{});
    out.request(shell::ReloadSessions{});
    out.request(shell::ReloadUsageLedger{});
    return out;
}

namespace arms {

ChatUpdate arm(ChatState& c, cm::CouncilInputChanged m, const ChatContext& ctx) {
    c.composer_text = std::move(m.text);
    // Typing is what marks the draft dirty: `take_prompt` and `restore_draft` set the composer
    // without touching the draft fields.
    c.draft_dirty = true;
    ++c.draft_edits;
    c.draft_edited_at = ctx.now;
    return {};
}

ChatUpdate arm(ChatState& c, cm::SendCouncilPrompt, const ChatContext& ctx) {
    return send_chat_prompt(c, ctx, false);
}

// Passes `true` so the stopped answer keeps its text plus the interrupted marker, or the marker
// alone when nothing visible had arrived. Leaving a conversation passes `false` instead.
ChatUpdate arm(ChatState& c, cm::CancelAi, const ChatContext& ctx) {
    return cancel_ai_request(c, ctx, true);
}

ChatUpdate arm(ChatState& c, cm::RetryAi, const ChatContext& ctx) {
    return retry_interrupted_prompt(c, ctx);
}

ChatUpdate arm(ChatState& c, cm::EscalateLast, const ChatContext& ctx) {
    return escalate_last_prompt(c, ctx);
}

// The file picker, then the file read and prepared; completes with ChatFileLoaded.
ChatUpdate arm(ChatState&, cm::AttachChatFile, const ChatContext& ctx) {
    // The job runs on the Io pool, so it captures its own copy of the picker and nothing of the
    // chat state; the outcome reaches the state only through the message.
    return ChatTask::perform(
        "chat.attach_file", runtime::PoolKind::Io, [picker = ctx.pick_file]() -> ChatMessage {
            std::optional<std::filesystem::path> path;
            if (picker) path = picker();
            // No picker or no chosen path is a success holding an empty optional, not an error, so
            // the `ChatFileLoaded` arm can tell it from a file that failed to load.
            if (!path) {
                return cm::ChatFileLoaded{common::TextResult<std::optional<ChatAttachment>>(
                    std::optional<ChatAttachment>())};
            }
            return cm::ChatFileLoaded{load_chat_attachment(*path)};
        });
}

ChatUpdate arm(ChatState& c, cm::ChatFileLoaded m, const ChatContext&) {
    // A failed load only sets the notice; an attachment picked earlier stays pending.
    if (!m.result.has_value()) {
        c.notice = m.result.error();
        return {};
    }
    auto& picked = m.result.value();
    // Nothing was picked: the earlier attachment and the notice both stay as they were.
    if (!picked) return {};
    log::info(kChatLogTarget, "anexo do chat carregado: " + picked->name());
    c.pending_attachment = std::move(*picked);
    c.notice.reset();
    return {};
}

ChatUpdate arm(ChatState& c, cm::ClearChatAttachment, const ChatContext&) {
    c.pending_attachment.reset();
    return {};
}

ChatUpdate arm(ChatState& c, cm::ChatBrainPicked m, const ChatContext&) {
    c.picked_brain_label = std::move(m.label);
    return {};
}

ChatUpdate arm(ChatState& c, cm::ToggleChatInspector, const ChatContext&) {
    c.chat_inspector_open = !c.chat_inspector_open;
    return {};
}

ChatUpdate arm(ChatState& c, cm::CopyChatMessage m, const ChatContext&) {
    // The transcript can shrink or be cleared after the index was taken, so an index at or past
    // the end copies nothing.
    if (m.index >= c.transcript.size()) return {};
    const auto& e = c.transcript[m.index];
    // An answer still being streamed holds its raw text, think blocks included, so they are
    // stripped here too; a prompt is copied exactly as written.
    return ChatUpdate().request(
        shell::Copy{e.is_assistant() ? ai::strip_think_blocks(e.content) : e.content});
}

ChatUpdate arm(ChatState& c, cm::AiToken m, const ChatContext&) {
    if (!is_current_generation(c, m.request)) return {};
    // Tokens are appended raw. Think blocks are stripped from the whole text when the turn ends,
    // since a block can span several tokens.
    if (auto* e = last_answer(c)) e->content += m.text;
    return {};
}

ChatUpdate arm(ChatState& c, cm::AiLoadProgress m, const ChatContext&) {
    // The running generation is required because `fail_chat_request` clears an unfinished load's
    // progress; a late report would otherwise bring the old percentage back.
    if (is_current_generation(c, m.request)) c.last_load_progress = std::move(m.progress);
    return {};
}

ChatUpdate arm(ChatState& c, cm::AiContextPlanned m, const ChatContext&) {
    if (is_current_request(c, m.request)) c.last_context_plan = m.plan;
    return {};
}

ChatUpdate arm(ChatState& c, cm::AiMetrics m, const ChatContext&) {
    // These figures may still arrive after the turn has ended. The completion reads
    // `hit_output_limit` from them to decide whether the answer is stored as whole, and copies
    // them into the cost record, so only metrics that arrive before `AiDone` count there.
    if (is_current_request(c, m.request)) c.last_metrics = m.metrics;
    return {};
}

// The brain that answers instead: the answer's label.
ChatUpdate arm(ChatState& c, cm::AiFallback m, const ChatContext&) {
    if (!is_current_generation(c, m.request)) return {};
    if (auto* e = last_answer(c)) e->label = std::move(m.label);
    return {};
}

ChatUpdate arm(ChatState& c, cm::AiDone m, const ChatContext& ctx) {
    // A turn ends once: the first `AiDone` or `AiFailed` clears `generating`, so a second one is
    // dropped. A stop also raises the number: if request 7 is stopped, `request_seq` becomes 8 and
    // a late `AiDone` for 7 no longer matches.
    if (!is_current_generation(c, m.request)) return {};
    auto end = complete_chat_request(c, ctx, m.cut_off);
    // With a database the returned job reports `ChatTurnStored`, and that arm reloads the lists
    // once the rows are written. `answered_unstored` is true only without a pool, where no such
    // message will come, so the reload is requested at once.
    if (!end.answered_unstored) return ChatUpdate(std::move(end.rows));
    return reload_after_turn();
}

ChatUpdate arm(ChatState& c, cm::AiFailed m, const ChatContext& ctx) {
    if (!is_current_generation(c, m.request)) return {};
    return fail_chat_request(c, ctx, m.error);
}

// The local model's file was gone as the request started and no other brain takes the
// send: the turn fails with the routing's own notice (the picked local brain gone puts the
// picker back on AUTO, as a send finds it).
ChatUpdate arm(ChatState& c, cm::AiRouteGone m, const ChatContext& ctx) {
    if (!is_current_generation(c, m.request)) return {};
    ChatTask out = fail_chat_request(c, ctx, "");
    // This must follow `fail_chat_request`, which sets a notice of its own from the empty error
    // text; the routing's notice replaces it.
    c.notice = std::move(m.notice);
    if (m.picked_gone) c.picked_brain_label = "AUTO";
    return ChatUpdate(std::move(out));
}

ChatUpdate arm(ChatState&, cm::AiForwarderFinished m, const ChatContext&) {
    // Only logged: the message changes no state, so its request number needs no check.
    log::debug(kChatLogTarget, "AI stream forwarder stopped", {log::unum("generation", m.request)});
    return {};
}

// A recall of an earlier or stopped request would show another turn's count: dropped.
ChatUpdate arm(ChatState& c, cm::CouncilRecall m, const ChatContext&) {
    if (is_current_request(c, m.request)) c.recalled_memory_count = m.count;
    return {};
}

// A receipt of an earlier or stopped request would feed this turn's cost record: dropped.
ChatUpdate arm(ChatState& c, cm::ZuvezaReceipt m, const ChatContext&) {
    if (is_current_request(c, m.request))
        c.zuveza_receipt = SavingsReceipt{m.request, m.sent_tokens, m.baseline_tokens};
    return {};
}

ChatUpdate arm(ChatState& c, cm::ChatPromptStored m, const ChatContext&) {
    prompt_stored(c, m);
    return {};
}

// The answer's rows are stored: the lists that show them reload.
ChatUpdate arm(ChatState& c, cm::ChatTurnStored m, const ChatContext&) {
    turn_stored(c, m);
    return reload_after_turn();
}

// Rows refused before are stored now: the lists that show them reload.
ChatUpdate arm(ChatState& c, cm::ChatRowsStored m, const ChatContext&) {
    rows_stored_later(c, m);
    return reload_after_turn();
}

}  // namespace arms
}  // namespace

ChatUpdate chat_update(ChatState& c, ChatMessage m, const ChatContext& ctx) {
    // Every chat message has its overload of `arms::arm`.
    const auto kArms = [&ctx](ChatState& s, auto&& x) -> decltype(arms::arm(
                                                          s, std::forward<decltype(x)>(x), ctx)) {
        // The trailing `decltype` makes the lambda uncallable for a type that no overload accepts,
        // instead of failing inside its body.
        return arms::arm(s, std::forward<decltype(x)>(x), ctx);
    };
    return kit::dispatch(c, std::move(m), kArms);
}

bool shortcut_may_send(const ChatState& c) {
    return !c.generating && !text::is_blank(c.composer_text);
}

bool is_current_request(const ChatState& c, uint64_t request) {
    return request == c.request_seq;
}

// The number alone is not enough: a turn that completed or failed keeps its `request_seq` until it
// is raised again, and only `generating` shows that it is over.
bool is_current_generation(const ChatState& c, uint64_t request) {
    return is_current_request(c, request) && c.generating;
}

// The pointer goes into the transcript vector, so it must not be used after an entry is added or
// removed; callers ask again. It is null for an empty transcript or one that ends with a prompt.
ChatEntry* last_answer(ChatState& c) {
    if (c.transcript.empty() || !c.transcript.back().is_assistant()) return nullptr;
    return &c.transcript.back();
}

void dismiss_overlays(ChatState& c) {
    c.chat_inspector_open = false;
    c.notice.reset();
}

void show_notice(ChatState& c, UiText text) {
    c.notice = std::move(text);
}

void add_notice(ChatState& c, const UiText& text) {
    // With "A" shown, adding "B" gives "A B"; with no notice, the text stands alone without a
    // leading space.
    c.notice = c.notice ? *c.notice + " " + text : text;
}

void take_prompt(ChatState& c, std::string text) {
    c.composer_text = std::move(text);
}

void restore_draft(ChatState& c, std::string draft) {
    c.composer_text = std::move(draft);
}

void restore_pending_prompt(ChatState& c, std::optional<std::string> message_id,
                            std::optional<std::string> prompt) {
    // `retry_interrupted_prompt` needs both the id and the prompt. If either is empty, a retry
    // sends nothing and only shows the no-retry notice.
    c.pending_message_id = std::move(message_id);
    c.last_prompt = std::move(prompt);
    c.notice = UiText(
        common::Tr{"A geração anterior não terminou. Tente de novo para continuar sem duplicar o "
                   "prompt; anexos precisam ser "
                   "selecionados novamente.",
                   "The previous generation did not finish. Try again to continue without "
                   "duplicating the prompt; attachments "
                   "must be selected again.",
                   "上一次生成未完成。重试可继续且不会重复提示词；附件需要重新选择。"});
}

void brains_changed(ChatState& c, std::vector<std::string> labels) {
    c.brain_labels = std::move(labels);
    // AUTO counts as known even when `labels` does not list it, so an empty list leaves AUTO in
    // place and turns any other pick into AUTO.
    bool picked_known = c.picked_brain_label == "AUTO";
    for (const auto& l : c.brain_labels) picked_known = picked_known || l == c.picked_brain_label;
    if (!picked_known) c.picked_brain_label = "AUTO";
}

}  // namespace tarnvik::ui::chat
