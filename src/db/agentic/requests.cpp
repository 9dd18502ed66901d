/*
 * Writes a capability request and the policy's verdict on it as two events of a running task, then
 * returns the decision. The snapshot supplies both the status that is checked and the contract
 * that the policy judges, and all of it runs in one transaction.
 */
#include <nlohmann/json.hpp>

#include "db/agentic/events.hpp"
#include "db/agentic/lifecycle.hpp"
#include "db/agentic/tx.hpp"
#include "db/sqlite/sqlite.hpp"

namespace tarnvik::db::agentic {

// A denial or a need for approval is a successful result, so callers must look at the decision's
// kind; an error means the request could not be recorded or the task was not running.
AgenticResult<PolicyDecision> record_capability_request(sqlite::Connection& conn,
                                                        std::string_view task_id,
                                                        const ActionIntent& intent,
                                                        const Clock& clock) {
    using K = OrchestrationEventKind;
    return sqlite::in_transaction(conn, [&]() -> AgenticResult<PolicyDecision> {
        auto snap = load_task_snapshot(conn, task_id);
        if (!snap) return Err(std::move(snap).error());
        // Checked before the first append, so a queued, waiting or finished task gets no event.
        if (snap->status != TaskStatus::Running) {
            return Err(AgenticError::invalid_transition(name_of(snap->status), "running"));
        }
        const int64_t now = clock();
        nlohmann::json request = nlohmann::json::object();
        request["capability_id"] = intent.capability_id;
        request["operation"] = intent.operation;
        request["effect"] = std::string(name_of(intent.effect));
        // The event carries the hash of the arguments, not the arguments themselves.
        request["arguments_hash"] = intent.arguments_hash;
        // An absent model is written as an explicit null, so the key is present either way.
        request["model"] = intent.model ? nlohmann::json(*intent.model) : nlohmann::json(nullptr);
        request["remote"] = intent.remote;
        auto e1 =
            append_event(conn, task_id, K::CapabilityRequested, "runtime", std::move(request), now);
        if (!e1) return Err(std::move(e1).error());

        // Evaluated after the request event is appended, so in the chain the request comes before
        // its verdict.
        PolicyDecision decision = evaluate_intent_policy(snap->contract, intent);
        nlohmann::json verdict = nlohmann::json::object();
        verdict["capability_id"] = intent.capability_id;
        verdict["arguments_hash"] = intent.arguments_hash;
        // Only Allow keeps this kind. RequireApproval and Deny both become PolicyBlocked, so a
        // reader must use the "decision" field to tell them apart; "reason" is present for those
        // two alone.
        K kind = K::PolicyAllowed;
        switch (decision.kind) {
            case PolicyDecision::Kind::Allow:
                verdict["decision"] = "allow";
                break;
            case PolicyDecision::Kind::RequireApproval:
                kind = K::PolicyBlocked;
                verdict["decision"] = "require_approval";
                verdict["reason"] = decision.reason;
                break;
            case PolicyDecision::Kind::Deny:
                kind = K::PolicyBlocked;
                verdict["decision"] = "deny";
                verdict["reason"] = decision.reason;
                break;
        }
        auto e2 = append_event(conn, task_id, kind, "policy", std::move(verdict), now);
        if (!e2) return Err(std::move(e2).error());
        return decision;
    });
}

}  // namespace tarnvik::db::agentic
