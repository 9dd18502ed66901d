// Contract, outcome, intent, policy and planner rules, the text field check and the error
// texts: pure functions, no database.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/agentic/error.hpp"
#include "db/agentic/outcome.hpp"
#include "db/sqlite/sqlite.hpp"
#include "ledger_fixture.hpp"

namespace tarnvik::db::agentic {
namespace {
using namespace testing;

// Whole copies of the string are joined, so repeating the two bytes "\xc3\xa9" 3 times gives 6
// bytes but 3 characters. The limit cases depend on that gap to tell a limit in characters from
// one in bytes. Zero repeats give an empty string.
std::string repeat(const std::string& s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += s;
    return out;
}

// An absent error becomes "ok", so a case can compare one string whether it expects success or a
// given refusal, and a failed check prints the real message.
std::string message_of(const std::optional<ContractError>& e) {
    return e ? e->display() : "ok";
}

// A value is refused for its length, for a control character or for broken UTF-8. Tab, line feed
// and carriage return are the control characters that pass here, while NUL, ESC, BEL, DEL and
// U+0085 do not.
TEST(LedgerTextField, CountsCharactersAndRefusesControls) {
    struct Case {
        std::string value;
        size_t max;
        bool ok;
    };
    // The NUL case needs the explicit length 3: built from the bare literal, the string would end
    // at the NUL and hold just "a", which is a valid value. The four-byte emoji passes with a
    // maximum of 1 because it is one character.
    const Case cases[] = {
        {"", 10, false},
        {"abc", 3, true},
        {"abcd", 3, false},
        {repeat("\xc3\xa9", 3), 3, true},  // bytes are not counted
        {"a\tb\nc\rd", 10, true},
        {std::string("a\0b", 3), 10, false},
        {"a\x1b", 10, false},
        {"a\x07", 10, false},
        {"a\x7f", 10, false},
        {"a\xc2\x85", 10, false},     // U+0085
        {"a\xc2\xa0", 10, true},      // U+00A0
        {"a\xe2\x80\xa8", 10, true},  // U+2028
        {"\xf0\x9f\x98\x80", 1, true},
        // Ill-formed UTF-8, which the JSON reader would later refuse.
        {"a\xff", 10, false},
        {"\xc3", 10, false},
        {"a\xed\xa0\x80", 10, false},  // a surrogate
        {"\xc0\xaf", 10, false},       // overlong
    };
    for (const auto& c : cases) {
        // The minimum of 1 is what refuses the empty value, since its length is well under the
        // maximum of 10.
        auto e = validate_text_field("campo", c.value, 1, c.max);
        EXPECT_EQ(!e, c.ok) << c.value;
        if (e) {
            // The text is the same for a value that is too long, holds a control character or is
            // badly encoded. Just the field name passed in appears in it, so a caller cannot learn
            // the cause from the message.
            EXPECT_EQ(e->display(), "contrato inválido: campo inválido");
        }
    }
}

// The hash covers the contract's JSON without its request_hash key. Key order, spacing and number
// format therefore belong to the contract's identity: a change to any of them gives another
// digest, and contracts stored with the old one no longer validate.
TEST(LedgerContract, DemoContractHashesByteForByte) {
    const TaskContract c = demo_contract();
    const std::string hashed =
        "{\"schema_version\":1,\"task_id\":\"task-demo\",\"parent_task_id\":null,\"goal\":"
        "\"Escolher o banco de "
        "dados\",\"task_class\":\"decision\",\"risk_level\":\"medium\",\"success_criteria\":["
        "\"Relat\xc3\xb3rio "
        "preserva "
        "dissent\"],\"constraints\":{\"allowed_models\":[\"brain-a\"],\"allowed_capabilities\":["
        "\"zuveza.trust_aware_recall\",\"council.advisory\"],\"max_cost_usd\":25.0,\"max_duration_"
        "ms\":600000,"
        "\"max_model_calls\":16,\"max_steps\":20,\"max_depth\":8,\"max_parallelism\":4,\"privacy_"
        "mode\":"
        "\"approved_providers\"},\"required_evidence\":[\"council_trace\"],\"created_at\":"
        "1700000000}";
    EXPECT_EQ(request_hash_text(c), hashed);
    // The digest is a literal on purpose of comparison with a fixed value: the check against
    // sha256_hex_of_string below would still hold if the hash function itself changed, while this
    // one would fail.
    EXPECT_EQ(c.request_hash, "cc804d7e8619b20591538c19e90c39a7da9a5eb28c10a8045ed5fe8811c2b404");
    EXPECT_EQ(sha256_hex_of_string(hashed), c.request_hash);
    std::string stored = hashed;
    // The stored form is the hashed text plus this one key, placed between required_evidence and
    // created_at. Searching from the end finds the last created_at key.
    stored.insert(stored.rfind(",\"created_at\""), ",\"request_hash\":\"" + c.request_hash + "\"");
    EXPECT_EQ(serialize_task_contract(c), stored);
    auto back = deserialize_task_contract(stored);
    ASSERT_TRUE(back);
    // Parsing must restore whatever the hash depends on, such as the null parent, the list order
    // and the cost. Otherwise the validation that follows would recompute a different digest.
    EXPECT_EQ(*back, c);
    EXPECT_FALSE(validate_task_contract(*back));
    // The three digest functions agree.
    const std::vector<uint8_t> bytes(hashed.begin(), hashed.end());
    EXPECT_EQ(sha256_hex_of_bytes(bytes), c.request_hash);
    EXPECT_EQ(sha256_hex_owned(std::string(hashed)), c.request_hash);
}

TEST(LedgerContract, ConstructionTrimsTheGoalAndRefusesBadContracts) {
    // Gives "ok" or the error text for one contract. Task class, risk and clock stay fixed, and
    // criteria default to one valid entry, so a refusal comes from the argument a case varies.
    auto build = [](std::string id, std::optional<std::string> parent, std::string goal,
                    TaskConstraints k, std::vector<EvidenceKind> ev,
                    std::vector<std::string> criteria = {"ok"}) {
        auto r = new_task_contract(std::move(id), std::move(parent), goal, TaskClass::Decision,
                                   RiskLevel::Low, std::move(criteria), std::move(k), std::move(ev),
                                   fixed_clock(kDemoTime));
        return r ? std::string("ok") : r.error().display();
    };
    const auto k = demo_constraints();
    const std::vector<EvidenceKind> ev = {EvidenceKind::Sources};
    // The leading blanks include U+2003, an em space, so trimming has to know Unicode white space
    // and not just the ASCII kind.
    auto trimmed = new_task_contract("t", std::nullopt, " \n\u2003objetivo \t", TaskClass::Decision,
                                     RiskLevel::Low, {"ok"}, k, ev, fixed_clock(kDemoTime));
    ASSERT_TRUE(trimmed);
    EXPECT_EQ(trimmed->goal, "objetivo");

    // Every call starts from a fresh copy of the valid constraints, so a change made by one case
    // does not carry over to the next.
    auto with = [&](auto change) {
        TaskConstraints c = k;
        change(c);
        return build("t", std::nullopt, "g", c, ev);
    };
    const std::string invalid = "contrato inválido: ";
    // Trimming comes before the length check. Untrimmed, this goal would be three permitted
    // characters; trimmed, it is empty and refused.
    EXPECT_EQ(build("t", std::nullopt, " \n ", k, ev), invalid + "goal inválido");
    // The goal limit counts characters: 16000 copies of a two-byte letter are 32000 bytes and
    // still pass, and one more letter is refused.
    EXPECT_EQ(build("t", std::nullopt, repeat("\xc3\xa9", 16000), k, ev), "ok");
    EXPECT_EQ(build("t", std::nullopt, repeat("\xc3\xa9", 16001), k, ev),
              invalid + "goal inválido");
    // Identifiers may have up to 128 characters. The cases that follow accept ASCII letters,
    // digits and the signs : - . _ but refuse a space, a slash and a letter outside ASCII.
    EXPECT_EQ(build(std::string(128, 'a'), std::nullopt, "g", k, ev), "ok");
    EXPECT_EQ(build(std::string(129, 'a'), std::nullopt, "g", k, ev), invalid + "task_id inválido");
    EXPECT_EQ(build("a b", std::nullopt, "g", k, ev), invalid + "task_id inválido");
    EXPECT_EQ(build("a/b", std::nullopt, "g", k, ev), invalid + "task_id inválido");
    EXPECT_EQ(build("\xc3\xa9", std::nullopt, "g", k, ev), invalid + "task_id inválido");
    EXPECT_EQ(build("Az09:-._", std::nullopt, "g", k, ev), "ok");
    // Both identifiers are well formed, so this refusal comes from comparing them. A malformed
    // parent gets its own message in the next case.
    EXPECT_EQ(build("t", "t", "g", k, ev), invalid + "uma tarefa não pode ser seu próprio parent");
    EXPECT_EQ(build("t", "p q", "g", k, ev), invalid + "parent_task_id inválido");
    // The explicit empty list replaces the default criterion. A wrong number of criteria and a
    // criterion with bad text have different messages, as the next case shows.
    EXPECT_EQ(build("t", std::nullopt, "g", k, ev, {}),
              invalid + "success_criteria tem tamanho inválido");
    EXPECT_EQ(build("t", std::nullopt, "g", k, ev, {std::string(1001, 'x')}),
              invalid + "success_criteria inválido");
    EXPECT_EQ(build("t", std::nullopt, "g", k, {EvidenceKind::Sources, EvidenceKind::Sources}),
              invalid + "required_evidence contém duplicatas");
    EXPECT_EQ(build("t", std::nullopt, "g", k, {}),
              invalid + "required_evidence deve conter entre 1 e 16 itens");
    // Zero is a valid limit, and so is negative zero, which compares equal to zero and is not less
    // than it.
    EXPECT_EQ(with([](TaskConstraints& c) { c.max_cost_usd = 0.0; }), "ok");
    EXPECT_EQ(with([](TaskConstraints& c) { c.max_cost_usd = -0.0; }), "ok");
    // NaN compares false with every number, so a plain "less than zero" test would let it through.
    // The rule therefore needs a finiteness check as well, which also stops infinity.
    for (double bad : {-0.01, std::nan(""), std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(with([bad](TaskConstraints& c) { c.max_cost_usd = bad; }),
                  invalid + "max_cost_usd deve ser finito e não negativo");
    }
    // Both ends of the range are included: 48 hours are 48 * 3600 * 1000 = 172800000 ms. These two
    // values lie one millisecond outside, and the loop below takes the ends themselves.
    for (uint64_t d : {999ull, 172800001ull}) {
        EXPECT_EQ(with([d](TaskConstraints& c) { c.max_duration_ms = d; }),
                  invalid + "max_duration_ms deve ficar entre 1 segundo e 48 horas");
    }
    for (uint64_t d : {1000ull, 172800000ull}) {
        EXPECT_EQ(with([d](TaskConstraints& c) { c.max_duration_ms = d; }), "ok");
    }
    // A depth of 0 is accepted, while a parallelism of 0 is refused with a message that it shares
    // with the limits on calls, steps and depth.
    EXPECT_EQ(with([](TaskConstraints& c) { c.max_depth = 0; }), "ok");
    EXPECT_EQ(with([](TaskConstraints& c) { c.max_parallelism = 0; }),
              invalid + "limites de chamadas, passos, profundidade ou paralelismo inválidos");
    // An empty model list is valid in a contract. It is refused later, by policy and planner, when
    // a model capability is to be used. An empty capability list is refused at once.
    EXPECT_EQ(with([](TaskConstraints& c) { c.allowed_models = {}; }), "ok");
    EXPECT_EQ(with([](TaskConstraints& c) { c.allowed_capabilities = {}; }),
              invalid + "allowed_capabilities não pode ser vazio");
    // Items are checked in one pass and the first problem found is reported. Here the second "a"
    // comes before the empty item, so the duplicate is named. In the next case the empty item
    // comes first and the list is called invalid instead.
    EXPECT_EQ(with([](TaskConstraints& c) {
                  c.allowed_models = {"a", "a", ""};
              }),
              invalid + "allowed_models contém duplicatas");
    EXPECT_EQ(with([](TaskConstraints& c) {
                  c.allowed_models = {"a", "", "a"};
              }),
              invalid + "allowed_models inválido");
    // These 65 items are duplicates too, yet the message names the count: the size of the list is
    // checked before its items.
    EXPECT_EQ(
        with([](TaskConstraints& c) { c.allowed_models = std::vector<std::string>(65, "m"); }),
        invalid + "allowed_models excede 64 itens");
    EXPECT_EQ(with([](TaskConstraints& c) { c.allowed_capabilities = {"x y"}; }),
              invalid + "allowed_capabilities inválido");
}

// Validation recomputes the digest from the contract's content, so it notices a changed field as
// well as a changed digest. Code that edits a contract after construction must give it a new hash.
TEST(LedgerContract, AnyChangeAfterHashingIsAHashMismatch) {
    const TaskContract c = demo_contract();
    std::vector<TaskContract> changed(4, c);
    changed[0].created_at += 1;
    changed[1].goal = "Outro objetivo";
    // The condition picks a different hex digit whatever the present one is. The value stays 64
    // hex digits long, so it is a well-formed digest that does not match.
    changed[2].request_hash[0] = changed[2].request_hash[0] == 'c' ? 'd' : 'c';
    changed[3].constraints.max_cost_usd = 25.5;
    for (const auto& x : changed) {
        EXPECT_EQ(message_of(validate_task_contract(x)),
                  "hash do contrato não corresponde ao conteúdo");
    }
    // The version is part of the hashed text, so this contract's digest is stale as well. The
    // expected message shows that the version is checked before the hash.
    TaskContract v2 = c;
    v2.schema_version = 2;
    EXPECT_EQ(message_of(validate_task_contract(v2)),
              "contrato inválido: versão de contrato não suportada: 2");
}

// Names match exactly, with no case folding and no trimming. An unknown name gives an empty
// result, not a default status.
TEST(LedgerContract, StatusNamesAreExact) {
    EXPECT_EQ(parse_task_status("running"), TaskStatus::Running);
    EXPECT_EQ(parse_task_status("waiting_approval"), TaskStatus::WaitingApproval);
    EXPECT_EQ(parse_task_status("interrupted"), TaskStatus::Interrupted);
    EXPECT_FALSE(parse_task_status("Running"));
    EXPECT_FALSE(parse_task_status("running "));
    EXPECT_FALSE(parse_task_status(""));
}

// A valid outcome for the demo contract with its usage right at the limits, so raising a counter
// is enough to break one rule. It is the base that the outcome cases change.
TaskOutcome succeeded_outcome(const TaskContract& c) {
    TaskOutcome o;
    o.outcome_id = "outcome-1";
    o.task_id = c.task_id;
    o.status = TaskStatus::Succeeded;
    o.stop_reason = "completed";
    // The values are positional: model calls, input tokens, output tokens, steps, peak
    // parallelism, depth and cost. The cost of 25000000 millionths equals the contract's 25.0 USD.
    // Reordering the members of the usage type would shift these numbers without a compile error.
    o.usage = {16, 5, 5, 20, 4, 8, 25000000};
    o.duration_ms = c.constraints.max_duration_ms;
    // The contract requires a council trace, which this entry supplies. Its hash is 64 capital
    // letters, so upper-case hex digits must be accepted too.
    o.evidence = {{EvidenceKind::CouncilTrace, "ev-1", std::string(64, 'A'), false, "council run"}};
    return o;
}

TEST(LedgerOutcome, ChecksBudgetEvidenceAndLimits) {
    const TaskContract c = demo_contract();
    // Each case changes a fresh valid outcome, so the message it gets is due to its own change.
    auto check = [&](auto change) {
        TaskOutcome o = succeeded_outcome(c);
        change(o);
        return message_of(validate_outcome(o, c));
    };
    EXPECT_EQ(check([](TaskOutcome&) {}), "ok");  // every counter at its limit
    EXPECT_EQ(check([](TaskOutcome& o) { o.usage.model_calls = 17; }),
              "budget excedido: model_calls");
    EXPECT_EQ(check([](TaskOutcome& o) { o.usage.steps = 21; }), "budget excedido: steps");
    EXPECT_EQ(check([](TaskOutcome& o) { o.usage.peak_parallelism = 5; }),
              "budget excedido: parallelism");
    EXPECT_EQ(check([](TaskOutcome& o) { o.usage.depth = 9; }), "budget excedido: depth");
    // The cost check leaves one millionth of slack over the limit: 25000001 passes and 25000002
    // does not. The integer counters and the duration have none.
    EXPECT_EQ(check([](TaskOutcome& o) { o.usage.cost_microusd = 25000001; }), "ok");
    EXPECT_EQ(check([](TaskOutcome& o) { o.usage.cost_microusd = 25000002; }),
              "budget excedido: cost");
    EXPECT_EQ(check([](TaskOutcome& o) { o.duration_ms += 1; }), "budget excedido: duration");
    EXPECT_EQ(check([](TaskOutcome& o) { o.evidence.clear(); }),
              "evidência obrigatória ausente: council_trace");
    // An unresolved outcome must still bring the required evidence, just like a succeeded one.
    EXPECT_EQ(check([](TaskOutcome& o) {
                  o.status = TaskStatus::Unresolved;
                  o.evidence.clear();
              }),
              "evidência obrigatória ausente: council_trace");
    // A failed outcome is accepted with 2000 calls against a limit of 16 and no evidence at all.
    // Budget and evidence rules depend on the status, so a run that failed by overspending can
    // still be recorded.
    EXPECT_EQ(check([](TaskOutcome& o) {
                  o.status = TaskStatus::Failed;
                  o.usage.model_calls = 2000;
                  o.evidence.clear();
              }),
              "ok");
    EXPECT_EQ(check([](TaskOutcome& o) { o.status = TaskStatus::Running; }),
              "contrato inválido: outcome exige estado terminal");
    EXPECT_EQ(check([](TaskOutcome& o) { o.task_id = "other"; }),
              "contrato inválido: outcome não corresponde ao contrato");
    // Two things are wrong here, and the mismatch with the contract is reported: the schema
    // version is checked before the form of the outcome's identifier.
    EXPECT_EQ(check([](TaskOutcome& o) {
                  o.schema_version = 2;
                  o.outcome_id = "bad id";
              }),
              "contrato inválido: outcome não corresponde ao contrato");
    EXPECT_EQ(check([](TaskOutcome& o) { o.stop_reason = ""; }),
              "contrato inválido: stop_reason inválido");
    // The 257 entries are malformed as well, but the size of the list is checked first, so the
    // message speaks of the limit and not of a bad entry.
    EXPECT_EQ(check([](TaskOutcome& o) {
                  o.evidence.assign(257, {EvidenceKind::Sources, "bad id", "x", false, ""});
              }),
              "contrato inválido: outcome excede o limite de evidências ou artefatos");
    // A content hash must have exactly 64 characters, and they must be hex digits. This case
    // breaks the length; the next keeps 64 characters but ends in "g".
    EXPECT_EQ(check([](TaskOutcome& o) { o.evidence[0].content_hash = std::string(63, 'a'); }),
              "contrato inválido: evidence content_hash inválido");
    EXPECT_EQ(
        check([](TaskOutcome& o) { o.evidence[0].content_hash = std::string(63, 'a') + "g"; }),
        "contrato inválido: evidence content_hash inválido");
    // The identifier, hash and media type are valid, so the refusal comes from the empty last
    // member, the locator.
    EXPECT_EQ(check([](TaskOutcome& o) {
                  o.artifacts = {{"art", std::string(64, 'b'), "text/markdown", ""}};
              }),
              "contrato inválido: artifact locator inválido");
    // This limit counts bytes, unlike the goal's. A verdict of 1000 two-byte letters is exactly
    // 2000 bytes and passes; 1001 letters are 2002 bytes and are refused, though far fewer than
    // 2000 characters.
    EXPECT_EQ(check([](TaskOutcome& o) { o.operator_verdict = std::string(2000, 'a'); }), "ok");
    EXPECT_EQ(check([](TaskOutcome& o) { o.operator_verdict = repeat("\xc3\xa9", 1000); }), "ok");
    EXPECT_EQ(check([](TaskOutcome& o) { o.operator_verdict = repeat("\xc3\xa9", 1001); }),
              "contrato inválido: detalhe de outcome excede o limite");
    EXPECT_EQ(check([](TaskOutcome& o) { o.error = std::string(4001, 'e'); }),
              "contrato inválido: detalhe de outcome excede o limite");
    // With a zero cost limit one millionth passes and two do not.
    TaskConstraints k = demo_constraints();
    k.max_cost_usd = 0.0;
    // The budget check works without an outcome or a contract around it. The last number is the
    // cost; the other counters are zero, so just the cost limit can be exceeded.
    EXPECT_FALSE(check_usage_within_budget({0, 0, 0, 0, 0, 0, 1}, k));
    EXPECT_EQ(message_of(check_usage_within_budget({0, 0, 0, 0, 0, 0, 2}, k)),
              "budget excedido: cost");
}

// Absent optionals are written as null and empty lists as [], so a reader finds the same keys in
// the same order. The status is not set here: "interrupted" is what a new outcome starts with.
TEST(LedgerOutcome, JsonKeepsEveryKey) {
    TaskOutcome o;
    o.outcome_id = "outcome-1";
    o.task_id = "t";
    o.stop_reason = "process_restarted";
    o.created_at = 7;
    EXPECT_EQ(
        outcome_to_json_string(o),
        "{\"schema_version\":1,\"outcome_id\":\"outcome-1\",\"task_id\":\"t\",\"status\":"
        "\"interrupted\","
        "\"stop_reason\":\"process_restarted\",\"usage\":{\"model_calls\":0,\"input_tokens\":0,"
        "\"output_tokens\":0,\"steps\":0,\"peak_parallelism\":0,\"depth\":0,\"cost_microusd\":0},"
        "\"duration_ms\":0,\"evidence\":[],\"artifacts\":[],\"error\":null,\"operator_verdict\":"
        "null,"
        "\"created_at\":7}");
}

// Builds an intent with empty arguments. A refused one throws with its error text, which ends the
// test at the faulty setup instead of judging a policy on an intent that was never made.
ActionIntent intent(std::string cap, CapabilityEffect effect, std::optional<std::string> model,
                    bool remote, std::string operation = "op") {
    auto i = build_action_intent(std::move(cap), std::move(operation), effect,
                                 nlohmann::json::object(), std::move(model), remote);
    if (!i) throw std::runtime_error(i.error().display());
    return std::move(i).value();
}

// Several rules can apply to one intent, and the first that fails gives the reason. The expected
// texts therefore fix the order of the checks as well as their results.
TEST(LedgerPolicy, Cases) {
    using E = CapabilityEffect;
    // The contract goes through normal construction, so its hash matches the changed constraints.
    // Setting the fields on a finished contract would have it denied as invalid before the rule
    // under test is reached.
    auto contract = [](RiskLevel risk, PrivacyMode privacy, std::vector<std::string> caps,
                       std::vector<std::string> models = {"brain-a"}) {
        TaskConstraints k = demo_constraints();
        k.privacy_mode = privacy;
        k.allowed_capabilities = std::move(caps);
        k.allowed_models = std::move(models);
        return must_contract(new_task_contract("t", std::nullopt, "g", TaskClass::Decision, risk,
                                               {"s"}, k, {EvidenceKind::CouncilTrace},
                                               fixed_clock(kDemoTime)));
    };
    // The kind is put before the reason, so a denial and a request for approval never compare
    // equal even if their reasons were the same.
    auto text = [](const PolicyDecision& d) {
        switch (d.kind) {
            case PolicyDecision::Kind::Allow:
                return std::string("allow");
            case PolicyDecision::Kind::RequireApproval:
                return "approval: " + d.reason;
            case PolicyDecision::Kind::Deny:
                return "deny: " + d.reason;
        }
        // Reached just when the kind is none of the three values; without it that path would end
        // without returning a string.
        return std::string();
    };
    const auto AP = PrivacyMode::ApprovedProviders;
    // Three outcomes for one capability: a scoped change at medium risk needs approval, a
    // sandboxed execution goes beyond its registered effect, and the same scoped change in a
    // low-risk contract is denied. Medium is accepted where low is not.
    const auto promote = contract(RiskLevel::Medium, AP, {"council.plan_promote"});
    EXPECT_EQ(text(evaluate_intent_policy(
                  promote, intent("council.plan_promote", E::MutateScoped, std::nullopt, false))),
              "approval: ação mutável, executável ou de alto risco exige decisão humana");
    EXPECT_EQ(
        text(evaluate_intent_policy(
            promote, intent("council.plan_promote", E::ExecuteSandboxed, std::nullopt, false))),
        "deny: efeito solicitado excede o boundary registrado");
    EXPECT_EQ(text(evaluate_intent_policy(
                  contract(RiskLevel::Low, AP, {"council.plan_promote"}),
                  intent("council.plan_promote", E::MutateScoped, std::nullopt, false))),
              "deny: classificação de risco subestima a capability");
    // Reused with different contracts, so that the contract alone decides. At medium risk this
    // intent is allowed; at high risk the same read needs approval.
    const auto chat = intent("chat.completion", E::ReadExternal, "brain-a", true);
    EXPECT_EQ(
        text(evaluate_intent_policy(contract(RiskLevel::Medium, AP, {"chat.completion"}), chat)),
        "allow");
    EXPECT_EQ(
        text(evaluate_intent_policy(contract(RiskLevel::High, AP, {"chat.completion"}), chat)),
        "approval: ação mutável, executável ou de alto risco exige decisão humana");
    // The model list is empty too, which would also be a reason to deny a chat. The expected text
    // shows that the ban on remote sending is checked first.
    EXPECT_EQ(
        text(evaluate_intent_policy(
            contract(RiskLevel::Medium, PrivacyMode::LocalOnly, {"chat.completion"}, {}), chat)),
        "deny: contrato local_only proíbe envio remoto");
    EXPECT_EQ(text(evaluate_intent_policy(
                  contract(RiskLevel::Medium, AP, {"chat.completion"}),
                  intent("chat.completion", E::ReadExternal, std::nullopt, true))),
              "deny: capability de modelo exige identidade explícita");
    // Both the model and the list are missing, and the empty list is named. It is thus checked
    // before the missing model, which the case above reaches because its list has an entry.
    EXPECT_EQ(text(evaluate_intent_policy(
                  contract(RiskLevel::Medium, AP, {"chat.completion"}, {}),
                  intent("chat.completion", E::ReadExternal, std::nullopt, true))),
              "deny: capability de modelo exige allowlist não vazia");
    EXPECT_EQ(
        text(evaluate_intent_policy(contract(RiskLevel::Medium, AP, {"chat.completion"}),
                                    intent("chat.completion", E::ReadExternal, "brain-b", true))),
        "deny: modelo fora do contrato da tarefa");
    EXPECT_EQ(text(evaluate_intent_policy(
                  contract(RiskLevel::Low, AP, {"zuveza.trust_aware_recall"}),
                  intent("zuveza.trust_aware_recall", E::ReadExternal, std::nullopt, false))),
              "deny: efeito solicitado excede o boundary registrado");
    // The model is not on the contract's list, yet the intent is allowed: the list binds model
    // capabilities, and local recall is not treated as one.
    EXPECT_EQ(text(evaluate_intent_policy(
                  contract(RiskLevel::Low, AP, {"zuveza.trust_aware_recall"}),
                  intent("zuveza.trust_aware_recall", E::ReadLocal, "any-model", false))),
              "allow");
    // Building the contract accepts a well-formed capability name that the registry does not know.
    // The unknown name is caught here, when an intent uses it.
    EXPECT_EQ(text(evaluate_intent_policy(contract(RiskLevel::Low, AP, {"my.tool"}),
                                          intent("my.tool", E::ReadLocal, std::nullopt, false))),
              "deny: capability não registrada no runtime nativo");
    EXPECT_EQ(
        text(evaluate_intent_policy(contract(RiskLevel::Low, AP, {"council.advisory"}), chat)),
        "deny: capability fora do contrato da tarefa");
    TaskContract broken = contract(RiskLevel::Medium, AP, {"chat.completion"});
    // The digest has a valid form but does not match the content. Policy validates the contract
    // again before its own rules, so an intent that the intact contract would allow is denied.
    broken.request_hash = std::string(64, '0');
    EXPECT_EQ(text(evaluate_intent_policy(broken, chat)), "deny: contrato ou intent inválido");
}

TEST(LedgerPolicy, IntentHashAndFieldChecks) {
    // The same arguments are given in two key orders. The hash is taken over compact JSON with
    // sorted keys at each level, so both give the digest of {"a":{"x":3,"y":2},"b":1}. Without the
    // sorting, equal arguments could count as different actions.
    nlohmann::json a = {{"b", 1}, {"a", {{"y", 2}, {"x", 3}}}};
    nlohmann::json b = nlohmann::json::object();
    b["a"] = {{"x", 3}, {"y", 2}};
    b["b"] = 1;
    auto ia = build_action_intent("c", "op", CapabilityEffect::ReadLocal, a, std::nullopt, false);
    auto ib = build_action_intent("c", "op", CapabilityEffect::ReadLocal, b, std::nullopt, false);
    ASSERT_TRUE(ia && ib);
    EXPECT_EQ(ia->arguments_hash, ib->arguments_hash);
    EXPECT_EQ(ia->arguments_hash, sha256_hex_of_string("{\"a\":{\"x\":3,\"y\":2},\"b\":1}"));
    // A null argument is a value of its own: the digest covers the four characters "null", not an
    // empty string or an empty object.
    auto in =
        build_action_intent("c", "op", CapabilityEffect::ReadLocal, nullptr, std::nullopt, false);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->arguments_hash, sha256_hex_of_string("null"));
    auto empty_op =
        build_action_intent("c", "", CapabilityEffect::ReadLocal, a, std::nullopt, false);
    ASSERT_FALSE(empty_op);
    EXPECT_EQ(empty_op.error().display(), "contrato inválido: intent operation inválido");
    auto long_model = build_action_intent("c", "op", CapabilityEffect::ReadLocal, a,
                                          std::string(257, 'm'), false);
    ASSERT_FALSE(long_model);
    EXPECT_EQ(long_model.error().display(), "contrato inválido: intent model inválido");
    EXPECT_TRUE(is_model_capability("chat.completion"));
    EXPECT_FALSE(is_model_capability("council.plan_promote"));
    // Registering or removing a capability means changing this number too.
    EXPECT_EQ(capability_registry().size(), 5u);
}

// The planner turns a contract into an ordered list of steps, or refuses it with a contract error.
// The cases vary task class, risk, privacy, capabilities and evidence, which together decide the
// steps.
TEST(LedgerPlanner, Cases) {
    auto plan_of = [](TaskClass cls, RiskLevel risk, PrivacyMode privacy,
                      std::vector<std::string> caps, std::vector<EvidenceKind> ev,
                      std::vector<std::string> models = {"brain-a"},
                      uint32_t max_steps = 20) -> Result<TaskPlan, ContractError> {
        TaskConstraints k = demo_constraints();
        k.privacy_mode = privacy;
        k.allowed_capabilities = std::move(caps);
        k.allowed_models = std::move(models);
        k.max_steps = max_steps;
        auto c = new_task_contract("t", std::nullopt, "g", cls, risk, {"s"}, k, std::move(ev),
                                   fixed_clock(kDemoTime));
        // A refusal by the contract rules and one by the planner come back through the same error
        // type, so the expected text is what tells them apart.
        if (!c) return Err(c.error());
        return plan_with_capability_registry(*c);
    };
    // Writes a step as its identifier, its first dependency in brackets and "!" if it needs
    // approval, followed by a space. "recall() research(recall) " is thus a free first step and a
    // second one that waits for it. Further dependencies are not shown.
    auto shape = [](const Result<TaskPlan, ContractError>& p) {
        if (!p) return p.error().display();
        std::string s;
        for (const auto& st : p->steps) {
            s += st.step_id + "(" + (st.depends_on.empty() ? "" : st.depends_on[0]) + ")" +
                 (st.requires_approval ? "!" : "") + " ";
        }
        return s;
    };
    using TC = TaskClass;
    using R = RiskLevel;
    const auto AP = PrivacyMode::ApprovedProviders;
    const auto LO = PrivacyMode::LocalOnly;
    const std::string recall = "zuveza.trust_aware_recall",
                      research = "scriptorium.experimental_research", council = "council.advisory";
    const std::string bad = "contrato inválido: ";
    EXPECT_EQ(shape(plan_of(TC::Research, R::Low, AP, {recall, research}, {EvidenceKind::Sources})),
              "recall() research(recall) ");
    // Recall is optional: when the contract does not allow it, the research step comes first and
    // waits for nothing.
    EXPECT_EQ(shape(plan_of(TC::Research, R::Low, AP, {research}, {EvidenceKind::Sources})),
              "research() ");
    EXPECT_EQ(shape(plan_of(TC::Research, R::Low, LO, {recall, research}, {EvidenceKind::Sources})),
              bad + "contrato local_only proíbe envio remoto");
    EXPECT_EQ(
        shape(plan_of(TC::Decision, R::Low, LO, {recall, council}, {EvidenceKind::CouncilTrace})),
        "recall() deliberate(recall) ");
    // Asking for sources as evidence puts a research step into a decision, and the deliberation
    // then waits for it instead of for recall. The next case asks for sources without allowing
    // research and is refused, not planned without that step.
    EXPECT_EQ(shape(plan_of(TC::Decision, R::Low, AP, {recall, research, council},
                            {EvidenceKind::Sources})),
              "recall() research(recall) deliberate(research) ");
    EXPECT_EQ(shape(plan_of(TC::Decision, R::Low, AP, {recall, council}, {EvidenceKind::Sources})),
              bad + "capability fora do contrato da tarefa");
    // Deliberation counts as a model capability, so an empty model list stops the plan before
    // anything runs.
    EXPECT_EQ(shape(plan_of(TC::Decision, R::Low, AP, {recall, council},
                            {EvidenceKind::CouncilTrace}, {})),
              bad + "capability de modelo exige allowlist não vazia");
    // High risk marks every step for approval, even the local recall, which needs none at low
    // risk.
    EXPECT_EQ(
        shape(plan_of(TC::Decision, R::High, AP, {recall, council}, {EvidenceKind::CouncilTrace})),
        "recall()! deliberate(recall)! ");
    EXPECT_EQ(shape(plan_of(TC::Operation, R::Medium, AP, {"council.plan_promote"},
                            {EvidenceKind::OperatorApproval})),
              "approval()! ");
    EXPECT_EQ(shape(plan_of(TC::Operation, R::Low, AP, {"council.plan_promote"},
                            {EvidenceKind::OperatorApproval})),
              bad + "classificação de risco subestima a capability");
    // An operation must be one that needs approval. Chat at low risk needs none, so the plan is
    // refused; in the next case high risk demands approval and the same capability gets its step.
    EXPECT_EQ(shape(plan_of(TC::Operation, R::Low, AP, {"chat.completion"},
                            {EvidenceKind::OperatorApproval})),
              bad + "operação mutável sem approval obrigatório");
    EXPECT_EQ(shape(plan_of(TC::Operation, R::High, AP, {"chat.completion"},
                            {EvidenceKind::OperatorApproval})),
              "approval()! ");
    EXPECT_EQ(shape(plan_of(TC::Operation, R::Medium, AP, {"council.plan_promote", recall},
                            {EvidenceKind::Sources})),
              bad + "operações exigem exatamente uma capability");
    EXPECT_EQ(shape(plan_of(TC::Operation, R::Medium, AP, {"my.tool"}, {EvidenceKind::Sources})),
              bad + "operação referencia capability desconhecida");
    // The plan needs two steps, recall and research, and the contract allows one. The planner
    // refuses as a whole and does not return a shortened plan.
    EXPECT_EQ(shape(plan_of(TC::Research, R::Low, AP, {recall, research}, {EvidenceKind::Sources},
                            {"m"}, 1)),
              bad + "planner não produziu um plano executável dentro do budget");
    EXPECT_EQ(shape(plan_of(TC::Code, R::Low, AP, {recall}, {EvidenceKind::Sources})),
              bad + "tarefas de código exigem o artefato DEV e DevAccess");
    EXPECT_EQ(shape(plan_of(TC::Benchmark, R::Low, AP, {recall}, {EvidenceKind::Sources})),
              bad + "benchmarks executáveis exigem o artefato DEV e DevAccess");

    auto p = plan_of(TC::Decision, R::Low, LO, {recall, council}, {EvidenceKind::CouncilTrace});
    ASSERT_TRUE(p);
    auto q = *p;
    EXPECT_TRUE(plan_steps_equal(p->steps, q.steps));
    // A single added full stop makes the steps differ: the comparison covers the descriptive text
    // too, not just identifiers and dependencies.
    q.steps[1].purpose += ".";
    EXPECT_FALSE(plan_steps_equal(p->steps, q.steps));
    // The committed form: keys sorted, steps in plan order.
    auto text = write_free_form(serialize_task_plan(*p));
    ASSERT_TRUE(text);
    EXPECT_EQ(
        *text,
        "{\"max_depth\":8,\"max_parallelism\":4,\"max_steps\":20,\"schema_version\":1,\"steps\":["
        "{\"capability_id\":\"zuveza.trust_aware_recall\",\"depends_on\":[],\"kind\":\"recall\","
        "\"purpose\":"
        "\"Recuperar somente memória vigente e com "
        "provenance\",\"requires_approval\":false,\"step_id\":"
        "\"recall\"},{\"capability_id\":\"council.advisory\",\"depends_on\":[\"recall\"],\"kind\":"
        "\"deliberate\",\"purpose\":\"Deliberar com quorum, dissent e síntese explícitos\","
        "\"requires_approval\":false,\"step_id\":\"deliberate\"}],\"stop_on_failure\":true,\"task_"
        "id\":\"t\"}");
}

// An error has two texts: display gives the Portuguese message, with its values filled in, and
// debug gives the variant's name with its arguments.
TEST(LedgerErrors, DisplayAndDebugTexts) {
    EXPECT_EQ(AgenticError::usage_regression().display(),
              "uso de budget regrediu em relação ao ledger");
    EXPECT_EQ(AgenticError::approval_not_required().display(), "a ação não exige aprovação");
    EXPECT_EQ(AgenticError::approval_expired().display(), "approval request expirou");
    EXPECT_EQ(AgenticError::invalid_event_chain(0).display(),
              "cadeia de eventos inválida na sequência 0");
    EXPECT_EQ(AgenticError::invalid_event_chain(1234567).display(),
              "cadeia de eventos inválida na sequência 1234567");
    EXPECT_EQ(AgenticError::task_not_found("tarefa-ção").display(),
              "tarefa agentic não encontrada: tarefa-ção");
    EXPECT_EQ(AgenticError::invalid_transition("queued", "succeeded").display(),
              "transição agentic inválida: queued -> succeeded");
    // Prefixes stack up as errors are wrapped: the outer error adds "contrato agentic: " before
    // the contract error's own "contrato inválido: ".
    EXPECT_EQ(AgenticError(ContractError::invalid("goal inválido")).display(),
              "contrato agentic: contrato inválido: goal inválido");
    // The two numbers are SQLite's constraint code, 19, and its extended form for a trigger, 19 +
    // 7 * 256 = 1811. Neither appears in the message, which carries just the text.
    EXPECT_EQ(AgenticError(sqlite::SqliteError{19, 1811, "agentic event chain mismatch"}).display(),
              "SQLite agentic: agentic event chain mismatch");
    EXPECT_EQ(AgenticError(JsonError{"trailing characters at line 1 column 3"}).display(),
              "serialização agentic: trailing characters at line 1 column 3");
    EXPECT_EQ(AgenticError::approval_unavailable("approval-1").display(),
              "approval request não encontrado ou já decidido: approval-1");
    EXPECT_EQ(AgenticError::policy_denied("x").display(), "policy bloqueou a ação: x");
    // Debug quotes text arguments, leaves numbers bare and writes a variant without arguments as
    // its name alone, with no brackets.
    EXPECT_EQ(AgenticError::invalid_transition("queued", "succeeded").debug(),
              "InvalidTransition(\"queued\", \"succeeded\")");
    EXPECT_EQ(AgenticError::invalid_event_chain(3).debug(), "InvalidEventChain(3)");
    EXPECT_EQ(AgenticError::usage_regression().debug(), "UsageRegression");
    EXPECT_EQ(ContractError::budget_exceeded("depth").debug(), "BudgetExceeded(\"depth\")");
    EXPECT_EQ(ContractError::hash_mismatch().debug(), "HashMismatch");
}

}  // namespace
}  // namespace tarnvik::db::agentic
