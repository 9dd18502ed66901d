// The chat's services (see chat.hpp). Cancel, retry, discard and the prompt status follow the
// chat's rules; the send stores the session and the prompt and pushes the turn, and its
// request task stands in for the route choice and the brain stream, which are not built yet.
#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "db/sessions.hpp"
#include "log/log.hpp"
#include "ui/state/chat.hpp"
#include "ui/state/log_targets.hpp"
#include "ui/state/messages/language.hpp"

namespace tarnvik::ui::state {
namespace {

// Runs a chat turn directly on the application state: sending, stopping, retrying, storing the
// answer and listing the brains to pick from. send_chat_prompt pushes a user entry and an empty
// assistant entry, stores the prompt through the pool and starts a task that reports through the
// event slot. The later steps work on the last transcript entry and on pending_message_id, which
// marks a stored prompt that still lacks a stored answer. Database work happens during the call,
// so the ids are in the state when it returns.
std::string trim_unicode(std::string_view s) {
    size_t first = std::string::npos, last = 0;
    int32_t i = 0;
    const auto len = static_cast<int32_t>(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    while (i < len) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(p, i, len, c);
        // U8_NEXT gives a negative value for an ill-formed byte sequence. It counts as content, so
        // broken bytes at the ends are kept rather than trimmed.
        if (c < 0 || !u_isUWhiteSpace(c)) {
            // The offsets are bytes, with last just past the final visible character: for "  oi "
            // first is 2 and last is 4, which leaves "oi".
            if (first == std::string::npos) first = static_cast<size_t>(start);
            last = static_cast<size_t>(i);
        }
    }
    if (first == std::string::npos) return {};
    return std::string(s.substr(first, last - first));
}

// The first `n` scalar values of `s`, and whether anything was cut.
std::pair<std::string, bool> first_chars(std::string_view s, size_t n) {
    int32_t i = 0;
    const auto len = static_cast<int32_t>(s.size());
    const auto* p = reinterpret_cast<const uint8_t*>(s.data());
    size_t count = 0;
    // Stepping by whole characters keeps a cut from splitting one. For "ação" and n = 2 the index
    // stops at 3, after the two-byte "ç", and the result is "aç" with true.
    while (i < len && count < n) {
        UChar32 c;
        U8_NEXT(p, i, len, c);
        ++count;
    }
    return {std::string(s.substr(0, static_cast<size_t>(i))), i < len};
}

// Searches the whole text, because a marker may follow a partial answer. The prefixes of all three
// languages are tried, so an answer marked before a language change is still recognised.
bool is_failed_answer(std::string_view content) {
    for (std::string_view prefix : {"[Geração interrompida por erro",
                                    "[Generation interrupted by an error", "[生成因错误中断"}) {
        if (content.find(prefix) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

// Each translation must keep the opening words that is_failed_answer looks for, or
// discard_failed_answer will leave the failed answer in the transcript.
std::string_view error_marker_text() {
    return tr({"[Geração interrompida por erro — tente novamente]",
               "[Generation interrupted by an error — try again]", "[生成因错误中断 — 请重试]"});
}

// These texts contain none of the failure prefixes, so a partial answer stopped by the operator is
// not dropped as a failed one.
std::string_view interrupted_marker_text() {
    return tr({"[Geração interrompida pelo operador]", "[Generation interrupted by the operator]",
               "[生成已被操作者中断]"});
}

AppTask send_chat_prompt(AppState& s, bool retry) {
    if (s.generating) return AppTask::none();
    std::string prompt = retry ? s.last_prompt.value_or(std::string()) : trim_unicode(s.composer);
    // A reference into the state: the exchange below empties chat_attachment, so source serves
    // only to choose the default prompt.
    const std::optional<ChatAttachment>& source = retry ? s.last_attachment : s.chat_attachment;
    if (prompt.empty()) {
        if (!source) return AppTask::none();
        prompt = std::holds_alternative<chat_attachment::Image>(source->v)
                     ? std::string(
                           tr({"Analise e descreva a imagem anexada.",
                               "Analyze and describe the attached image.", "分析并描述所附图像。"}))
                     : std::string(tr({"Analise o arquivo anexado e resuma os pontos principais.",
                                       "Analyze the attached file and summarize its main points.",
                                       "分析附件并总结要点。"}));
    }
    std::optional<ChatAttachment> attachment;
    if (retry) {
        attachment = s.last_attachment;
    } else {
        // Taking the attachment out of the state keeps the next prompt from carrying it again.
        attachment = std::exchange(s.chat_attachment, std::nullopt);
    }
    const std::string shown =
        attachment ? prompt + "\n\n[anexo: " + attachment->name() + "]" : prompt;
    // Only the bare prompt is remembered. For "resuma" with notas.txt the transcript shows
    // "resuma", a blank line and "[anexo: notas.txt]", but a retry starts again from "resuma".
    s.last_prompt = prompt;
    s.last_attachment = attachment;

    // A retry finds its user entry already in the transcript, so just the empty answer is added.
    // That entry must be last for the stop and discard steps to find it.
    if (!retry) s.transcript.push_back(ChatEntry{shown, std::nullopt, ChatRole::User});
    s.transcript.push_back(ChatEntry{"", std::nullopt, ChatRole::Assistant});
    if (!retry) {
        s.composer.clear();
        s.draft_dirty = false;
        s.draft_edited_at.reset();
        // The saved draft is emptied along with the composer; otherwise the text just sent would
        // remain stored as an unsent draft.
        write_setting(s, "council_draft_v1", "");
    }
    s.generating = true;
    s.notice.reset();
    s.context_plan.reset();
    s.last_metrics.reset();
    s.load_progress.reset();
    if (retry) {
        // The retried prompt keeps its row and pending_message_id. A new prompt clears the id
        // first, so a failed insert cannot leave the previous prompt's id in place.
        mark_pending_prompt_status(s, "pending");
    } else {
        s.pending_message_id.reset();
    }
    const uint64_t request = ++s.request_seq;
    s.chat_cancel = runtime::new_cancel_handle();

    if (!retry && s.pool) {
        if (auto conn = db::pool_checkout(*s.pool)) {
            // The first stored prompt creates the session and names it after its first 60
            // characters, taken from the prompt without the attachment line. Later prompts reuse
            // the session.
            if (!s.session_id) {
                auto [title, cut] = first_chars(prompt, 60);
                if (cut) title += "…";
                if (auto id = db::insert_session(*conn, title, "conclave")) {
                    s.session_id = std::move(id).value();
                } else {
                    log::error(kStateTarget,
                               "Falha ao criar sessão do Council: " + id.error().display());
                }
            }
            // Checked again because creating the session may have failed. The turn then goes on in
            // the transcript alone, with no row and no pending id.
            if (s.session_id) {
                if (auto id =
                        db::insert_message(*conn, *s.session_id, "user", std::nullopt, shown)) {
                    s.pending_message_id = std::move(id).value();
                } else {
                    log::error(kStateTarget, "Falha ao persistir prompt: " + id.error().display());
                }
            }
        }
    }

    // The request task: until the brains are reachable it reports that none answered.
    s.standin_calls.push_back("chat.request");
    auto slot = s.ai_event_slot;
    // Slot, handle and number are copied into the task, which runs on another thread and must not
    // reach into the state.
    auto cancel = *s.chat_cancel;
    return AppTask::fire("chat.request", runtime::PoolKind::Io, [slot, cancel, request] {
        // A cancelled request sends no failure, but AiForwarderFinished still follows, so the end
        // of the task is reported in both cases.
        if (!cancel.is_cancelled()) {
            send_ai_event_step(slot,
                               msg::AiFailed{request, "no provider: nenhum brain configurado"});
        }
        send_ai_event_step(slot, msg::AiForwarderFinished{request});
    });
}

void cancel_ai_request(AppState& s, bool keep_marker) {
    // Taking the handle out makes a second stop find none and not trigger it again.
    auto handle = std::exchange(s.chat_cancel, std::nullopt);
    const bool was_running = handle.has_value() || s.generating;
    if (handle) runtime::trigger_cancel(*handle);
    if (was_running) {
        // Must come before pending_message_id is cleared below, since that id tells which row to
        // mark.
        mark_pending_prompt_status(s, "cancelled");
        // The stopped request's number no longer equals request_seq, so its late events can be
        // told from those of a newer one.
        ++s.request_seq;
    }
    s.generating = false;
    s.pending_message_id.reset();
    if (!s.transcript.empty() && s.transcript.back().is_assistant()) {
        auto& last = s.transcript.back();
        std::string stripped = strip_think_blocks(last.content);
        if (!stripped.empty()) {
            if (keep_marker) stripped += "\n\n" + std::string(interrupted_marker_text());
            last.content = std::move(stripped);
        } else if (keep_marker) {
            last.content = std::string(interrupted_marker_text());
        } else {
            // With neither visible text nor a marker, the empty entry is removed instead of
            // staying as a blank answer.
            s.transcript.pop_back();
        }
    }
}

// Needs both the stored row and the remembered prompt; a stop clears the row's id, so a stopped
// prompt gets the notice. The failed answer goes first because the send adds a fresh empty one.
AppTask retry_interrupted_prompt(AppState& s) {
    if (s.pending_message_id && s.last_prompt) {
        discard_failed_answer(s);
        s.notice.reset();
        return send_chat_prompt(s, true);
    }
    s.notice = std::string(
        tr({"Não há um prompt interrompido disponível para nova tentativa.",
            "There is no interrupted prompt available to retry.", "没有可重试的中断提示词。"}));
    return AppTask::none();
}

void discard_failed_answer(AppState& s) {
    if (s.transcript.empty() || !s.transcript.back().is_assistant()) return;
    const auto& content = s.transcript.back().content;
    if (trim_unicode(content).empty() || is_failed_answer(content)) s.transcript.pop_back();
}

// Without a pool, a session or an assistant entry at the end, nothing is stored and the prompt
// stays pending. A failed insert also leaves it pending, so it can be retried.
void persist_answer_and_extract_memories(AppState& s) {
    s.standin_calls.push_back("persist_answer_and_extract_memories");
    if (!s.pool || !s.session_id || s.transcript.empty() || !s.transcript.back().is_assistant())
        return;
    auto conn = db::pool_checkout(*s.pool);
    if (!conn) return;
    const auto& answer = s.transcript.back();
    const std::optional<std::string_view> advisor =
        answer.label ? std::optional<std::string_view>(*answer.label) : std::nullopt;
    if (auto r = db::insert_message(*conn, *s.session_id, "advisor", advisor, answer.content); !r) {
        log::error(kStateTarget, "Falha ao persistir síntese: " + r.error().display());
        return;
    }
    // The stored answer settles the prompt: nothing is left to retry.
    s.pending_message_id.reset();
}

void record_completion_telemetry(AppState& s) {
    s.standin_calls.push_back("record_completion_telemetry");
}

// Marking is best effort: without ids or a connection it returns silently, and the result of the
// update is not checked.
void mark_pending_prompt_status(AppState& s, std::string_view status) {
    if (!s.session_id || !s.pending_message_id || !s.pool) return;
    auto conn = db::pool_checkout(*s.pool);
    if (!conn) return;
    (void)db::set_message_status(*conn, *s.session_id, *s.pending_message_id, status);
}

AppTask attach_chat_file_task() {
    // The file picker comes with the chat screen; until then the picker reports closed.
    return AppTask::perform("chat.attach_file", runtime::PoolKind::Blocking, []() -> Message {
        return msg::ChatFileLoaded{
            TextResult<std::optional<ChatAttachment>>(std::optional<ChatAttachment>())};
    });
}

std::optional<std::string_view> provider_key_env_var(std::string_view provider_id) {
    if (provider_id == "openai") return "OPENAI_API_KEY";
    if (provider_id == "moonshot") return "MOONSHOT_API_KEY";
    if (provider_id == "zai") return "ZAI_API_KEY";
    return std::nullopt;
}

// Lists the choices with "AUTO" first and then one "name — model" label for each configured brain.
// The hosted one needs both its URL and its token.
std::vector<std::string> brain_route_label(const ProviderCredentials& c) {
    std::vector<std::string> out{"AUTO"};
    if (c.opencode_key) out.push_back("OpenCode Zen — " + c.opencode_model);
    if (c.moonshot_key) out.push_back("Moonshot — " + c.moonshot_model);
    if (c.zai_key) out.push_back("ZAI — " + c.zai_model);
    if (c.openai_key) out.push_back("OpenAI — " + c.openai_model);
    if (c.hosted_url && c.hosted_token) out.push_back("Nimbrel Cloud — " + c.hosted_model);
    // The local model is the one entry taken from the catalog. The others are skipped here,
    // because the configured providers get their labels from the credentials.
    for (const auto& e : build_brain_catalog(c)) {
        if (e.id == "local:gguf") out.push_back("GGUF Local — " + e.model);
    }
    if (c.student_artifact_dir) out.push_back("Nimbrel Local — compact student");
    for (const auto& b : c.custom_brains) out.push_back(b.name + " — " + b.model);
    return out;
}

}  // namespace tarnvik::ui::state
