// The ledger's JSON bytes (floats, escapes, key order) and the strict reader's errors.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/agentic/contract.hpp"
#include "db/agentic/json.hpp"
#include "db/agentic/policy.hpp"

namespace tarnvik::db::agentic {
namespace {

// Fixes the exact text the ledger writes as JSON and the errors its strict readers give. Free-form
// values pass through write_free_form and read_free_form, while contracts and intents have their
// own serialize and deserialize functions; round trips tie the two directions together. Free-form
// objects are written with sorted keys, but records keep their declared field order. Error texts
// are compared up to their line and column, and a few tests pin the position itself.
TEST(LedgerJsonFloat, TableOfForms) {
    struct Case {
        double v;
        const char* text;
    };
    const Case cases[] = {
        {25, "25.0"},
        {0.1, "0.1"},
        {-2.5, "-2.5"},
        {1234.5678, "1234.5678"},
        {0.00001, "0.00001"},
        {0.000001, "1e-6"},
        {0.0000015, "1.5e-6"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {1.5e16, "1.5e+16"},
        {std::numeric_limits<double>::denorm_min(), "5e-324"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {123456789012345.6, "123456789012345.6"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_f64(c.v), c.text) << c.text;
        // NaN and the infinities are written as null, which does not read back as a number, so
        // they take no part in the round trip.
        if (std::isfinite(c.v)) {
            // What the writer wrote reads back as exactly the same value.
            auto back = read_free_form(c.text);
            ASSERT_TRUE(back) << c.text;
            const double d = back->get<double>();
            // Comparing bytes instead of using == also tells -0.0 from 0.0.
            EXPECT_EQ(std::memcmp(&d, &c.v, sizeof d), 0) << c.text;
        }
    }
}

TEST(LedgerJsonWriter, EscapesOnlyQuoteBackslashAndControls) {
    std::string out;
    append_json_string(out, "a\"b\\c\b\f\n\r\t\x1f\x01/\x7f\xc3\xa9");
    EXPECT_EQ(out, "\"a\\\"b\\\\c\\b\\f\\n\\r\\t\\u001f\\u0001/\x7f\xc3\xa9\"");
}

TEST(LedgerJsonWriter, FreeFormKeysSortedByBytesAtEveryLevel) {
    // a and b hold the same data added in different orders and must give identical text. In byte
    // order "Z" (5A) comes before "z" (7A), and the accented key (C3 A9) comes last.
    nlohmann::json a = nlohmann::json::object();
    a["b"] = 1;
    // nlohmann turns a braced list of pairs that each start with a string into an object, so this
    // is a nested object, not an array of arrays.
    a["a"] = {{"z", true}, {"\xc3\xa9", nullptr}, {"Z", 2.5}};
    a["A"] = nlohmann::json::array({3, "x"});
    nlohmann::json b = nlohmann::json::object();
    b["A"] = nlohmann::json::array({3, "x"});
    b["a"] = {{"Z", 2.5}, {"\xc3\xa9", nullptr}, {"z", true}};
    b["b"] = 1;
    auto ta = write_free_form(a);
    auto tb = write_free_form(b);
    ASSERT_TRUE(ta && tb);
    EXPECT_EQ(*ta, "{\"A\":[3,\"x\"],\"a\":{\"Z\":2.5,\"z\":true,\"\xc3\xa9\":null},\"b\":1}");
    EXPECT_EQ(*ta, *tb);
    // Reading back and writing again gives the same bytes; an integer stays an integer.
    auto back = read_free_form(*ta);
    ASSERT_TRUE(back);
    EXPECT_EQ(*write_free_form(*back), *ta);
    // 25 and 25.0 must keep their separate forms through a round trip, while the keys are
    // reordered to put "f" before "n".
    EXPECT_EQ(*write_free_form(*read_free_form("{\"n\":25,\"f\":25.0}")), "{\"f\":25.0,\"n\":25}");
}

TEST(LedgerJsonWriter, RecordsKeepDeclarationOrderAndNulls) {
    // Fields left unset here must still appear in the text, as null, zero, an empty list or their
    // default name.
    TaskContract c;
    c.task_id = "t";
    c.goal = "g\t\n";
    c.success_criteria = {"s"};
    c.constraints.max_cost_usd = -0.0;
    // Listed against alphabetical and enum-name expectations alike, the evidence must come out in
    // the order given, as a list is not sorted the way free-form keys are.
    c.required_evidence = {EvidenceKind::Provenance, EvidenceKind::Sources};
    c.request_hash = "h";
    EXPECT_EQ(
        serialize_task_contract(c),
        "{\"schema_version\":1,\"task_id\":\"t\",\"parent_task_id\":null,\"goal\":\"g\\t\\n\","
        "\"task_class\":\"research\",\"risk_level\":\"low\",\"success_criteria\":[\"s\"],"
        "\"constraints\":{\"allowed_models\":[],\"allowed_capabilities\":[],\"max_cost_usd\":-0.0,"
        "\"max_duration_ms\":0,\"max_model_calls\":0,\"max_steps\":0,\"max_depth\":0,"
        "\"max_parallelism\":0,\"privacy_mode\":\"local_only\"},"
        "\"required_evidence\":[\"provenance\",\"sources\"],\"request_hash\":\"h\",\"created_at\":"
        "0}");
    auto back = deserialize_task_contract(serialize_task_contract(c));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, c);
    // The equality above cannot see a lost sign, since -0.0 == 0.0, so the sign bit is checked on
    // its own.
    EXPECT_TRUE(std::signbit(back->constraints.max_cost_usd));
}

// A valid contract text whose fields can be swapped out one at a time.
std::string contract_text(const std::string& replace_from = "",
                          const std::string& replace_to = "") {
    std::string t =
        "{\"schema_version\":1,\"task_id\":\"t\",\"parent_task_id\":null,\"goal\":\"g\","
        "\"task_class\":\"research\",\"risk_level\":\"low\",\"success_criteria\":[\"s\"],"
        "\"constraints\":{\"allowed_models\":[],\"allowed_capabilities\":[\"c\"],\"max_cost_usd\":"
        "1.0,"
        "\"max_duration_ms\":1000,\"max_model_calls\":1,\"max_steps\":1,\"max_depth\":0,"
        "\"max_parallelism\":1,\"privacy_mode\":\"local_only\"},"
        "\"required_evidence\":[\"sources\"],\"request_hash\":\"h\",\"created_at\":5}";
    if (!replace_from.empty()) {
        auto at = t.find(replace_from);
        // If the fragment is not in the text, the case would quietly test an unchanged, valid
        // contract, so a mistyped fragment stops the test instead.
        if (at == std::string::npos) throw std::runtime_error("no " + replace_from);
        t.replace(at, replace_from.size(), replace_to);
    }
    return t;
}

TEST(LedgerJsonReader, ContractReadingErrors) {
    struct Case {
        std::string text;
        std::string message;  // the start of the error, before " at line"
    };
    // Most cases change one fragment of a valid contract. 256 is one past the largest u8, and 8.0
    // is refused even though it is a whole number, because the reader goes by the written type.
    // The NUL cases pass explicit lengths, without which the literals would end at their first
    // NUL.
    const Case cases[] = {
        {contract_text("\"goal\":\"g\",", "\"goal\":\"g\",\"goal\":\"h\","),
         "duplicate field `goal`"},
        {contract_text("\"goal\":\"g\",", ""), "missing field `goal`"},
        {contract_text("\"research\"", "\"Research\""),
         "unknown variant `Research`, expected one of `research`, `decision`, `code`, `benchmark`, "
         "`operation`"},
        {contract_text("\"local_only\"", "\"LOCAL\""),
         "unknown variant `LOCAL`, expected `local_only` or `approved_providers`"},
        {contract_text("\"max_depth\":0", "\"max_depth\":256"),
         "invalid value: integer `256`, expected u8"},
        {contract_text("\"max_depth\":0", "\"max_depth\":8.0"),
         "invalid type: floating point `8.0`, expected u8"},
        {contract_text("\"max_cost_usd\":1.0", "\"max_cost_usd\":null"),
         "invalid type: null, expected f64"},
        {contract_text() + "x", "trailing characters"},
        // nlohmann alone stops at a NUL and would never see what follows it.
        {contract_text() + std::string("\0garbage", 8), "unexpected NUL byte"},
        {std::string("\0", 1) + contract_text(), "unexpected NUL byte"},
        {"[1,\"t\"]", "invalid length 2, expected struct TaskContract with 11 elements"},
        {"\"x\"", "invalid type: string \"x\", expected struct TaskContract"},
        {contract_text("\"constraints\":{", "\"constraints\":["),
         ""},  // a syntax error: the library's words, still with the position
        {contract_text("\"constraints\":{\"allowed_models\":[]",
                       "\"constraints\":{\"allowed_models\":[],\"allowed_models\":[]"),
         "duplicate field `allowed_models`"},
    };
    for (const auto& c : cases) {
        auto r = deserialize_task_contract(c.text);
        ASSERT_FALSE(r) << c.text;
        const std::string& m = r.error().message;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. An empty expected message matches any text and leaves only the position to be
        // checked.
        EXPECT_EQ(m.rfind(c.message, 0), 0u) << m;
        EXPECT_NE(m.find(" at line 1 column "), std::string::npos) << m;
    }
}

TEST(LedgerJsonReader, AcceptsOtherSpellingsOfTheSameContract) {
    // Unknown keys skipped, keys in any order, whitespace, an integer cost, an enum as an
    // object, a missing parent.
    auto r = deserialize_task_contract(
        "{ \"created_at\" : 5 , \"x\" : {\"deep\":[1,2,{\"a\":null}]},\n"
        "  "
        "\"task_id\":\"t\",\"goal\":\"g\",\"schema_version\":1,\"task_class\":{\"research\":null},"
        "\"risk_level\":\"low\",\"success_criteria\":[\"s\"],\"required_evidence\":[\"sources\"],"
        "\"request_hash\":\"h\",\"constraints\":{\"privacy_mode\":\"local_only\",\"allowed_"
        "models\":[],"
        "\"allowed_capabilities\":[\"c\"],\"max_cost_usd\":1,\"max_duration_ms\":1000,"
        "\"max_model_calls\":1,\"max_steps\":1,\"max_depth\":0,\"max_parallelism\":1}}\n");
    ASSERT_TRUE(r) << r.error().message;
    // The plain text is the reference: cost 1 must equal 1.0, and {"research":null} must equal
    // "research".
    auto plain = deserialize_task_contract(contract_text());
    ASSERT_TRUE(plain);
    EXPECT_EQ(*r, *plain);
    EXPECT_FALSE(r->parent_task_id);
    // Whatever spelling came in, writing gives the one standard form, with the absent parent as
    // null and the unknown key gone.
    EXPECT_EQ(serialize_task_contract(*r), contract_text());
}

TEST(LedgerJsonReader, PositionsCountLinesAndColumns) {
    auto r = deserialize_task_contract("{\n  \"goal\": \"a\",\n  \"goal\": \"b\"\n}");
    ASSERT_FALSE(r);
    // Columns count from 1 and point at the closing quote of the repeated key: two spaces, then
    // the quotes and letters of "goal" in columns 3 to 8.
    EXPECT_EQ(r.error().message, "duplicate field `goal` at line 3 column 8");
    auto m = deserialize_task_contract("{\n}");
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message, "missing field `schema_version` at line 2 column 1");
}

TEST(LedgerJsonReader, NestingDeeperThan127LevelsIsRefused) {
    auto nested = [](int levels) {
        return std::string(static_cast<size_t>(levels), '[') +
               std::string(static_cast<size_t>(levels), ']');
    };
    EXPECT_TRUE(read_free_form(nested(127)));
    auto r = read_free_form(nested(128));
    ASSERT_FALSE(r);
    // Column 128 is the bracket that goes one level too deep, so the reader stops there and does
    // not read on to the end.
    EXPECT_EQ(r.error().message.rfind("recursion limit exceeded at line 1 column 128", 0), 0u)
        << r.error().message;
    // Inside a record, an unknown key's value counts toward the same limit.
    auto c = deserialize_task_contract("{\"x\":" + nested(127) + "}");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message.rfind("recursion limit exceeded", 0), 0u) << c.error().message;
}

TEST(LedgerJsonReader, IntentForms) {
    const std::string hash(64, 'a');
    const std::string full =
        "{\"capability_id\":\"chat.completion\",\"operation\":\"op\",\"effect\":\"read_external\","
        "\"arguments_hash\":\"" +
        hash + "\",\"model\":null,\"remote\":true}";
    auto i = deserialize_action_intent(full);
    ASSERT_TRUE(i) << i.error().message;
    // An absent model is written as an explicit null, so this text comes back byte for byte.
    EXPECT_EQ(serialize_action_intent(*i), full);

    // A missing model counts as null, an effect may be written as an object with a null value, and
    // an unknown key is skipped.
    auto no_model = deserialize_action_intent(
        "{\"remote\":false,\"effect\":{\"mutate_scoped\":null},"
        "\"capability_id\":\"c\",\"operation\":\"o\",\"arguments_hash\":\"" +
        hash + "\",\"extra\":1}");
    ASSERT_TRUE(no_model) << no_model.error().message;
    EXPECT_FALSE(no_model->model);
    EXPECT_EQ(no_model->effect, CapabilityEffect::MutateScoped);

    struct Case {
        std::string text;
        std::string message;
    };
    // Unlike model, remote has no fallback when missing. The array with three elements is refused
    // for its length, although its values are valid as far as they go.
    const Case cases[] = {
        {"{\"capability_id\":\"c\",\"operation\":\"o\",\"effect\":\"read_local\",\"arguments_"
         "hash\":\"h\"}",
         "missing field `remote`"},
        {"{\"capability_id\":\"c\",\"capability_id\":\"d\"}", "duplicate field `capability_id`"},
        {"[\"c\",\"o\",\"read_local\"]",
         "invalid length 3, expected struct ActionIntent with 6 elements"},
        {"{\"capability_id\":\"c\",\"operation\":\"o\",\"effect\":\"write\",\"arguments_hash\":"
         "\"h\",\"remote\":true}",
         "unknown variant `write`, expected one of `read_local`, `read_external`, `mutate_scoped`, "
         "`execute_sandboxed`"},
    };
    for (const auto& c : cases) {
        auto r = deserialize_action_intent(c.text);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error().message.rfind(c.message + " at line 1 column ", 0), 0u)
            << r.error().message;
    }
    // A record may also be given as an array in declared field order. All six places must be
    // filled, so the absent model needs its null between the hash and remote.
    auto arr =
        deserialize_action_intent("[\"c\",\"o\",\"read_local\",\"" + hash + "\",null,false]");
    ASSERT_TRUE(arr) << arr.error().message;
    EXPECT_EQ(arr->capability_id, "c");
}

}  // namespace
}  // namespace tarnvik::db::agentic
