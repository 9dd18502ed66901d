// The chat's row jobs (see rows.hpp).
#include "ui/screens/chat/rows.hpp"

#include <algorithm>
#include <thread>

#include "db/failure_cause.hpp"
#include "db/sessions.hpp"
#include "db/telemetry_rows.hpp"
#include "log/log.hpp"
#include "runtime/pool.hpp"
#include "ui/screens/chat/log_target.hpp"
#include "ui/services/memory_services.hpp"

namespace tarnvik::ui::chat {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::string_view kTarget = kChatLogTarget;
// How long the close's rounds of retries wait after a refusal.
constexpr std::chrono::milliseconds kRetryPause{200};
// The retry on the lane while the window is open: the first pause, doubled after each
// round that leaves rows refused, up to the bound.
constexpr std::chrono::milliseconds kFirstRetryPause{250};
constexpr std::chrono::milliseconds kRetryPauseBound{2000};
// The prompts the lane remembers; a prompt still refused is never forgotten.
constexpr size_t kRememberedPrompts = 64;

Refusal refusal_of(const db::DbError& e, std::string_view log_prefix) {
    Refusal r;
    r.cause = e.display();
    r.may_pass_later = db::may_pass_later(e);
    if (e.kind() == db::DbErrorKind::Sqlite) r.db_code = e.code();
    r.database_held =
        r.db_code != 0 && db::failure_cause_of_code(r.db_code) == db::DbFailureCause::InUse;
    if (!log_prefix.empty()) r.log_line = std::string(log_prefix) + r.cause;
    return r;
}

// A row that is not written now because of an earlier one.
Refusal waits_for(std::string cause, bool may_pass_later) {
    Refusal r;
    r.cause = std::move(cause);
    r.may_pass_later = may_pass_later;
    return r;
}

// The conversation's rows keep their order.
bool keeps_order(RowKind kind) {
    return kind == RowKind::Prompt || kind == RowKind::Answer || kind == RowKind::PromptStatus;
}

void forget_old_prompts_locked(ChatRowLane& rows) {
    for (auto it = rows.prompts.begin();
         rows.prompts.size() > kRememberedPrompts && it != rows.prompts.end();) {
        it = it->second.retried ? std::next(it) : rows.prompts.erase(it);
    }
}

// The session an earlier prompt of the conversation (sent after `conversation_start`,
// before `request`) wrote into.
std::optional<std::string> conversation_session_locked(const ChatRowLane& rows, uint64_t request,
                                                       uint64_t conversation_start) {
    for (auto it = rows.prompts.lower_bound(request); it != rows.prompts.begin();) {
        --it;
        if (it->first <= conversation_start) break;
        if (it->second.session_id) return it->second.session_id;
    }
    return std::nullopt;
}

// The prompt's rows: the session (the one given, else the conversation's, else a new
// one) and the message. A session made before the message was refused is the one the
// next try writes into.
std::optional<Refusal> write_prompt_rows(ChatRowLane& rows, const db::DbPool& pool,
                                         uint64_t request, PromptSession& session,
                                         const std::string& shown) {
    {
        std::lock_guard lock(rows.mu);
        if (!session.session_id)
            session.session_id =
                conversation_session_locked(rows, request, session.conversation_start);
        rows.prompts[request].session_id = session.session_id;
    }
    auto conn = db::pool_checkout(pool);
    if (!conn) return refusal_of(conn.error(), "");
    if (!session.session_id) {
        auto id = db::insert_session(*conn, session.title, "conclave");
        if (!id) return refusal_of(id.error(), "Falha ao criar sessão do Council: ");
        session.session_id = std::move(id).value();
        std::lock_guard lock(rows.mu);
        rows.prompts[request].session_id = session.session_id;
    }
    auto id = db::insert_message(*conn, *session.session_id, "user", std::nullopt, shown);
    if (!id) return refusal_of(id.error(), "Falha ao persistir prompt: ");
    std::lock_guard lock(rows.mu);
    rows.prompts[request].message_id = std::move(id).value();
    return std::nullopt;
}

std::optional<Refusal> write_prompt_status(const ChatRowLane& rows, const db::DbPool& pool,
                                           std::optional<std::string> session_id,
                                           std::optional<std::string> message_id, uint64_t request,
                                           const std::string& status) {
    if (!message_id) {
        auto stored = stored_prompt_of(rows, request);
        if (!stored) return std::nullopt;
        // A prompt refused for good has no status to mark.
        if (!stored->message_id) {
            if (!stored->retried) return std::nullopt;
            return waits_for(stored->not_stored.value_or(""), true);
        }
        session_id = stored->session_id;
        message_id = stored->message_id;
    }
    if (!session_id) return std::nullopt;
    auto conn = db::pool_checkout(pool);
    if (!conn) return refusal_of(conn.error(), "");
    if (auto w = db::set_message_status(*conn, *session_id, *message_id, status); !w)
        return refusal_of(w.error(), "");
    return std::nullopt;
}

std::optional<Refusal> write_answer_rows(const ChatRowLane& rows, const db::DbPool& pool,
                                         AnswerRows& answer) {
    bool mine = answer.mine;
    // None: a retry's answer, whose prompt was stored before.
    const auto stored = stored_prompt_of(rows, answer.request);
    if (stored) {
        if (!answer.session_id) answer.session_id = stored->session_id;
        if (stored->message_id) {
            if (!answer.mine_from) answer.mine_from = stored->message_id;
        } else if (stored->retried) {
            return waits_for(stored->not_stored.value_or(""), true);
        } else {
            // The prompt's row was refused for good: the answer goes into the session, and
            // nothing is mined from a turn whose question is not stored.
            mine = false;
        }
    }
    if (!answer.session_id) {
        // Its prompt's session was refused: there is nothing to store it under.
        if (stored && stored->not_stored) return waits_for(*stored->not_stored, false);
        return std::nullopt;
    }
    auto conn = db::pool_checkout(pool);
    if (!conn) return refusal_of(conn.error(), "");
    const std::optional<std::string_view> advisor =
        answer.advisor ? std::optional<std::string_view>(*answer.advisor) : std::nullopt;
    auto id = db::insert_message(*conn, *answer.session_id, "advisor", advisor, answer.content);
    if (!id) return refusal_of(id.error(), "Falha ao persistir síntese: ");
    if (!mine || !answer.mine_from) return std::nullopt;
    if (auto r =
            services::extract_selective_memories(*conn, *answer.session_id, *answer.mine_from, *id);
        !r) {
        log::error(kTarget, "Falha ao extrair memórias seletivas da sessão: " + r.error());
    }
    return std::nullopt;
}

std::optional<Refusal> write_turn_telemetry(const db::DbPool& pool,
                                            const telemetry::event::TelemetryEvent& record) {
    auto conn = db::pool_checkout(pool);
    if (!conn) return refusal_of(conn.error(), "");
    if (auto w = db::insert_telemetry_event(*conn, record); !w)
        return refusal_of(w.error(), "Falha ao gravar telemetria de custo: ");
    return std::nullopt;
}

// What became of one row in a round.
enum class Fate { Stored, Kept, Dropped };
struct Tried {
    Fate fate = Fate::Stored;
    std::string cause;
    int db_code = 0;
};

struct RoundEnd {
    std::vector<Tried> own;  // the job's own rows, in order
    RowsStoredLater later;   // rows refused before and stored now
};

void note_prompt_locked(ChatRowLane& rows, uint64_t request, const Tried& t) {
    auto& p = rows.prompts[request];
    p.request = request;
    p.retried = t.fate == Fate::Kept;
    if (t.fate == Fate::Stored) {
        p.not_stored.reset();
    } else {
        p.not_stored = t.cause;
    }
}

// Of the kept drafts only the latest is written: an earlier one holds older text (and the
// settings write would leave it unwritten once the latest is stored).
void keep_latest_draft_locked(ChatRowLane& rows) {
    size_t drafts = 0;
    for (const auto& row : rows.refused) drafts += row.kind == RowKind::Draft ? 1 : 0;
    if (drafts < 2) return;
    std::vector<RefusedRow> kept;
    for (auto& row : rows.refused) {
        if (row.kind == RowKind::Draft && --drafts > 0) continue;
        kept.push_back(std::move(row));
    }
    rows.refused = std::move(kept);
}

void schedule_retry(ChatRowLane& rows);

// One round: every kept row in order, then the job's own rows. A row of the conversation
// waits while an earlier one is still refused; after a try that found the file held by
// another connection, and past `deadline`, the rest wait for the next round. Run inside
// the lane.
RoundEnd run_round(ChatRowLane& rows, std::vector<RefusedRow> own, Clock::time_point deadline) {
    RoundEnd end;
    end.own.resize(own.size());
    {
        std::lock_guard round(rows.round_mu);
        std::vector<RefusedRow> list;
        {
            std::lock_guard lock(rows.mu);
            list.swap(rows.refused);
        }
        const size_t kept_before = list.size();
        for (auto& row : own) list.push_back(std::move(row));
        std::vector<RefusedRow> left, for_good;
        std::optional<std::string> order_waits;  // an earlier row of the conversation's refusal
        std::optional<Refusal> held;             // the file held by another connection
        for (size_t i = 0; i < list.size(); ++i) {
            RefusedRow& row = list[i];
            const bool mine = i >= kept_before;
            std::optional<Refusal> refusal;
            if (keeps_order(row.kind) && order_waits) {
                refusal = waits_for(*order_waits, true);
            } else if (held) {
                refusal = waits_for(held->cause, true);
                refusal->db_code = held->db_code;
            } else if (!mine && Clock::now() >= deadline) {
                refusal = waits_for(row.cause, true);
            } else {
                refusal = row.write();
                if (refusal && !refusal->log_line.empty() && (mine || !refusal->may_pass_later))
                    log::error(kTarget, refusal->log_line);
                if (refusal && refusal->database_held) held = refusal;
            }
            Tried t;
            if (refusal) {
                row.cause = refusal->cause;
                t = {refusal->may_pass_later ? Fate::Kept : Fate::Dropped, row.cause,
                     refusal->db_code};
            }
            if (row.kind == RowKind::Prompt) {
                std::lock_guard lock(rows.mu);
                note_prompt_locked(rows, row.request, t);
                if (!mine && t.fate == Fate::Stored)
                    end.later.prompts.push_back(rows.prompts[row.request]);
            }
            if (mine) end.own[i - kept_before] = t;
            if (!mine && t.fate == Fate::Stored) ++end.later.stored;
            if (t.fate == Fate::Kept) {
                if (keeps_order(row.kind) && !order_waits) order_waits = t.cause;
                left.push_back(std::move(row));
            } else if (t.fate == Fate::Dropped && !row.text.empty()) {
                for_good.push_back(std::move(row));
            }
        }
        std::lock_guard lock(rows.mu);
        // What stays refused goes back before anything kept meanwhile.
        rows.refused.insert(rows.refused.begin(), std::make_move_iterator(left.begin()),
                            std::make_move_iterator(left.end()));
        rows.refused_for_good.insert(rows.refused_for_good.end(),
                                     std::make_move_iterator(for_good.begin()),
                                     std::make_move_iterator(for_good.end()));
        keep_latest_draft_locked(rows);
        forget_old_prompts_locked(rows);
        end.later.left = rows.refused.size();
        if (rows.refused.empty()) rows.retry_pause = std::chrono::milliseconds{0};
    }
    if (end.later.stored > 0) {
        log::info(kTarget, "Linhas do chat gravadas numa nova tentativa",
                  {log::unum("rows", end.later.stored), log::unum("left", end.later.left)});
        RowsStoredLaterReport report;
        {
            std::lock_guard lock(rows.mu);
            report = rows.report;
        }
        if (report) report(end.later);
    }
    return end;
}

// The retry on the lane: after a pause, a round of its own, as long as the lane's owner
// keeps it.
void schedule_retry(ChatRowLane& rows) {
    std::weak_ptr<ChatRowLane> weak = rows.weak_from_this();
    if (weak.expired()) return;
    std::chrono::milliseconds pause;
    {
        std::lock_guard lock(rows.mu);
        if (rows.closing || rows.retry_scheduled || rows.refused.empty()) return;
        rows.retry_scheduled = true;
        rows.retry_pause = rows.retry_pause.count() == 0
                               ? kFirstRetryPause
                               : std::min(rows.retry_pause * 2, kRetryPauseBound);
        pause = rows.retry_pause;
    }
    runtime::blocking_pool().submit([weak, pause] {
        std::this_thread::sleep_for(pause);
        auto lane = weak.lock();
        if (!lane) return;
        {
            std::lock_guard lock(lane->mu);
            if (lane->closing) return;
        }
        auto place = runtime::take_shared_place(*lane->lane);
        place->wait_turn();
        (void)run_round(*lane, {}, Clock::time_point::max());
        place->done();
        // One retry at a time: the next one is scheduled once this one has run.
        {
            std::lock_guard lock(lane->mu);
            lane->retry_scheduled = false;
        }
        schedule_retry(*lane);
    });
}

// A job's own rows, after the rows refused before them.
std::vector<Tried> submit(ChatRowLane& rows, std::vector<RefusedRow> own) {
    auto tried = run_round(rows, std::move(own), Clock::time_point::max()).own;
    schedule_retry(rows);
    return tried;
}

std::optional<NotStored> not_stored(const Tried& t) {
    if (t.fate == Fate::Stored) return std::nullopt;
    return NotStored{t.cause, t.fate == Fate::Kept, t.db_code};
}

RefusedRow answer_row(ChatRowLane& rows, const db::DbPool& pool, AnswerRows answer) {
    auto kept = std::make_shared<AnswerRows>(std::move(answer));
    std::string text = kept->content;
    return RefusedRow{RowKind::Answer,
                      [lane = &rows, pool, kept] { return write_answer_rows(*lane, pool, *kept); },
                      std::move(text), "", kept->request};
}

RefusedRow cost_row(const db::DbPool& pool, const telemetry::event::TelemetryEvent& record) {
    return RefusedRow{RowKind::Cost, [pool, record] { return write_turn_telemetry(pool, record); },
                      "", "", 0};
}

}  // namespace

bool all_rows_written(const ChatRowLane& rows) {
    if (!row_jobs_ended(rows)) return false;
    std::lock_guard lock(rows.mu);
    return rows.refused.empty();
}

bool row_jobs_ended(const ChatRowLane& rows) {
    return rows.lane->idle() && rows.jobs_outside_lane.load() == 0;
}

RowJobOutsideLane::RowJobOutsideLane(std::shared_ptr<ChatRowLane> rows) : rows_(std::move(rows)) {
    rows_->jobs_outside_lane.fetch_add(1);
}

void RowJobOutsideLane::end() {
    if (!ended_.exchange(true)) rows_->jobs_outside_lane.fetch_sub(1);
}

std::shared_ptr<RowJobOutsideLane> row_job_outside_lane(ChatRowLane& rows) {
    return std::make_shared<RowJobOutsideLane>(rows.shared_from_this());
}

bool texts_refused_for_good(const ChatRowLane& rows) {
    std::lock_guard lock(rows.mu);
    return !rows.refused_for_good.empty();
}

void keep_refused(ChatRowLane& rows, RefusedRow row) {
    {
        std::lock_guard lock(rows.mu);
        rows.refused.push_back(std::move(row));
        keep_latest_draft_locked(rows);
    }
    schedule_retry(rows);
}

size_t retry_refused_rows(ChatRowLane& rows, Clock::time_point deadline) {
    {
        // The close's rounds come every moment until its bound; the lane's own retry
        // would only stand in their way (and in the way of the keeping after the bound).
        std::lock_guard lock(rows.mu);
        rows.closing = true;
    }
    while (true) {
        const size_t left = run_round(rows, {}, deadline).later.left;
        if (left == 0 || Clock::now() >= deadline) return left;
        std::this_thread::sleep_for(kRetryPause);
    }
}

void report_rows_stored_later(ChatRowLane& rows, RowsStoredLaterReport report) {
    std::lock_guard lock(rows.mu);
    rows.report = std::move(report);
}

std::optional<StoredPrompt> stored_prompt_of(const ChatRowLane& rows, uint64_t request) {
    std::lock_guard lock(rows.mu);
    auto it = rows.prompts.find(request);
    if (it == rows.prompts.end()) return std::nullopt;
    return it->second;
}

StoredPrompt store_prompt_rows(ChatRowLane& rows, const db::DbPool& pool, uint64_t request,
                               PromptSession session, const std::string& shown) {
    {
        std::lock_guard lock(rows.mu);
        auto& p = rows.prompts[request];
        p = StoredPrompt{};
        p.request = request;
        p.session_id = session.session_id;
    }
    auto again = std::make_shared<PromptSession>(std::move(session));
    (void)submit(rows, {RefusedRow{RowKind::Prompt,
                                   [lane = &rows, pool, request, again, shown] {
                                       return write_prompt_rows(*lane, pool, request, *again,
                                                                shown);
                                   },
                                   shown, "", request}});
    return stored_prompt_of(rows, request).value_or(StoredPrompt{request});
}

void store_prompt_status(ChatRowLane& rows, const db::DbPool& pool,
                         std::optional<std::string> session_id,
                         std::optional<std::string> message_id, uint64_t request,
                         const std::string& status) {
    (void)submit(rows, {RefusedRow{RowKind::PromptStatus,
                                   [lane = &rows, pool, session_id, message_id, request, status] {
                                       return write_prompt_status(*lane, pool, session_id,
                                                                  message_id, request, status);
                                   },
                                   "", "", 0}});
}

std::optional<NotStored> store_turn_rows(
    ChatRowLane& rows, const db::DbPool& pool, std::optional<AnswerRows> answer,
    const std::optional<telemetry::event::TelemetryEvent>& record) {
    std::vector<RefusedRow> own;
    if (answer) own.push_back(answer_row(rows, pool, std::move(*answer)));
    if (record) own.push_back(cost_row(pool, *record));
    if (own.empty()) return std::nullopt;
    const bool has_answer = own.front().kind == RowKind::Answer;
    auto tried = submit(rows, std::move(own));
    return has_answer ? not_stored(tried.front()) : std::nullopt;
}

std::optional<NotStored> store_answer_rows(ChatRowLane& rows, const db::DbPool& pool,
                                           AnswerRows answer) {
    return store_turn_rows(rows, pool, std::move(answer), std::nullopt);
}

void store_turn_telemetry(ChatRowLane& rows, const db::DbPool& pool,
                          const telemetry::event::TelemetryEvent& record) {
    (void)store_turn_rows(rows, pool, std::nullopt, record);
}

std::optional<NotStored> store_draft_row(ChatRowLane& rows, std::function<db::DbStatus()> write,
                                         std::string text, bool logged) {
    auto attempt = [write = std::move(write)]() -> std::optional<Refusal> {
        if (auto w = write(); !w)
            return refusal_of(w.error(), "Falha ao gravar o rascunho do chat: ");
        return std::nullopt;
    };
    // Tried at once, beside the lane: a draft's order among the rows does not matter, and
    // under another program's lock its own busy wait holds up no row job.
    RefusedRow row{RowKind::Draft, std::move(attempt), std::move(text), "", 0};
    auto refusal = row.write();
    if (!refusal) return std::nullopt;
    if (!logged && !refusal->log_line.empty()) log::error(kTarget, refusal->log_line);
    row.cause = refusal->cause;
    NotStored out{refusal->cause, refusal->may_pass_later, refusal->db_code};
    if (refusal->may_pass_later) {
        keep_refused(rows, std::move(row));
    } else if (!row.text.empty()) {
        std::lock_guard lock(rows.mu);
        rows.refused_for_good.push_back(std::move(row));
    }
    return out;
}

}  // namespace tarnvik::ui::chat
