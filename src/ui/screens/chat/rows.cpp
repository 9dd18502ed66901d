// The chat's row jobs (see rows.hpp).
#include "ui/screens/chat/rows.hpp"

#include <thread>

#include "db/sessions.hpp"
#include "db/telemetry_rows.hpp"
#include "log/log.hpp"
#include "ui/screens/chat/log_target.hpp"
#include "ui/services/memory_services.hpp"

namespace tarnvik::ui::chat {
namespace {

constexpr std::string_view kTarget = kChatLogTarget;
// How long a round of retries waits after a refusal (another program's lock, a full disk).
constexpr std::chrono::milliseconds kRetryPause{200};

// The prompt's rows, once: the session (the one given, else the conversation's, else a new
// one) and the message.
StoredPrompt write_prompt_rows(ChatRowLane& rows, const db::DbPool& pool, uint64_t request,
                               const PromptSession& session, const std::string& shown) {
    StoredPrompt out;
    out.request = request;
    out.session_id = session.session_id;
    // A send made before the previous prompt's rows reached the window (a stop and a new
    // send at once) continues the session that prompt created: the lane ran it first. A
    // refused prompt tried again at the close continues only an earlier prompt's session.
    if (!out.session_id) {
        std::lock_guard lock(rows.mu);
        if (rows.latest.request > session.conversation_start && rows.latest.request < request)
            out.session_id = rows.latest.session_id;
    }
    if (auto conn = db::pool_checkout(pool)) {
        if (!out.session_id) {
            if (auto id = db::insert_session(*conn, session.title, "conclave")) {
                out.session_id = std::move(id).value();
            } else {
                out.not_stored = id.error().display();
                log::error(kTarget, "Falha ao criar a sessão do chat: " + id.error().display());
            }
        }
        if (out.session_id) {
            if (auto id = db::insert_message(*conn, *out.session_id, "user", std::nullopt, shown)) {
                out.message_id = std::move(id).value();
            } else {
                out.not_stored = id.error().display();
                log::error(kTarget, "Falha ao persistir prompt: " + id.error().display());
            }
        }
    } else {
        out.not_stored = conn.error().display();
    }
    std::lock_guard lock(rows.mu);
    rows.latest = out;
    return out;
}

std::optional<std::string> write_prompt_status(ChatRowLane& rows, const db::DbPool& pool,
                                               std::optional<std::string> session_id,
                                               std::optional<std::string> message_id,
                                               uint64_t request, const std::string& status) {
    if (!message_id) {
        auto stored = stored_prompt_of(rows, request);
        if (!stored || !stored->message_id) return std::nullopt;
        session_id = stored->session_id;
        message_id = stored->message_id;
    }
    if (!session_id) return std::nullopt;
    auto conn = db::pool_checkout(pool);
    if (!conn) return conn.error().display();
    if (auto w = db::set_message_status(*conn, *session_id, *message_id, status); !w)
        return w.error().display();
    return std::nullopt;
}

// Fills in the session and the prompt message the window did not know yet. An answer whose
// prompt row was refused waits for it (the prompt's refusal): tried again after it, the
// session keeps its order.
std::optional<std::string> resolve_prompt(const ChatRowLane& rows, AnswerRows& answer) {
    auto stored = stored_prompt_of(rows, answer.request);
    if (!stored) return std::nullopt;  // a retry's answer: its prompt was stored before
    if (stored->not_stored) return stored->not_stored;
    if (!answer.session_id) answer.session_id = stored->session_id;
    if (answer.mine && !answer.mine_from) answer.mine_from = stored->message_id;
    return std::nullopt;
}

std::optional<std::string> write_answer_rows(const ChatRowLane& rows, const db::DbPool& pool,
                                             AnswerRows& answer) {
    if (auto refused = resolve_prompt(rows, answer)) return refused;
    // No prompt job of this request (a retry of a refused prompt): nothing to store it under.
    if (!answer.session_id) return std::nullopt;
    auto conn = db::pool_checkout(pool);
    if (!conn) return conn.error().display();
    const std::optional<std::string_view> advisor =
        answer.advisor ? std::optional<std::string_view>(*answer.advisor) : std::nullopt;
    auto stored = db::insert_message(*conn, *answer.session_id, "advisor", advisor, answer.content);
    if (!stored) {
        log::error(kTarget, "Falha ao persistir síntese: " + stored.error().display());
        return stored.error().display();
    }
    if (!answer.mine || !answer.mine_from) return std::nullopt;
    if (auto r = services::extract_selective_memories(*conn, *answer.session_id, *answer.mine_from,
                                                      *stored);
        !r) {
        log::error(kTarget, "Falha ao extrair memórias seletivas da sessão: " + r.error());
    }
    return std::nullopt;
}

std::optional<std::string> write_turn_telemetry(const db::DbPool& pool,
                                                const telemetry::event::TelemetryEvent& record) {
    auto conn = db::pool_checkout(pool);
    if (!conn) return conn.error().display();
    if (auto w = db::insert_telemetry_event(*conn, record); !w) {
        log::error(kTarget, "Falha ao gravar telemetria de custo: " + w.error().text());
        return w.error().text();
    }
    return std::nullopt;
}

}  // namespace

bool all_rows_written(const ChatRowLane& rows) {
    if (!rows.lane->idle()) return false;
    std::lock_guard lock(rows.mu);
    return rows.refused.empty();
}

void keep_refused(ChatRowLane& rows, RefusedRow row) {
    std::lock_guard lock(rows.mu);
    rows.refused.push_back(std::move(row));
}

size_t retry_refused_rows(ChatRowLane& rows, std::chrono::steady_clock::time_point deadline) {
    while (true) {
        std::vector<RefusedRow> round;
        {
            std::lock_guard lock(rows.mu);
            round.swap(rows.refused);
        }
        size_t stored = 0;
        for (; stored < round.size(); ++stored) {
            auto why = round[stored].write();
            if (!why) continue;
            round[stored].cause = std::move(*why);
            break;
        }
        {
            // What this round did not store goes back before anything refused meanwhile.
            std::lock_guard lock(rows.mu);
            rows.refused.insert(rows.refused.begin(),
                                std::make_move_iterator(round.begin() + static_cast<long>(stored)),
                                std::make_move_iterator(round.end()));
            if (rows.refused.empty()) return 0;
            if (std::chrono::steady_clock::now() >= deadline) return rows.refused.size();
        }
        std::this_thread::sleep_for(kRetryPause);
    }
}

std::optional<StoredPrompt> stored_prompt_of(const ChatRowLane& rows, uint64_t request) {
    std::lock_guard lock(rows.mu);
    if (rows.latest.request != request) return std::nullopt;
    return rows.latest;
}

StoredPrompt store_prompt_rows(ChatRowLane& rows, const db::DbPool& pool, uint64_t request,
                               PromptSession session, const std::string& shown) {
    StoredPrompt out = write_prompt_rows(rows, pool, request, session, shown);
    if (out.not_stored) {
        // A session made before the message was refused is the one tried again.
        auto again = std::make_shared<PromptSession>(std::move(session));
        if (out.session_id) again->session_id = out.session_id;
        keep_refused(rows, RefusedRow{RowKind::Prompt,
                                      [lane = &rows, pool, request, again, shown] {
                                          auto stored = write_prompt_rows(*lane, pool, request,
                                                                          *again, shown);
                                          if (stored.session_id)
                                              again->session_id = stored.session_id;
                                          return stored.not_stored;
                                      },
                                      shown, *out.not_stored});
    }
    return out;
}

void store_prompt_status(ChatRowLane& rows, const db::DbPool& pool,
                         std::optional<std::string> session_id,
                         std::optional<std::string> message_id, uint64_t request,
                         const std::string& status) {
    auto refused = write_prompt_status(rows, pool, session_id, message_id, request, status);
    if (!refused) return;
    keep_refused(rows, RefusedRow{RowKind::PromptStatus,
                                  [lane = &rows, pool, session_id, message_id, request, status] {
                                      return write_prompt_status(*lane, pool, session_id,
                                                                 message_id, request, status);
                                  },
                                  "", *refused});
}

std::optional<std::string> store_answer_rows(ChatRowLane& rows, const db::DbPool& pool,
                                             AnswerRows answer) {
    auto refused = write_answer_rows(rows, pool, answer);
    if (!refused) return std::nullopt;
    auto kept = std::make_shared<AnswerRows>(std::move(answer));
    std::string text = kept->content;
    keep_refused(rows, RefusedRow{RowKind::Answer,
                                  [lane = &rows, pool, kept] {
                                      return write_answer_rows(*lane, pool, *kept);
                                  },
                                  std::move(text), *refused});
    return refused;
}

void store_turn_telemetry(ChatRowLane& rows, const db::DbPool& pool,
                          const telemetry::event::TelemetryEvent& record) {
    auto refused = write_turn_telemetry(pool, record);
    if (!refused) return;
    keep_refused(rows, RefusedRow{RowKind::Cost,
                                  [pool, record] { return write_turn_telemetry(pool, record); }, "",
                                  *refused});
}

void store_draft_row(ChatRowLane& rows, std::function<db::DbStatus()> write, std::string text) {
    auto attempt = [write = std::move(write)]() -> std::optional<std::string> {
        if (auto w = write(); !w) return w.error().display();
        return std::nullopt;
    };
    auto refused = attempt();
    if (!refused) return;
    log::error(kTarget, "Falha ao gravar o rascunho do chat: " + *refused);
    keep_refused(rows, RefusedRow{RowKind::Draft, std::move(attempt), std::move(text), *refused});
}

}  // namespace tarnvik::ui::chat
