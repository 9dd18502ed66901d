// The chat's row jobs (see rows.hpp).
#include "ui/screens/chat/rows.hpp"

#include "db/sessions.hpp"
#include "db/telemetry_rows.hpp"
#include "log/log.hpp"
#include "ui/screens/chat/log_target.hpp"
#include "ui/services/memory_services.hpp"

namespace tarnvik::ui::chat {
namespace {

constexpr std::string_view kTarget = kChatLogTarget;

}  // namespace

std::optional<StoredPrompt> stored_prompt_of(const ChatRowLane& rows, uint64_t request) {
    std::lock_guard lock(rows.mu);
    if (rows.latest.request != request) return std::nullopt;
    return rows.latest;
}

StoredPrompt store_prompt_rows(ChatRowLane& rows, const db::DbPool& pool, uint64_t request,
                               PromptSession session, const std::string& shown) {
    StoredPrompt out;
    out.request = request;
    out.session_id = std::move(session.session_id);
    // A send made before the previous prompt's rows reached the window (a stop and a new
    // send at once) continues the session that prompt created: the lane ran it first.
    if (!out.session_id) {
        std::lock_guard lock(rows.mu);
        if (rows.latest.request > session.conversation_start)
            out.session_id = rows.latest.session_id;
    }
    if (auto conn = db::pool_checkout(pool)) {
        if (!out.session_id) {
            if (auto id = db::insert_session(*conn, session.title, "conclave")) {
                out.session_id = std::move(id).value();
            } else {
                out.not_stored = id.error().display();
                log::error(kTarget, "Falha ao criar sessão do Council: " + id.error().display());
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

void store_prompt_status(const ChatRowLane& rows, const db::DbPool& pool,
                         std::optional<std::string> session_id,
                         std::optional<std::string> message_id, uint64_t request,
                         const std::string& status) {
    if (!message_id) {
        auto stored = stored_prompt_of(rows, request);
        if (!stored || !stored->message_id) return;
        session_id = stored->session_id;
        message_id = stored->message_id;
    }
    if (!session_id) return;
    auto conn = db::pool_checkout(pool);
    if (!conn) return;
    (void)db::set_message_status(*conn, *session_id, *message_id, status);
}

std::optional<std::string> store_answer_rows(const db::DbPool& pool, const AnswerRows& answer) {
    auto conn = db::pool_checkout(pool);
    if (!conn) return conn.error().display();
    const std::optional<std::string_view> advisor =
        answer.advisor ? std::optional<std::string_view>(*answer.advisor) : std::nullopt;
    auto stored = db::insert_message(*conn, answer.session_id, "advisor", advisor, answer.content);
    if (!stored) {
        log::error(kTarget, "Falha ao persistir síntese: " + stored.error().display());
        return stored.error().display();
    }
    if (!answer.mine_from) return std::nullopt;
    if (auto r = services::extract_selective_memories(*conn, answer.session_id, *answer.mine_from,
                                                      *stored);
        !r) {
        log::error(kTarget, "Falha ao extrair memórias seletivas da sessão: " + r.error());
    }
    return std::nullopt;
}

void store_turn_telemetry(const db::DbPool& pool, const telemetry::event::TelemetryEvent& record) {
    auto conn = db::pool_checkout(pool);
    if (!conn) return;
    if (auto w = db::insert_telemetry_event(*conn, record); !w) {
        log::error(kTarget, "Falha ao gravar telemetria de custo: " + w.error().text());
    }
}

}  // namespace tarnvik::ui::chat
