// The update arms of the chat screen and of the chat stream events. An event is applied
// only while it belongs to the current request (its number equals `request_seq`); tokens,
// load progress, fallback, done and failed also need a running generation.
#include "db/sessions.hpp"
#include "log/log.hpp"
#include "ui/app/clipboard.hpp"
#include "ui/app/update_arms.hpp"
#include "ui/state/chat.hpp"
#include "ui/state/council.hpp"
#include "ui/state/home.hpp"
#include "ui/state/log_targets.hpp"
#include "ui/state/messages/language.hpp"

namespace tarnvik::ui::app::arms {
namespace {

using state::Screen;

state::ChatEntry* last_assistant(AppState& s) {
    if (s.transcript.empty() || !s.transcript.back().is_assistant()) return nullptr;
    return &s.transcript.back();
}

bool current(const AppState& s, uint64_t request) {
    return request == s.request_seq;
}
bool current_and_generating(const AppState& s, uint64_t request) {
    return current(s, request) && s.generating;
}

std::string empty_answer_notice() {
    return std::string(
        state::tr({"A resposta terminou durante o raciocínio interno. Tente novamente ou aumente o "
                   "limite de saída do modelo "
                   "local.",
                   "The response ended during internal reasoning. Try again or increase the local "
                   "model output limit.",
                   "响应在内部推理期间结束。请重试或提高本地模型的输出限制。"}));
}

std::string restore_notice() {
    return std::string(
        state::tr({"A geração anterior não terminou. Tente de novo para continuar sem duplicar o "
                   "prompt; anexos precisam ser "
                   "selecionados novamente.",
                   "The previous generation did not finish. Try again to continue without "
                   "duplicating the prompt; attachments "
                   "must be selected again.",
                   "上一次生成未完成。重试可继续且不会重复提示词；附件需要重新选择。"}));
}

}  // namespace

AppTask arm(AppState& s, msg::AiToken m) {
    if (!current_and_generating(s, m.request)) return AppTask::none();
    if (auto* e = last_assistant(s)) e->content += m.text;
    return AppTask::none();
}

AppTask arm(AppState& s, msg::AiLoadProgress m) {
    if (!current_and_generating(s, m.request)) return AppTask::none();
    s.load_progress = std::move(m.progress);
    return AppTask::none();
}

AppTask arm(AppState& s, msg::AiContextPlanned m) {
    if (!current(s, m.request)) return AppTask::none();
    s.context_plan = m.plan;
    return AppTask::none();
}

AppTask arm(AppState& s, msg::AiMetrics m) {
    if (!current(s, m.request)) return AppTask::none();
    s.last_metrics = m.metrics;
    return AppTask::none();
}

AppTask arm(AppState& s, msg::AiFallback m) {
    if (!current_and_generating(s, m.request)) return AppTask::none();
    if (auto* e = last_assistant(s)) e->label = std::move(m.label);
    return AppTask::none();
}

AppTask arm(AppState& s, msg::AiDone m) {
    if (!current_and_generating(s, m.request)) return AppTask::none();
    s.generating = false;
    s.chat_cancel.reset();
    std::optional<std::string> cleaned;
    if (auto* e = last_assistant(s)) cleaned = state::strip_think_blocks(e->content);
    if (cleaned && !cleaned->empty()) {
        last_assistant(s)->content = std::move(*cleaned);
        state::persist_answer_and_extract_memories(s);
        state::record_completion_telemetry(s);
        panels::load_recent_sessions(s.panels);
        panels::load_usage_ledger(s.panels);
        return components::zuvezapanel::embeddings_upgrade_task(s.pool);
    }
    state::record_completion_telemetry(s);
    if (last_assistant(s)) s.transcript.pop_back();
    state::mark_pending_prompt_status(s, "failed");
    s.notice = empty_answer_notice();
    return AppTask::none();
}

AppTask arm(AppState& s, msg::AiFailed m) {
    if (!current_and_generating(s, m.request)) return AppTask::none();
    s.generating = false;
    s.chat_cancel.reset();
    if (auto* e = last_assistant(s)) {
        std::string cleaned = state::strip_think_blocks(e->content);
        if (cleaned.empty()) {
            s.transcript.pop_back();
        } else {
            e->content = cleaned + "\n\n" + std::string(state::error_marker_text());
        }
    }
    state::mark_pending_prompt_status(s, "failed");
    s.notice = state::humanize_provider_error(m.error);
    return AppTask::none();
}

AppTask arm(AppState&, msg::AiForwarderFinished m) {
    log::debug(state::kAppTarget, "AI stream forwarder stopped",
               {log::unum("generation", m.request)});
    return AppTask::none();
}

AppTask arm(AppState& s, msg::CouncilInputChanged m) {
    s.composer = std::move(m.text);
    s.draft_dirty = true;
    s.draft_edited_at = state::now_instant();
    return AppTask::none();
}

AppTask arm(AppState& s, msg::SendCouncilPrompt) {
    return state::send_chat_prompt(s, false);
}

AppTask arm(AppState& s, msg::ShortcutSend) {
    if (s.generating || trim(s.composer).empty() || s.screen != Screen::Council)
        return AppTask::none();
    return arm(s, msg::SendCouncilPrompt{});
}

AppTask arm(AppState& s, msg::CancelAi) {
    state::cancel_ai_request(s, true);
    return AppTask::none();
}

AppTask arm(AppState& s, msg::RetryAi) {
    return state::retry_interrupted_prompt(s);
}

AppTask arm(AppState& s, msg::EscalateLast) {
    if (!s.last_prompt || s.generating) return AppTask::none();
    state::discard_failed_answer(s);
    s.one_shot_escalation = true;
    s.composer = *s.last_prompt;
    s.chat_attachment = s.last_attachment;
    s.notice.reset();
    return state::send_chat_prompt(s, false);
}

AppTask arm(AppState&, msg::AttachChatFile) {
    return state::attach_chat_file_task();
}

AppTask arm(AppState& s, msg::ChatFileLoaded m) {
    if (!m.result.has_value()) {
        s.notice = m.result.error();
        return AppTask::none();
    }
    auto& picked = m.result.value();
    if (!picked) return AppTask::none();
    log::info(state::kAppTarget, "anexo do chat carregado: " + picked->name());
    s.chat_attachment = std::move(*picked);
    s.notice.reset();
    return AppTask::none();
}

AppTask arm(AppState& s, msg::ClearChatAttachment) {
    s.chat_attachment.reset();
    return AppTask::none();
}

AppTask arm(AppState& s, msg::ChatBrainPicked m) {
    s.picked_brain = std::move(m.label);
    return AppTask::none();
}

AppTask arm(AppState& s, msg::ToggleChatInspector) {
    s.chat_inspector_open = !s.chat_inspector_open;
    return AppTask::none();
}

AppTask arm(AppState& s, msg::ZuvezaReceipt m) {
    s.zuveza_receipt = std::make_pair(m.sent_tokens, m.saved_tokens);
    return AppTask::none();
}

AppTask arm(AppState& s, msg::CopyChatMessage m) {
    if (m.index >= s.transcript.size()) return AppTask::none();
    const auto& e = s.transcript[m.index];
    return copy_to_clipboard_task(e.is_assistant() ? state::strip_think_blocks(e.content)
                                                   : e.content);
}

AppTask arm(AppState& s, msg::RestoreRecovery) {
    auto recovery = std::exchange(s.recovery, std::nullopt);
    if (!recovery) return AppTask::none();
    if (recovery->pending) {
        const auto& p = *recovery->pending;
        state::reopen_session(s, p.session_id);
        s.pending_message_id = p.message_id;
        s.last_prompt = p.content;
        s.notice = restore_notice();
    }
    if (recovery->draft) s.composer = *recovery->draft;
    state::switch_screen(s, Screen::Council);
    return AppTask::none();
}

AppTask arm(AppState& s, msg::DismissRecovery) {
    auto recovery = std::exchange(s.recovery, std::nullopt);
    if (recovery && recovery->pending && s.pool) {
        if (auto conn = db::pool_checkout(*s.pool)) {
            (void)db::set_message_status(*conn, recovery->pending->session_id,
                                         recovery->pending->message_id, "dismissed");
        }
    }
    state::save_council_draft_text(s);
    return AppTask::none();
}

}  // namespace tarnvik::ui::app::arms
