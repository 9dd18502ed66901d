/*
 * Turns a task contract into an ordered plan and renders plans as JSON.
 * plan_with_capability_registry validates the contract, picks steps by task class and passes each
 * through add_plan_step, which builds an action intent and asks the capability policy about it. A
 * denial ends planning with an error, while a demand for approval is recorded on the step. The
 * finished list is then checked for size, unique ids and dependency order before the contract's
 * limits are copied into the plan.
 */
#include "db/agentic/planner.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "db/agentic/policy.hpp"

namespace tarnvik::db::agentic {
namespace {
constexpr const char* kPurposeRecall = "Recuperar somente memória vigente e com provenance";
constexpr const char* kPurposeResearch = "Produzir bundle com claims, fontes e contradições";
constexpr const char* kPurposeDecisionResearch = "Resolver incerteza factual antes da deliberação";
constexpr const char* kPurposeDeliberate = "Deliberar com quorum, dissent e síntese explícitos";
constexpr const char* kPurposeApproval =
    "Aguardar decisão explícita do operador antes de qualquer mutação";

bool contains(const std::vector<std::string>& v, std::string_view s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}
}  // namespace

// Builds one step and does not add it to any plan. The policy sees the step id as the intent's
// operation, and the effect and remote flag exactly as the caller states them.
Result<PlanStep, ContractError> add_plan_step(const TaskContract& c, std::string step_id,
                                              PlanStepKind kind, std::string capability_id,
                                              std::vector<std::string> depends_on,
                                              std::string purpose, CapabilityEffect effect,
                                              bool remote) {
    nlohmann::json args = nlohmann::json::object();
    // The task id is the only argument, so all steps of one task share the same arguments hash and
    // are told apart by capability and operation.
    args["task_id"] = c.task_id;
    std::optional<std::string> model;
    // The first allowed model stands for the step, so the order of allowed_models matters. With an
    // empty list the intent has no model, and the policy then denies model capabilities but can
    // still admit recall.
    if (!c.constraints.allowed_models.empty()) model = c.constraints.allowed_models.front();
    // step_id and capability_id are copied into the intent because they are moved into the step
    // further down.
    auto intent =
        build_action_intent(capability_id, step_id, effect, args, std::move(model), remote);
    if (!intent) return Err(ContractError::serialization(intent.error().display()));
    auto decision = evaluate_intent_policy(c, *intent);
    // A denial becomes an invalid-contract error that carries the policy's reason. RequireApproval
    // is not an error and only sets the step's flag.
    if (decision.kind == PolicyDecision::Kind::Deny)
        return Err(ContractError::invalid(decision.reason));
    PlanStep step;
    step.step_id = std::move(step_id);
    step.kind = kind;
    step.capability_id = std::move(capability_id);
    step.depends_on = std::move(depends_on);
    step.requires_approval = decision.kind == PolicyDecision::Kind::RequireApproval;
    step.purpose = std::move(purpose);
    return step;
}

// Returns either a complete plan or an error; steps gathered before a failure are discarded. The
// longest result is a Decision with recall allowed and Sources required: recall, then research,
// then deliberate, each depending on the one before.
Result<TaskPlan, ContractError> plan_with_capability_registry(const TaskContract& c) {
    if (auto e = validate_task_contract(c)) return Err(std::move(*e));
    std::vector<PlanStep> steps;
    // Chains a new step to the latest one. It must be called before the new step is pushed, which
    // holds here because it is evaluated as an argument to add. Without a recall step the list is
    // empty and the next step depends on nothing.
    auto after_last = [&]() -> std::vector<std::string> {
        if (steps.empty()) return {};
        return {steps.back().step_id};
    };
    // Appends only on success, so a failed step leaves the list as it was.
    auto add = [&](std::string id, PlanStepKind kind, std::string_view cap,
                   std::vector<std::string> deps, std::string purpose, CapabilityEffect effect,
                   bool remote) -> std::optional<ContractError> {
        auto step = add_plan_step(c, std::move(id), kind, std::string(cap), std::move(deps),
                                  std::move(purpose), effect, remote);
        if (!step) return std::move(step).error();
        steps.push_back(std::move(*step));
        return std::nullopt;
    };
    const auto& caps = c.constraints.allowed_capabilities;
    // Recall goes first so that later steps can depend on it. It reads locally and is not remote,
    // so a LocalOnly contract does not block it. Operations skip it because their plan is the
    // single approval step.
    if (contains(caps, kCapZuvezaRecall) && c.task_class != TaskClass::Operation) {
        if (auto e = add("recall", PlanStepKind::Recall, kCapZuvezaRecall, {}, kPurposeRecall,
                         CapabilityEffect::ReadLocal, false)) {
            return Err(std::move(*e));
        }
    }
    switch (c.task_class) {
        case TaskClass::Research:
            // Research is always marked remote, so the policy denies it under LocalOnly and the
            // whole plan fails.
            if (auto e =
                    add("research", PlanStepKind::Research, kCapScriptoriumResearch, after_last(),
                        kPurposeResearch, CapabilityEffect::ReadExternal, true)) {
                return Err(std::move(*e));
            }
            break;
        case TaskClass::Decision: {
            const auto& ev = c.required_evidence;
            // Research is added to a decision only when the contract requires Sources, and it then
            // sits between recall and deliberation.
            if (std::find(ev.begin(), ev.end(), EvidenceKind::Sources) != ev.end()) {
                if (auto e = add("research", PlanStepKind::Research, kCapScriptoriumResearch,
                                 after_last(), kPurposeDecisionResearch,
                                 CapabilityEffect::ReadExternal, true)) {
                    return Err(std::move(*e));
                }
            }
            // Deliberation counts as remote only under ApprovedProviders, so under LocalOnly it is
            // not denied for being remote, although the research step above would be.
            const bool remote = c.constraints.privacy_mode == PrivacyMode::ApprovedProviders;
            if (auto e =
                    add("deliberate", PlanStepKind::Deliberate, kCapCouncilAdvisory, after_last(),
                        kPurposeDeliberate, CapabilityEffect::ReadExternal, remote)) {
                return Err(std::move(*e));
            }
            break;
        }
        case TaskClass::Code:
            return Err(
                ContractError::invalid("tarefas de código exigem o artefato DEV e DevAccess"));
        case TaskClass::Benchmark:
            return Err(
                ContractError::invalid("benchmarks executáveis exigem o artefato DEV e DevAccess"));
        case TaskClass::Operation: {
            // One approval step covers one capability, so a longer list would leave unclear what
            // the operator is approving.
            if (caps.size() != 1)
                return Err(ContractError::invalid("operações exigem exatamente uma capability"));
            const CapabilitySpec* spec = nullptr;
            for (const auto& s : capability_registry()) {
                if (s.capability_id == caps.front()) spec = &s;
            }
            if (spec == nullptr)
                return Err(ContractError::invalid("operação referencia capability desconhecida"));
            // The step asks for the capability's largest registered effect, so approval is judged
            // on the most it may do and not on a milder request.
            if (auto e = add("approval", PlanStepKind::AwaitOperator, caps.front(), {},
                             kPurposeApproval, spec->max_effect, false)) {
                return Err(std::move(*e));
            }
            // Refuses operations the policy would simply allow. council.plan_promote on a
            // Medium-risk contract passes, since the registry demands a human decision;
            // chat.completion on a Low-risk contract with an allowed model is admitted without
            // approval and so is refused here.
            if (!steps.back().requires_approval) {
                return Err(ContractError::invalid("operação mutável sem approval obrigatório"));
            }
            break;
        }
    }
    // The limit is inclusive: the three-step decision plan fits max_steps 3 and is refused with 2.
    if (steps.empty() || steps.size() > c.constraints.max_steps) {
        return Err(
            ContractError::invalid("planner não produziu um plano executável dentro do budget"));
    }
    // Walks the steps in plan order, so a dependency on a later step is refused and the list can
    // be run from front to back. The set holds views into the strings in steps, so steps must not
    // change while it is in use.
    std::set<std::string_view> seen;
    for (const auto& s : steps) {
        if (!seen.insert(s.step_id).second)
            return Err(ContractError::invalid("planner produziu dependência inválida"));
        for (const auto& d : s.depends_on) {
            if (!seen.count(d))
                return Err(ContractError::invalid("planner produziu dependência inválida"));
        }
    }
    TaskPlan plan;
    plan.schema_version = 1;
    plan.task_id = c.task_id;
    plan.steps = std::move(steps);
    plan.stop_on_failure = true;
    plan.max_steps = c.constraints.max_steps;
    plan.max_depth = c.constraints.max_depth;
    plan.max_parallelism = c.constraints.max_parallelism;
    return plan;
}

// Order matters both for the steps and inside depends_on: the same steps in another order are not
// equal.
bool plan_steps_equal(const std::vector<PlanStep>& a, const std::vector<PlanStep>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto& x = a[i];
        const auto& y = b[i];
        if (x.kind != y.kind || x.step_id != y.step_id ||
            x.requires_approval != y.requires_approval || x.capability_id != y.capability_id ||
            x.depends_on != y.depends_on || x.purpose != y.purpose) {
            return false;
        }
    }
    return true;
}

// nlohmann::json keeps object keys sorted, so the order of these assignments does not affect the
// output. A missing capability becomes an explicit null, and empty dependencies an empty array.
nlohmann::json serialize_plan_step(const PlanStep& s) {
    nlohmann::json j = nlohmann::json::object();
    j["step_id"] = s.step_id;
    j["kind"] = std::string(name_of(s.kind));
    j["capability_id"] =
        s.capability_id ? nlohmann::json(*s.capability_id) : nlohmann::json(nullptr);
    j["depends_on"] = s.depends_on;
    j["requires_approval"] = s.requires_approval;
    j["purpose"] = s.purpose;
    return j;
}

// Steps stay in an array because their order is the execution order.
nlohmann::json serialize_task_plan(const TaskPlan& p) {
    nlohmann::json j = nlohmann::json::object();
    j["schema_version"] = p.schema_version;
    j["task_id"] = p.task_id;
    auto steps = nlohmann::json::array();
    for (const auto& s : p.steps) steps.push_back(serialize_plan_step(s));
    j["steps"] = std::move(steps);
    j["stop_on_failure"] = p.stop_on_failure;
    j["max_steps"] = p.max_steps;
    j["max_depth"] = p.max_depth;
    j["max_parallelism"] = p.max_parallelism;
    return j;
}

}  // namespace tarnvik::db::agentic
