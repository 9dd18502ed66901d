/*
 * Builds the contracts, plans and intents that ledger tests feed to the control plane, and unwraps
 * the results that come back. A test picks a contract, derives its plan with must_plan, and passes
 * both on. The unwrapping helpers turn an error into an exception carrying its display text, so
 * broken preparation stops a test at the point of failure. Times come from a fixed or a movable
 * clock, which keeps stored timestamps predictable.
 */
#pragma once
// Shared pieces of the ledger tests: the demo contract, clocks, and a pool on a fresh
// database file that went through the real start-up.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "db/agentic/approvals.hpp"
#include "db/agentic/contract.hpp"
#include "db/agentic/events.hpp"
#include "db/agentic/lifecycle.hpp"
#include "db/agentic/planner.hpp"
#include "db/agentic/policy.hpp"

namespace tarnvik::db::agentic::testing {

inline constexpr int64_t kDemoTime = 1700000000;

inline Clock fixed_clock(int64_t t) {
    return [t] { return t; };
}

// A clock the test moves.
struct ManualClock {
    // The time sits behind a shared pointer, so a Clock handed out earlier sees later moves, and
    // copies of a ManualClock move together. It is also why advance() can be const: it changes the
    // number pointed to, not the member. Negative steps move the time back.
    std::shared_ptr<int64_t> now = std::make_shared<int64_t>(kDemoTime);
    Clock clock() const {
        auto p = now;
        return [p] { return *p; };
    }
    void advance(int64_t s) const { *now += s; }
};

inline TaskConstraints demo_constraints() {
    TaskConstraints c;
    c.allowed_models = {"brain-a"};
    c.allowed_capabilities = {"zuveza.trust_aware_recall", "council.advisory"};
    c.max_cost_usd = 25.0;
    c.max_duration_ms = 600000;
    c.max_model_calls = 16;
    c.max_steps = 20;
    c.max_depth = 8;
    c.max_parallelism = 4;
    c.privacy_mode = PrivacyMode::ApprovedProviders;
    return c;
}

inline TaskContract must_contract(Result<TaskContract, ContractError> r) {
    if (!r) throw std::runtime_error("contract: " + r.error().display());
    return std::move(r).value();
}

inline TaskContract demo_contract(std::string id = "task-demo",
                                  std::optional<std::string> parent = std::nullopt,
                                  TaskConstraints c = demo_constraints(), int64_t at = kDemoTime) {
    // Everything but the id, parent, constraints and time is fixed, so two calls with the same
    // arguments describe the same contract.
    return must_contract(
        new_task_contract(std::move(id), std::move(parent), "Escolher o banco de dados",
                          TaskClass::Decision, RiskLevel::Medium, {"Relatório preserva dissent"},
                          std::move(c), {EvidenceKind::CouncilTrace}, fixed_clock(at)));
}

// An operation contract for promoting a plan: one step that needs an operator.
inline TaskContract promote_contract(std::string id,
                                     std::optional<std::string> parent = std::nullopt) {
    TaskConstraints c = demo_constraints();
    // The promotion intent names no model, so the list can be empty.
    c.allowed_models = {};
    c.allowed_capabilities = {"council.plan_promote"};
    return must_contract(
        new_task_contract(std::move(id), std::move(parent), "Promover o plano aprovado",
                          TaskClass::Operation, RiskLevel::Medium, {"Plano gravado"}, c,
                          {EvidenceKind::OperatorApproval}, fixed_clock(kDemoTime)));
}

inline TaskPlan must_plan(const TaskContract& c) {
    auto p = plan_with_capability_registry(c);
    if (!p) throw std::runtime_error("plan: " + p.error().display());
    return std::move(p).value();
}

inline ActionIntent promote_intent(const std::string& task_id, const std::string& plan = "plan-a") {
    nlohmann::json args = {{"task_id", task_id}, {"plan", plan}};
    // The plan name is part of the arguments, so intents for "plan-a" and "plan-b" differ, which
    // approval tests rely on.
    auto i = build_action_intent("council.plan_promote", "promote", CapabilityEffect::MutateScoped,
                                 args, std::nullopt, false);
    if (!i) throw std::runtime_error("intent: " + i.error().display());
    return std::move(i).value();
}

// The text in what names the failing step in the exception message.
template <class T>
T must(AgenticResult<T> r, const char* what) {
    if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().display());
    return std::move(r).value();
}
inline void must_ok(const AgenticStatus& r, const char* what) {
    if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().display());
}

}  // namespace tarnvik::db::agentic::testing
