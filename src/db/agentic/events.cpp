/*
 * Appends events to a task's hash chain and checks a stored chain from its first row to its head.
 * An append takes the next sequence number and last hash from the task's state row, hashes the new
 * event with them, inserts it and moves the head forward. Verification replays the same hashing
 * over the stored rows and then compares the result with that head. Both directions share
 * compute_event_hash(), so the text it hashes must stay the same for chains already stored.
 */
#include "db/agentic/events.hpp"

#include "base/uuid.hpp"
#include "db/agentic/json.hpp"
#include "db/agentic/tx.hpp"
#include "db/sqlite/sqlite.hpp"

namespace tarnvik::db::agentic {
namespace {
// Entries stand in the order of the enumerators, so an index here equals the enum value. The names
// are stored in event_type and also hashed, so changing one would make existing rows fail
// verification.
constexpr std::string_view kKindNames[] = {
    "task_created",         "plan_committed",       "state_transition",  "budget_updated",
    "capability_requested", "capability_completed", "capability_failed", "policy_allowed",
    "policy_blocked",       "approval_requested",   "approval_decided",  "approval_consumed",
    "handoff_created",      "evidence_attached",    "outcome_recorded",  "recovery_interrupted",
};

constexpr const char* kReadHead =
    "SELECT next_event_sequence, last_event_hash FROM agentic_task_state WHERE task_id = ?1";
constexpr const char* kInsertEvent =
    "INSERT INTO agentic_orchestration_events (event_id, task_id, schema_version, sequence, "
    "previous_hash, event_hash, event_type, actor, payload_json, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
constexpr const char* kUpdateHead =
    "UPDATE agentic_task_state SET next_event_sequence = ?2, last_event_hash = ?3, "
    "heartbeat_at = ?4 WHERE task_id = ?1";
constexpr const char* kReadChain =
    "SELECT schema_version, event_id, sequence, previous_hash, event_hash, event_type, actor, "
    "payload_json, created_at FROM agentic_orchestration_events WHERE task_id = ?1 "
    "ORDER BY sequence ASC";

// Accepts 1 to 128 bytes, counted as bytes and not as characters, without control characters.
bool valid_actor(std::string_view actor) {
    if (actor.empty() || actor.size() > 128) return false;
    for (size_t i = 0; i < actor.size(); ++i) {
        const auto b = static_cast<uint8_t>(actor[i]);
        if (b < 0x20 || b == 0x7F) return false;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (b == 0xC2 && i + 1 < actor.size()) {
            // The second byte matters only after C2: C2 85 (U+0085) is refused, while C3 89 (É)
            // passes although 89 lies in the same range.
            const auto n = static_cast<uint8_t>(actor[i + 1]);
            if (n >= 0x80 && n <= 0x9F) return false;
        }
    }
    return true;
}

// The hashed text: nine members in a fixed order (not sorted).
Result<std::string, JsonError> hashed_text(const OrchestrationEvent& e) {
    // Members are written in code order, and that order is part of the hash. event_hash is left
    // out because it is the result.
    JsonWriter w;
    w.begin_object();
    w.key("schema_version");
    w.unsigned_integer(e.schema_version);
    w.key("event_id");
    w.string(e.event_id);
    w.key("task_id");
    w.string(e.task_id);
    w.key("sequence");
    w.unsigned_integer(e.sequence);
    w.key("previous_hash");
    // The first event writes null here instead of dropping the member, so the text has the same
    // nine members at every position.
    w.optional_string(e.previous_hash);
    w.key("kind");
    w.string(name_of(e.kind));
    w.key("actor");
    w.string(e.actor);
    w.key("payload");
    // Object keys inside the payload are sorted by the writer, so a payload read back from its
    // stored text hashes to the same value whatever order it was built in.
    if (auto r = w.value(e.payload); !r) return Err(std::move(r).error());
    w.key("created_at");
    w.integer(e.created_at);
    w.end_object();
    return w.take();
}
}  // namespace

std::span<const std::string_view> names_of(OrchestrationEventKind) {
    return kKindNames;
}

// A payload that has no JSON text is reported as a contract serialization error, not as a hash.
Result<std::string, ContractError> compute_event_hash(const OrchestrationEvent& e) {
    auto text = hashed_text(e);
    if (!text) return Err(ContractError::serialization(text.error().message));
    return sha256_hex_owned(std::move(*text));
}

// Checks, hashing and the size limit come before the first write. The insert and the head update
// belong together: if only one of them were kept, load_event_chain() would find log and head in
// disagreement, which is why the caller must hold the transaction.
AgenticResult<OrchestrationEvent> append_event(sqlite::Connection& conn, std::string_view task_id,
                                               OrchestrationEventKind kind, std::string_view actor,
                                               nlohmann::json payload, int64_t created_at) {
    if (!valid_actor(actor))
        return Err(AgenticError(ContractError::invalid("actor de evento inválido")));
    OrchestrationEvent e;
    {
        // This scope ends the read statement before the writes below begin.
        auto st = conn.prepare(kReadHead);
        TARNVIK_LEDGER_TRY(st);
        TARNVIK_LEDGER_TRY(st->bind_all(task_id));
        auto row = st->step();
        TARNVIK_LEDGER_TRY(row);
        if (!*row) return Err(AgenticError::task_not_found(task_id));
        auto seq = detail::int_column(*st, 0);
        TARNVIK_LEDGER_TRY(seq);
        auto last = detail::optional_text_column(*st, 1);
        TARNVIK_LEDGER_TRY(last);
        // A negative stored counter becomes 0 instead of wrapping to a huge unsigned number.
        e.sequence = *seq < 0 ? 0 : static_cast<uint64_t>(*seq);
        e.previous_hash = std::move(*last);
    }
    e.schema_version = 1;
    e.event_id = new_prefixed_id("event");
    e.task_id = std::string(task_id);
    e.kind = kind;
    e.actor = std::string(actor);
    e.payload = std::move(payload);
    e.created_at = created_at;
    // Every hashed field must be set by now; a later change to one would leave event_hash wrong.
    auto hash = compute_event_hash(e);
    TARNVIK_LEDGER_TRY(hash);
    e.event_hash = std::move(*hash);
    auto text = write_free_form(e.payload);
    TARNVIK_LEDGER_TRY(text);
    // The limit applies to the compact text in bytes, so exactly 262144 bytes still pass.
    if (text->size() > kMaxEventPayloadBytes) {
        return Err(AgenticError(ContractError::invalid("payload de evento excede 256 KiB")));
    }
    TARNVIK_LEDGER_TRY(conn.execute(kInsertEvent, e.event_id, e.task_id, int64_t{1},
                                    detail::stored_counter(e.sequence), e.previous_hash,
                                    e.event_hash, name_of(e.kind), e.actor, *text, e.created_at));
    // Moves the head past the new event: after sequence 0 is stored, the next sequence is 1 and
    // the last hash is that event's. The event's time also becomes the task's heartbeat.
    TARNVIK_LEDGER_TRY(conn.execute(kUpdateHead, e.task_id, detail::stored_counter(e.sequence + 1),
                                    e.event_hash, e.created_at));
    return e;
}

AgenticResult<OrchestrationEvent> append_external_event(
    sqlite::Connection& conn, std::string_view task_id, OrchestrationEventKind kind,
    std::string_view actor, nlohmann::json payload, const Clock& clock) {
    using K = OrchestrationEventKind;
    // Other kinds are refused before a transaction is opened, so an outside component cannot
    // record, say, an approval or a state change through this function.
    if (kind != K::CapabilityCompleted && kind != K::CapabilityFailed &&
        kind != K::HandoffCreated && kind != K::EvidenceAttached) {
        return Err(
            AgenticError(ContractError::invalid("tipo de evento reservado ao control plane")));
    }
    return sqlite::in_transaction(conn, [&]() -> AgenticResult<OrchestrationEvent> {
        // The clock is read inside the transaction, right before the append.
        return append_event(conn, task_id, kind, actor, std::move(payload), clock());
    });
}

// n counts the rows verified so far and is also the sequence expected next; last_hash is what the
// next row must name as its predecessor.
AgenticStatus load_event_chain(sqlite::Connection& conn, std::string_view task_id) {
    uint64_t n = 0;
    std::string last_hash;
    {
        auto st = conn.prepare(kReadChain);
        TARNVIK_LEDGER_TRY(st);
        TARNVIK_LEDGER_TRY(st->bind_all(task_id));
        OrchestrationEvent e;
        // The query selects by this id, so it is set once. One event object serves all rows, and
        // each row overwrites the other hashed fields.
        e.task_id = std::string(task_id);
        auto read = sqlite::for_each_row(*st, [&](const sqlite::Statement& row) -> AgenticStatus {
            auto version = detail::int_column(row, 0);
            TARNVIK_LEDGER_TRY(version);
            auto event_id = detail::text_column(row, 1);
            TARNVIK_LEDGER_TRY(event_id);
            auto seq = detail::int_column(row, 2);
            TARNVIK_LEDGER_TRY(seq);
            auto prev = detail::optional_text_column(row, 3);
            TARNVIK_LEDGER_TRY(prev);
            auto hash = detail::text_column(row, 4);
            TARNVIK_LEDGER_TRY(hash);
            auto type = detail::text_column(row, 5);
            TARNVIK_LEDGER_TRY(type);
            auto actor = detail::text_column(row, 6);
            TARNVIK_LEDGER_TRY(actor);
            auto payload_text = detail::text_column(row, 7);
            TARNVIK_LEDGER_TRY(payload_text);
            auto created = detail::int_column(row, 8);
            TARNVIK_LEDGER_TRY(created);

            const uint64_t i = n;
            if (*version != 1) return Err(AgenticError::invalid_event_chain(i));
            auto kind = enum_from_name<OrchestrationEventKind>(*type);
            if (!kind) return Err(AgenticError::invalid_event_chain(i));
            auto payload = read_free_form(*payload_text);
            TARNVIK_LEDGER_TRY(payload);
            const uint64_t sequence = *seq < 0 ? 0 : static_cast<uint64_t>(*seq);
            if (sequence != i) return Err(AgenticError::invalid_event_chain(i));
            // Row 0 must have no previous hash; row 2 must carry exactly the hash stored in row 1.
            if (i == 0 ? prev->has_value() : (!prev->has_value() || **prev != last_hash)) {
                return Err(AgenticError::invalid_event_chain(i));
            }
            e.schema_version = 1;
            e.event_id = std::move(*event_id);
            e.sequence = sequence;
            e.previous_hash = std::move(*prev);
            e.kind = *kind;
            e.actor = std::move(*actor);
            e.payload = std::move(*payload);
            e.created_at = *created;
            auto recomputed = compute_event_hash(e);
            TARNVIK_LEDGER_TRY(recomputed);
            // The link check above compares stored hashes with each other; this one ties the
            // stored hash to the row's own content.
            if (*recomputed != *hash) return Err(AgenticError::invalid_event_chain(i));
            last_hash = std::move(*hash);
            ++n;
            return {};
        });
        TARNVIK_LEDGER_TRY(read);
    }
    // A task without events is reported as not found, without looking at its state row.
    if (n == 0) return Err(AgenticError::task_not_found(task_id));
    auto st = conn.prepare(kReadHead);
    TARNVIK_LEDGER_TRY(st);
    TARNVIK_LEDGER_TRY(st->bind_all(task_id));
    auto row = st->step();
    TARNVIK_LEDGER_TRY(row);
    if (!*row) return Err(AgenticError(sqlite::no_rows_error()));
    auto next = detail::int_column(*st, 0);
    TARNVIK_LEDGER_TRY(next);
    auto head = detail::optional_text_column(*st, 1);
    TARNVIK_LEDGER_TRY(head);
    const uint64_t next_seq = *next < 0 ? 0 : static_cast<uint64_t>(*next);
    // The rows alone cannot show that the newest ones are gone. If three events were written and
    // the last is deleted, the two left still link correctly, but n is 2 while the head says 3.
    if (next_seq != n || !head->has_value() || **head != last_hash) {
        return Err(AgenticError::invalid_event_chain(n));
    }
    return {};
}

}  // namespace tarnvik::db::agentic
