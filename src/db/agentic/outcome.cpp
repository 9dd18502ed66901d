/*
 * Checks a task's outcome against its contract and writes outcomes as JSON. validate_outcome
 * drives the checks: identity, status and stop reason first, then the budget, then the evidence
 * and artifact items, and it returns the first failure as a ContractError, or nullopt when all
 * pass. The serializers nest the way the structs do, each writing one complete JSON object into
 * the writer it is given. No state is kept between calls, and serializing does not validate, so a
 * caller that needs a valid record has to run validate_outcome first.
 */
#include "db/agentic/outcome.hpp"

namespace tarnvik::db::agentic {
namespace {
ContractError invalid(std::string text) {
    return ContractError::invalid(std::move(text));
}
// These two statuses must meet the contract's budget and required evidence. Other terminal
// statuses skip both checks, so a task that ran over its budget can still be recorded, for example
// as Failed.
bool must_prove(TaskStatus s) {
    return s == TaskStatus::Succeeded || s == TaskStatus::Unresolved;
}
}  // namespace

// Limits are inclusive: with max_steps 10, 10 steps pass and 11 fail. Fields are compared in a
// fixed order and the first excess names the error, so one over in both steps and cost reports
// "steps". Token counts are not compared. With max_cost_usd 0.50, 500000 microdollars pass and
// 500002 fail, because 0.500002 is above 0.500001.
std::optional<ContractError> check_usage_within_budget(const TaskUsage& u,
                                                       const TaskConstraints& c) {
    if (u.model_calls > c.max_model_calls) return ContractError::budget_exceeded("model_calls");
    if (u.steps > c.max_steps) return ContractError::budget_exceeded("steps");
    if (u.peak_parallelism > c.max_parallelism)
        return ContractError::budget_exceeded("parallelism");
    if (u.depth > c.max_depth) return ContractError::budget_exceeded("depth");
    // One millionth of a dollar of tolerance for the float limit.
    if (static_cast<double>(u.cost_microusd) / 1000000.0 > c.max_cost_usd + 0.000001) {
        return ContractError::budget_exceeded("cost");
    }
    return std::nullopt;
}

// The provenance check comes last and its result is returned directly, so nullopt from it means
// the whole item passed.
std::optional<ContractError> validate_evidence(const Evidence& e) {
    if (!is_ledger_identifier(e.evidence_id)) return invalid("evidence_id inválido");
    if (!is_hex_digest64(e.content_hash)) return invalid("evidence content_hash inválido");
    return validate_text_field("evidence provenance", e.provenance, 1, 1000);
}

std::optional<ContractError> validate_artifact(const Artifact& a) {
    if (!is_ledger_identifier(a.artifact_id)) return invalid("artifact_id inválido");
    if (!is_hex_digest64(a.content_hash)) return invalid("artifact content_hash inválido");
    if (auto e = validate_text_field("artifact media_type", a.media_type, 1, 128)) return e;
    // The locator may be absent, but when present it must not be empty.
    if (a.locator) return validate_text_field("artifact locator", *a.locator, 1, 1000);
    return std::nullopt;
}

// The order decides which error a caller sees when several rules are broken.
std::optional<ContractError> validate_outcome(const TaskOutcome& o, const TaskContract& c) {
    if (o.schema_version != 1 || o.task_id != c.task_id)
        return invalid("outcome não corresponde ao contrato");
    if (!is_ledger_identifier(o.outcome_id)) return invalid("outcome_id inválido");
    if (!is_terminal(o.status)) return invalid("outcome exige estado terminal");
    if (auto e = validate_text_field("stop_reason", o.stop_reason, 1, 256)) return e;
    if (must_prove(o.status)) {
        if (auto e = check_usage_within_budget(o.usage, c.constraints)) return e;
        // Duration is compared here because it lives in the outcome and not in TaskUsage, so
        // check_usage_within_budget never sees it.
        if (o.duration_ms > c.constraints.max_duration_ms)
            return ContractError::budget_exceeded("duration");
    }
    // The counts are bounded before the loops, so an oversized list is refused without checking
    // its items. Exactly 256 evidence items and 128 artifacts pass.
    if (o.evidence.size() > 256 || o.artifacts.size() > 128) {
        return invalid("outcome excede o limite de evidências ou artefatos");
    }
    for (const auto& e : o.evidence) {
        if (auto err = validate_evidence(e)) return err;
    }
    for (const auto& a : o.artifacts) {
        if (auto err = validate_artifact(a)) return err;
    }
    if (must_prove(o.status)) {
        // Each required kind needs at least one item of that kind, and one item can satisfy a kind
        // that is listed twice. The first kind without a match is the one reported.
        for (auto kind : c.required_evidence) {
            bool found = false;
            for (const auto& e : o.evidence) found = found || e.kind == kind;
            if (!found) return ContractError::missing_evidence(kind);
        }
    }
    // Only the upper size is checked, so a present but empty text passes here, unlike stop_reason,
    // which needs at least one character.
    if ((o.error && o.error->size() > kMaxOutcomeErrorBytes) ||
        (o.operator_verdict && o.operator_verdict->size() > kMaxOperatorVerdictBytes)) {
        return invalid("detalhe de outcome excede o limite");
    }
    return std::nullopt;
}

void serialize_task_usage(JsonWriter& w, const TaskUsage& u) {
    w.begin_object();
    w.key("model_calls");
    w.unsigned_integer(u.model_calls);
    w.key("input_tokens");
    w.unsigned_integer(u.input_tokens);
    w.key("output_tokens");
    w.unsigned_integer(u.output_tokens);
    w.key("steps");
    w.unsigned_integer(u.steps);
    w.key("peak_parallelism");
    w.unsigned_integer(u.peak_parallelism);
    w.key("depth");
    w.unsigned_integer(u.depth);
    w.key("cost_microusd");
    w.unsigned_integer(u.cost_microusd);
    w.end_object();
}

void serialize_evidence(JsonWriter& w, const Evidence& e) {
    w.begin_object();
    w.key("kind");
    w.string(name_of(e.kind));
    w.key("evidence_id");
    w.string(e.evidence_id);
    w.key("content_hash");
    w.string(e.content_hash);
    w.key("verified");
    w.boolean(e.verified);
    w.key("provenance");
    w.string(e.provenance);
    w.end_object();
}

void serialize_artifact(JsonWriter& w, const Artifact& a) {
    w.begin_object();
    w.key("artifact_id");
    w.string(a.artifact_id);
    w.key("content_hash");
    w.string(a.content_hash);
    w.key("media_type");
    w.string(a.media_type);
    w.key("locator");
    w.optional_string(a.locator);
    w.end_object();
}

// Every key is written on each call, in the order the struct declares its fields, and the optional
// texts keep their key when absent. Changing names or order changes the stored text.
void serialize_task_outcome(JsonWriter& w, const TaskOutcome& o) {
    w.begin_object();
    w.key("schema_version");
    w.unsigned_integer(o.schema_version);
    w.key("outcome_id");
    w.string(o.outcome_id);
    w.key("task_id");
    w.string(o.task_id);
    w.key("status");
    w.string(name_of(o.status));
    w.key("stop_reason");
    w.string(o.stop_reason);
    w.key("usage");
    serialize_task_usage(w, o.usage);
    w.key("duration_ms");
    w.unsigned_integer(o.duration_ms);
    w.key("evidence");
    w.begin_array();
    for (const auto& e : o.evidence) serialize_evidence(w, e);
    w.end_array();
    w.key("artifacts");
    w.begin_array();
    for (const auto& a : o.artifacts) serialize_artifact(w, a);
    w.end_array();
    w.key("error");
    w.optional_string(o.error);
    w.key("operator_verdict");
    w.optional_string(o.operator_verdict);
    w.key("created_at");
    w.integer(o.created_at);
    w.end_object();
}

std::string outcome_to_json_string(const TaskOutcome& o) {
    JsonWriter w;
    serialize_task_outcome(w, o);
    return w.take();
}

}  // namespace tarnvik::db::agentic
