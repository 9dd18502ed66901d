/*
 * Decides whether a task may use a capability, and builds, checks and stores the intents that ask
 * for it. build_action_intent reduces the arguments to a hash and validates the fields;
 * evaluate_intent_policy then compares the intent with the contract and with the fixed registry.
 * The answer depends only on these inputs, since nothing is remembered between calls. The JSON
 * writer and reader carry an intent to text and back.
 */
#include "db/agentic/policy.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "db/agentic/json_reader.hpp"

namespace tarnvik::db::agentic {
namespace {
// Each row gives the id, the largest effect allowed, the lowest contract risk accepted and whether
// a human must always decide. Ids must stay unique, because the lookups scan the whole table and
// would keep the last match.
constexpr CapabilitySpec kRegistry[] = {
    {kCapChatCompletion, CapabilityEffect::ReadExternal, RiskLevel::Low, false},
    {kCapCouncilAdvisory, CapabilityEffect::ReadExternal, RiskLevel::Low, false},
    {kCapCouncilPlanPromote, CapabilityEffect::MutateScoped, RiskLevel::Medium, true},
    {kCapScriptoriumResearch, CapabilityEffect::ReadExternal, RiskLevel::Low, false},
    {kCapZuvezaRecall, CapabilityEffect::ReadLocal, RiskLevel::Low, false},
};
}  // namespace

// The span views static storage, so it stays valid for the whole run.
std::span<const CapabilitySpec> capability_registry() {
    return kRegistry;
}

// Kept by hand beside the registry: a model capability added only to the table would skip the
// model allowlist check in evaluate_intent_policy.
bool is_model_capability(std::string_view id) {
    return id == kCapChatCompletion || id == kCapCouncilAdvisory || id == kCapScriptoriumResearch;
}

std::optional<ContractError> validate_action_intent_fields(const ActionIntent& i) {
    if (!is_ledger_identifier(i.capability_id))
        return ContractError::invalid("intent capability_id inválido");
    if (auto e = validate_text_field("intent operation", i.operation, 1, 128)) return e;
    if (!is_hex_digest64(i.arguments_hash))
        return ContractError::invalid("intent arguments_hash inválido");
    // A missing model is valid at this stage; whether the capability needs one is for the policy
    // to decide.
    if (i.model) return validate_text_field("intent model", *i.model, 1, 256);
    return std::nullopt;
}

Result<ActionIntent, ContractError> build_action_intent(
    std::string capability_id, std::string operation, CapabilityEffect effect,
    const nlohmann::json& arguments, std::optional<std::string> model, bool remote) {
    // The intent keeps only the hash of these bytes, not the arguments, so they cannot be
    // recovered from it later.
    auto bytes = write_free_form(arguments);
    if (!bytes) return Err(ContractError::serialization(bytes.error().message));
    ActionIntent i;
    i.capability_id = std::move(capability_id);
    i.operation = std::move(operation);
    i.effect = effect;
    i.arguments_hash = sha256_hex_owned(std::move(*bytes));
    i.model = std::move(model);
    i.remote = remote;
    if (auto e = validate_action_intent_fields(i)) return Err(std::move(*e));
    return i;
}

// Each denial is tested before approval is considered, so an operator is never asked about
// something the contract forbids. The first failing rule supplies the reason.
PolicyDecision evaluate_intent_policy(const TaskContract& c, const ActionIntent& i) {
    // Both validators return an error when something is wrong, so a value here means invalid. The
    // contract is checked on every call, so callers need not have validated it.
    if (validate_task_contract(c) || validate_action_intent_fields(i)) {
        return PolicyDecision::deny("contrato ou intent inválido");
    }
    const CapabilitySpec* spec = nullptr;
    for (const auto& s : kRegistry) {
        if (s.capability_id == i.capability_id) spec = &s;
    }
    if (spec == nullptr) return PolicyDecision::deny("capability não registrada no runtime nativo");
    const auto& allowed = c.constraints.allowed_capabilities;
    // Being registered is not enough; the contract must also list the capability.
    if (std::find(allowed.begin(), allowed.end(), i.capability_id) == allowed.end()) {
        return PolicyDecision::deny("capability fora do contrato da tarefa");
    }
    // Relies on CapabilityEffect being declared from the weakest effect to the strongest;
    // reordering it would change what is denied.
    if (i.effect > spec->max_effect)
        return PolicyDecision::deny("efeito solicitado excede o boundary registrado");
    if (c.constraints.privacy_mode == PrivacyMode::LocalOnly && i.remote) {
        return PolicyDecision::deny("contrato local_only proíbe envio remoto");
    }
    if (is_model_capability(i.capability_id)) {
        const auto& models = c.constraints.allowed_models;
        // An empty allowlist permits no model at all, rather than every model.
        if (models.empty())
            return PolicyDecision::deny("capability de modelo exige allowlist não vazia");
        if (!i.model)
            return PolicyDecision::deny("capability de modelo exige identidade explícita");
        if (std::find(models.begin(), models.end(), *i.model) == models.end()) {
            return PolicyDecision::deny("modelo fora do contrato da tarefa");
        }
    }
    // The contract must rate its risk at least as high as the registry does. A Low contract asking
    // for council.plan_promote, which needs Medium, is denied here and never reaches the approval
    // rule. Depends on the declaration order of RiskLevel.
    if (c.risk_level < spec->min_risk)
        return PolicyDecision::deny("classificação de risco subestima a capability");
    // One of these conditions is enough. A High-risk contract therefore needs approval even for a
    // local recall, which a Low-risk one gets without asking.
    if (i.effect == CapabilityEffect::MutateScoped ||
        i.effect == CapabilityEffect::ExecuteSandboxed || c.risk_level == RiskLevel::High ||
        spec->requires_human_decision) {
        return PolicyDecision::require_approval(
            "ação mutável, executável ou de alto risco exige decisão humana");
    }
    return PolicyDecision::allow();
}

// The key names must match the reader's field table below, or stored intents can no longer be read
// back.
std::string serialize_action_intent(const ActionIntent& i) {
    JsonWriter w;
    w.begin_object();
    w.key("capability_id");
    w.string(i.capability_id);
    w.key("operation");
    w.string(i.operation);
    w.key("effect");
    w.string(name_of(i.effect));
    w.key("arguments_hash");
    w.string(i.arguments_hash);
    w.key("model");
    w.optional_string(i.model);
    w.key("remote");
    w.boolean(i.remote);
    w.end_object();
    return w.take();
}

// Restores the shape and types only. The rules in validate_action_intent_fields are not applied
// here, though evaluate_intent_policy applies them to the intent it receives.
Result<ActionIntent, JsonError> deserialize_action_intent(std::string_view text) {
    using namespace jsonread;
    auto root = parse(text);
    if (!root) return Err(std::move(root).error());
    // The position in this table is the number used by the switch below: "effect" is entry 2 and
    // is handled by case 2. Reordering the rows without the cases would put values into the wrong
    // fields.
    static constexpr Field kFields[] = {
        {"capability_id", true},  {"operation", true}, {"effect", true},
        {"arguments_hash", true}, {"model", false},    {"remote", true},
    };
    ActionIntent i;
    auto st =
        read_record(*root, kFields, "struct ActionIntent", [&](size_t f, const Node& v) -> Status {
            switch (f) {
                case 0:
                    TARNVIK_JSON_SET(read_string(v), i.capability_id);
                    break;
                case 1:
                    TARNVIK_JSON_SET(read_string(v), i.operation);
                    break;
                case 2:
                    TARNVIK_JSON_SET(read_enum<CapabilityEffect>(v), i.effect);
                    break;
                case 3:
                    TARNVIK_JSON_SET(read_string(v), i.arguments_hash);
                    break;
                case 4:
                    TARNVIK_JSON_SET(read_optional_string(v), i.model);
                    break;
                case 5:
                    TARNVIK_JSON_SET(read_bool(v), i.remote);
                    break;
                default:
                    break;
            }
            return {};
        });
    if (!st) return Err(std::move(st).error());
    return i;
}

}  // namespace tarnvik::db::agentic
