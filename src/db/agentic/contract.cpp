/*
 * Turns task contracts into JSON and back, checks them and seals them with a hash. One writer
 * produces both the stored text and the text that is hashed, the latter without the hash itself.
 * Reading checks only the shape and types of the JSON; limits, duplicates and the hash belong to
 * validation, so text read back needs both steps. New contracts take the same path: they are
 * filled in, hashed and then validated before the caller gets them.
 */
#include "db/agentic/contract.hpp"

#include <chrono>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "base/text/text.hpp"
#include "db/agentic/json_reader.hpp"

namespace tarnvik::db::agentic {

// The function object is built on the first call and lives until the program ends, so the returned
// reference can be kept.
const Clock& system_clock() {
    static const Clock kClock = [] {
        using namespace std::chrono;
        // Before "::" only types and namespaces are looked up, so this names the std::chrono clock
        // and not the enclosing function of the same name.
        return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
    };
    return kClock;
}

namespace {
ContractError invalid(std::string text) {
    return ContractError::invalid(std::move(text));
}

// Key names, their order and the form of each value feed the request hash. Changing any of them
// makes contracts already stored fail validate_task_contract with a hash mismatch.
void write_contract(JsonWriter& w, const TaskContract& c, bool with_hash) {
    w.begin_object();
    w.key("schema_version");
    w.unsigned_integer(c.schema_version);
    w.key("task_id");
    w.string(c.task_id);
    w.key("parent_task_id");
    w.optional_string(c.parent_task_id);
    w.key("goal");
    w.string(c.goal);
    w.key("task_class");
    w.string(name_of(c.task_class));
    w.key("risk_level");
    w.string(name_of(c.risk_level));
    w.key("success_criteria");
    w.begin_array();
    for (const auto& s : c.success_criteria) w.string(s);
    w.end_array();
    w.key("constraints");
    serialize_task_constraints(w, c.constraints);
    w.key("required_evidence");
    w.begin_array();
    for (auto k : c.required_evidence) w.string(name_of(k));
    w.end_array();
    // A hash cannot cover itself, so the hashed form leaves this key out. Every other field,
    // created_at included, is covered.
    if (with_hash) {
        w.key("request_hash");
        w.string(c.request_hash);
    }
    w.key("created_at");
    w.integer(c.created_at);
    w.end_object();
}

Result<TaskConstraints, JsonError> read_constraints(const jsonread::Node& n) {
    using namespace jsonread;
    // The position in this table is the index passed to the lambda, so entries and cases must
    // change together: max_cost_usd stands third and arrives as case 2.
    static constexpr Field kFields[] = {
        {"allowed_models", true},  {"allowed_capabilities", true}, {"max_cost_usd", true},
        {"max_duration_ms", true}, {"max_model_calls", true},      {"max_steps", true},
        {"max_depth", true},       {"max_parallelism", true},      {"privacy_mode", true},
    };
    TaskConstraints c;
    auto st =
        read_record(n, kFields, "struct TaskConstraints", [&](size_t f, const Node& v) -> Status {
            uint64_t u = 0;
            switch (f) {
                case 0:
                    TARNVIK_JSON_SET(read_string_list(v), c.allowed_models);
                    break;
                case 1:
                    TARNVIK_JSON_SET(read_string_list(v), c.allowed_capabilities);
                    break;
                case 2:
                    TARNVIK_JSON_SET(read_f64(v), c.max_cost_usd);
                    break;
                case 3:
                    TARNVIK_JSON_SET(read_unsigned(v, UINT64_MAX, "u64"), c.max_duration_ms);
                    break;
                case 4:
                    // The limit given to the reader is that of the target type, so a value within
                    // it survives the cast unchanged.
                    TARNVIK_JSON_SET(read_unsigned(v, UINT32_MAX, "u32"), u);
                    c.max_model_calls = static_cast<uint32_t>(u);
                    break;
                case 5:
                    TARNVIK_JSON_SET(read_unsigned(v, UINT32_MAX, "u32"), u);
                    c.max_steps = static_cast<uint32_t>(u);
                    break;
                case 6:
                    // Without the narrower limit, 300 would turn into 44 in the cast to uint8_t.
                    // The tighter business limits are left to validate_task_constraints.
                    TARNVIK_JSON_SET(read_unsigned(v, UINT8_MAX, "u8"), u);
                    c.max_depth = static_cast<uint8_t>(u);
                    break;
                case 7:
                    TARNVIK_JSON_SET(read_unsigned(v, UINT8_MAX, "u8"), u);
                    c.max_parallelism = static_cast<uint8_t>(u);
                    break;
                case 8:
                    TARNVIK_JSON_SET(read_enum<PrivacyMode>(v), c.privacy_mode);
                    break;
                default:
                    break;
            }
            return {};
        });
    if (!st) return Err(std::move(st).error());
    return c;
}
}  // namespace

// Used inside write_contract, so this object's layout is part of the hashed text too.
void serialize_task_constraints(JsonWriter& w, const TaskConstraints& c) {
    w.begin_object();
    w.key("allowed_models");
    w.begin_array();
    // Lists are written in the order they are held: the same models in another order give another
    // hash.
    for (const auto& m : c.allowed_models) w.string(m);
    w.end_array();
    w.key("allowed_capabilities");
    w.begin_array();
    for (const auto& m : c.allowed_capabilities) w.string(m);
    w.end_array();
    w.key("max_cost_usd");
    // The hash is recomputed from the parsed number after reading, so a cost must print the same
    // text again once it has been read back.
    w.number(c.max_cost_usd);
    w.key("max_duration_ms");
    w.unsigned_integer(c.max_duration_ms);
    w.key("max_model_calls");
    w.unsigned_integer(c.max_model_calls);
    w.key("max_steps");
    w.unsigned_integer(c.max_steps);
    w.key("max_depth");
    w.unsigned_integer(c.max_depth);
    w.key("max_parallelism");
    w.unsigned_integer(c.max_parallelism);
    w.key("privacy_mode");
    w.string(name_of(c.privacy_mode));
    w.end_object();
}

std::string serialize_task_contract(const TaskContract& c) {
    JsonWriter w;
    write_contract(w, c, true);
    return w.take();
}

// Must stay the single source of the hashed text, as creation and validation both reach it through
// compute_request_hash.
std::string request_hash_text(const TaskContract& c) {
    JsonWriter w;
    write_contract(w, c, false);
    return w.take();
}

Result<std::string, ContractError> compute_request_hash(const TaskContract& c) {
    return sha256_hex_owned(request_hash_text(c));
}

// Success means only that the text has the right form: a contract with schema_version 2 is read
// without error here and refused later by validate_task_contract.
Result<TaskContract, JsonError> deserialize_task_contract(std::string_view text) {
    using namespace jsonread;
    auto root = parse(text);
    if (!root) return Err(std::move(root).error());
    // As with the constraints, the position is the case number. parent_task_id is the one entry
    // marked false, in line with its optional type.
    static constexpr Field kFields[] = {
        {"schema_version", true},    {"task_id", true},
        {"parent_task_id", false},   {"goal", true},
        {"task_class", true},        {"risk_level", true},
        {"success_criteria", true},  {"constraints", true},
        {"required_evidence", true}, {"request_hash", true},
        {"created_at", true},
    };
    TaskContract c;
    auto st =
        read_record(*root, kFields, "struct TaskContract", [&](size_t f, const Node& v) -> Status {
            uint64_t u = 0;
            switch (f) {
                case 0:
                    TARNVIK_JSON_SET(read_unsigned(v, UINT16_MAX, "u16"), u);
                    c.schema_version = static_cast<uint16_t>(u);
                    break;
                case 1:
                    TARNVIK_JSON_SET(read_string(v), c.task_id);
                    break;
                case 2:
                    TARNVIK_JSON_SET(read_optional_string(v), c.parent_task_id);
                    break;
                case 3:
                    TARNVIK_JSON_SET(read_string(v), c.goal);
                    break;
                case 4:
                    TARNVIK_JSON_SET(read_enum<TaskClass>(v), c.task_class);
                    break;
                case 5:
                    TARNVIK_JSON_SET(read_enum<RiskLevel>(v), c.risk_level);
                    break;
                case 6:
                    TARNVIK_JSON_SET(read_string_list(v), c.success_criteria);
                    break;
                case 7:
                    // An error inside the nested object comes back through read_constraints and
                    // ends the whole read.
                    TARNVIK_JSON_SET(read_constraints(v), c.constraints);
                    break;
                // The array is walked by hand because each item must be turned into an
                // EvidenceKind; the first item that is not one ends the read with its error.
                // Duplicates and an empty list pass here and are caught in validation.
                case 8: {
                    if (v.type != Node::Type::Array) {
                        return Err(error_at(
                            fmt::format("invalid type: {}, expected a sequence", describe(v)),
                            v.end));
                    }
                    c.required_evidence.clear();
                    for (const auto& item : v.items) {
                        auto k = read_enum<EvidenceKind>(item);
                        if (!k) return Err(std::move(k).error());
                        c.required_evidence.push_back(*k);
                    }
                    break;
                }
                case 9:
                    TARNVIK_JSON_SET(read_string(v), c.request_hash);
                    break;
                case 10:
                    TARNVIK_JSON_SET(read_i64(v), c.created_at);
                    break;
                default:
                    break;
            }
            return {};
        });
    if (!st) return Err(std::move(st).error());
    return c;
}

// Returns the first rule broken, or nullopt when all hold, so the order of the tests decides which
// message is seen. An empty allowed_models is accepted, while allowed_capabilities needs at least
// one entry.
std::optional<ContractError> validate_task_constraints(const TaskConstraints& c) {
    if (c.allowed_models.size() > 64) return invalid("allowed_models excede 64 itens");
    {
        // The views point into the strings of c, which outlive this block, so duplicates are found
        // without copying; the comparison is byte for byte.
        std::set<std::string_view> seen;
        for (const auto& m : c.allowed_models) {
            if (auto e = validate_text_field("allowed_models", m, 1, 256)) return e;
            if (!seen.insert(m).second) return invalid("allowed_models contém duplicatas");
        }
    }
    if (c.allowed_capabilities.size() > 64) return invalid("allowed_capabilities excede 64 itens");
    {
        std::set<std::string_view> seen;
        for (const auto& cap : c.allowed_capabilities) {
            if (!is_ledger_identifier(cap)) return invalid("allowed_capabilities inválido");
            if (!seen.insert(cap).second) return invalid("allowed_capabilities contém duplicatas");
        }
    }
    if (c.allowed_capabilities.empty()) return invalid("allowed_capabilities não pode ser vazio");
    // NaN needs its own test because NaN < 0 is false and would let it through. Zero is a valid
    // cost limit.
    if (std::isnan(c.max_cost_usd) || std::isinf(c.max_cost_usd) || c.max_cost_usd < 0) {
        return invalid("max_cost_usd deve ser finito e não negativo");
    }
    // 172,800,000 ms is 48 × 3600 × 1000; both ends of the range are allowed.
    if (c.max_duration_ms < 1000 || c.max_duration_ms > 172800000) {
        return invalid("max_duration_ms deve ficar entre 1 segundo e 48 horas");
    }
    // max_depth is the only one of these limits that may be 0; the others must be at least 1.
    if (c.max_model_calls < 1 || c.max_model_calls > 1024 || c.max_steps < 1 ||
        c.max_steps > 1024 || c.max_depth > 8 || c.max_parallelism < 1 || c.max_parallelism > 16) {
        return invalid("limites de chamadas, passos, profundidade ou paralelismo inválidos");
    }
    return std::nullopt;
}

// Checks a contract from any source, new or read back, and returns the first failure. Nothing is
// corrected here: the goal, for one, is not trimmed.
std::optional<ContractError> validate_task_contract(const TaskContract& c) {
    if (c.schema_version != 1) {
        return invalid(fmt::format("versão de contrato não suportada: {}", c.schema_version));
    }
    if (!is_ledger_identifier(c.task_id)) return invalid("task_id inválido");
    if (c.parent_task_id) {
        if (!is_ledger_identifier(*c.parent_task_id)) return invalid("parent_task_id inválido");
        // Only the two ids are compared; whether the parent exists is not looked up.
        if (*c.parent_task_id == c.task_id)
            return invalid("uma tarefa não pode ser seu próprio parent");
    }
    if (auto e = validate_text_field("goal", c.goal, 1, kMaxGoalChars)) return e;
    if (c.success_criteria.empty() || c.success_criteria.size() > 32) {
        return invalid("success_criteria tem tamanho inválido");
    }
    for (const auto& s : c.success_criteria) {
        if (auto e = validate_text_field("success_criteria", s, 1, 1000)) return e;
    }
    if (c.required_evidence.empty() || c.required_evidence.size() > 16) {
        return invalid("required_evidence deve conter entre 1 e 16 itens");
    }
    {
        std::set<EvidenceKind> seen;
        for (auto k : c.required_evidence) {
            if (!seen.insert(k).second) return invalid("required_evidence contém duplicatas");
        }
    }
    if (auto e = validate_task_constraints(c.constraints)) return e;
    // Recomputed from the current fields, so a change to any hashed field after sealing shows up
    // as a mismatch, even when the new value is within its limits.
    auto hash = compute_request_hash(c);
    if (!hash) return std::move(hash).error();
    if (*hash != c.request_hash) return ContractError::hash_mismatch();
    return std::nullopt;
}

// Takes over the caller's parts, fixes version and time, seals the result and returns it only if
// it passes full validation.
Result<TaskContract, ContractError> new_task_contract(
    std::string task_id, std::optional<std::string> parent_task_id, std::string_view goal,
    TaskClass task_class, RiskLevel risk_level, std::vector<std::string> success_criteria,
    TaskConstraints constraints, std::vector<EvidenceKind> required_evidence, const Clock& clock) {
    TaskContract c;
    c.task_id = std::move(task_id);
    c.parent_task_id = std::move(parent_task_id);
    // Trimmed before hashing, so the sealed text is the stored one. A goal of white space alone
    // becomes empty and falls below the minimum length of 1.
    c.goal = std::string(text::trim_white_space(goal));
    c.task_class = task_class;
    c.risk_level = risk_level;
    c.success_criteria = std::move(success_criteria);
    c.constraints = std::move(constraints);
    c.required_evidence = std::move(required_evidence);
    c.schema_version = 1;
    // Version and time are part of the hashed text, so both must be set before the hash is
    // computed.
    c.created_at = clock();
    auto hash = compute_request_hash(c);
    if (!hash) return Err(std::move(hash).error());
    c.request_hash = std::move(*hash);
    // The hash matches by construction at this point; the call is there for the limits on the
    // caller's values.
    if (auto e = validate_task_contract(c)) return Err(std::move(*e));
    return c;
}

}  // namespace tarnvik::db::agentic
