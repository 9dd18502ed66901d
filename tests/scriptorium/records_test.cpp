// The research records: their JSON texts byte for byte, the strict reader, the variant
// parsers and the progress builder.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/agentic/error.hpp"
#include "db/agentic/json.hpp"
#include "db/sqlite/sqlite.hpp"
#include "scriptorium/failures.hpp"
#include "scriptorium/json.hpp"
#include "scriptorium/records.hpp"
#include "scriptorium/runtime.hpp"

namespace tarnvik::scriptorium {
namespace {

// Each value here has its counterpart in kSampleJson, so the two change together. The optional
// fields (temporal_range, the parent ids, doi, url, year) and claims stay unset on purpose: they
// show how absence is written. stale_after lies 7776000 seconds, which is 90 days, after
// created_at.
ResearchBundle sample_bundle() {
    ResearchBundle b;
    b.id = "bundle-job-1";
    b.job_id = "job-1";
    b.question.raw_prompt = "Ternary LLMs";
    b.question.refined = "Ternary LLMs, scoped";
    b.question.scope = "survey";
    b.question.artifact_type = ArtifactType::Brief;
    b.question.domain_filters = {"cs.AI", "cs.LG"};
    b.question.budget_usd = 5;
    b.question.tier = ResearchTier::Swift;
    b.question.commissioned_by = "operator";
    b.artifact_type = ArtifactType::Brief;
    b.artifact_markdown = "# A";
    Source s;
    s.id = "2401.00001";
    s.title = "T";
    s.authors = {"Ana", "Bo"};
    s.venue = "arXiv";
    s.abstract_text = "abs";
    s.source_tier = "preprint";
    s.relevance_score = 0.5;
    b.sources = {s};
    b.engines_used = {"engine-a"};
    b.cost_usd = 0.25;
    b.duration_ms = 1500;
    b.content_hash = "h";
    b.tier = ResearchTier::Swift;
    b.commissioned_by = "operator";
    b.created_at = 1700000000;
    b.stale_after = 1707776000;
    return b;
}

// Key order is part of the expected text. Absent optionals appear as null and empty lists as [],
// neither is left out, and the whole-number budget 5 is written 5.0 while integer fields such as
// duration_ms carry no fraction. Later tests cut and replace substrings of this text, so a change
// here can break their search patterns too.
constexpr const char* kSampleJson =
    R"({"id":"bundle-job-1","job_id":"job-1","question":{"raw_prompt":"Ternary LLMs",)"
    R"("refined":"Ternary LLMs, scoped","scope":"survey","artifact_type":"Brief",)"
    R"("temporal_range":null,"domain_filters":["cs.AI","cs.LG"],"excluded_sources":[],)"
    R"("budget_usd":5.0,"tier":"Swift","commissioned_by":"operator","parent_session_id":null,)"
    R"("parent_task_id":null},"artifact_type":"Brief","artifact_markdown":"# A","sources":[)"
    R"({"id":"2401.00001","doi":null,"url":null,"title":"T","authors":["Ana","Bo"],)"
    R"("venue":"arXiv","year":null,"abstract_text":"abs","source_tier":"preprint",)"
    R"("relevance_score":0.5}],"claims":[],"engines_used":["engine-a"],"cost_usd":0.25,)"
    R"("duration_ms":1500,"content_hash":"h","tier":"Swift","commissioned_by":"operator",)"
    R"("dpo_candidate":false,"created_at":1700000000,"stale_after":1707776000})";

// The second half starts from a non-empty string because serialize_research_bundle must append to
// its output and leave what is already there; a serializer that cleared the string first would
// lose the "x".
TEST(ResearchJson, BundleTextIsFixedByteForByte) {
    EXPECT_EQ(research_bundle_json(sample_bundle()), kSampleJson);
    std::string appended = "x";
    serialize_research_bundle(appended, sample_bundle());
    EXPECT_EQ(appended, std::string("x") + kSampleJson);
}

TEST(ResearchJson, NumbersAndTextsFollowTheWriterRules) {
    struct Case {
        double value;
        const char* text;
    };
    // The values sit on both sides of each switch in notation: 0.00003 stays decimal while
    // 0.000003 becomes 3e-6, and 1e15 is spelled out while 1e16 becomes 1e+16. Whole numbers keep
    // a ".0" so that they still read as floating point, and negative zero keeps its sign. JSON has
    // no NaN or infinity, so both become null.
    const Case cases[] = {{5, "5.0"},
                          {0.000003, "3e-6"},
                          {0.00003, "0.00003"},
                          {1e15, "1000000000000000.0"},
                          {1e16, "1e+16"},
                          {-0.0, "-0.0"},
                          {std::nan(""), "null"},
                          {std::numeric_limits<double>::infinity(), "null"}};
    for (const auto& c : cases) {
        // A default Claim has empty texts and lists, so confidence is the only part of the
        // expected text that varies between cases.
        Claim claim;
        claim.confidence = c.value;
        std::string out;
        serialize_claim(out, claim);
        EXPECT_EQ(out, std::string(R"({"claim_text":"","status":"","confidence":)") + c.text +
                           R"(,"confirming_sources":[],"contesting_sources":[]})")
            << c.text;
    }
    ResearchBundle b = sample_bundle();
    b.artifact_markdown = "a\"b\n\x01\xC3\xA9\x7F\\";
    const std::string text = research_bundle_json(b);
    // The expected text is pieced together because a raw literal takes backslashes literally: it
    // suits the escapes the writer emits, while the real 0x7F byte needs an ordinary literal in
    // between.
    EXPECT_NE(text.find(R"("artifact_markdown":"a\"b\n\u0001é)"
                        "\x7F"
                        R"(\\")"),
              std::string::npos)
        << text;
}

TEST(ResearchJson, ListsAndCitationsHaveTheirOwnTexts) {
    Source s;
    s.id = "x";
    s.year = 2024;
    s.doi = "10.1/a";
    // With doi and year set, this shows the non-null side of the optionals: doi becomes a quoted
    // string and year a bare integer.
    EXPECT_EQ(json_write_source_array({s}),
              R"([{"id":"x","doi":"10.1/a","url":null,"title":"","authors":[],"venue":null,)"
              R"("year":2024,"abstract_text":"","source_tier":"","relevance_score":0.0}])");
    EXPECT_EQ(json_write_claim_array({}), "[]");
    EXPECT_EQ(json_write_string_array({"a", "b\"c"}), R"(["a","b\"c"])");
    CitedSource c;
    c.title = "T";
    // Cited sources are built as a JSON value and then written, and their keys come out in
    // alphabetical order, unlike the sources above, which keep the record's own field order.
    EXPECT_EQ(*db::agentic::write_free_form(serialize_cited_sources({c})),
              R"([{"claims_referenced":[],"doi":null,"title":"T","url":null}])");
    // Enums are written as their capitalised variant names. The strict reader wants this spelling
    // back, and it refuses a lower-case "high".
    EXPECT_EQ(artifact_type_json(ArtifactType::Validation), nlohmann::json("Validation"));
    EXPECT_EQ(research_tier_json(ResearchTier::High), nlohmann::json("High"));
}

// Fields that the sample leaves empty are filled with awkward values first, so equality here
// covers the present optionals and the ends of the integer ranges as well as the plain case.
TEST(ResearchJson, ReadingGivesTheSameBundleBack) {
    ResearchBundle b = sample_bundle();
    b.question.temporal_range = std::make_pair("2020", "2024");
    b.question.parent_task_id = "task-1";
    b.sources[0].year = -12;
    b.claims = {Claim{"c", "verified", 0.000003, {"s1"}, {}}};
    // UINT64_MAX cannot be held exactly by a double, so this only comes back equal if the reader
    // keeps integers as integers from text to field.
    b.duration_ms = UINT64_MAX;
    b.created_at = INT64_MIN;
    auto back = deserialize_research_bundle(research_bundle_json(b));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, b);

    // The list readers are checked with the same data as the whole bundle, since sources and
    // claims can also be written and read as arrays on their own.
    auto sources = deserialize_source_list(json_write_source_array(b.sources));
    ASSERT_TRUE(sources);
    EXPECT_EQ(*sources, b.sources);
    auto claims = deserialize_claim_list(json_write_claim_array(b.claims));
    ASSERT_TRUE(claims);
    EXPECT_EQ(*claims, b.claims);
}

// Changes the first occurrence only, so a pattern must be long enough to hit the intended place.
// If the pattern is absent, the expectation records it and std::string::replace then throws for
// the npos position, so a case cannot pass by testing the unchanged text.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

TEST(ResearchJson, ReaderRefusesWhatTheRecordsDoNotAllow) {
    const std::string good = kSampleJson;
    struct Case {
        std::string text;
        std::string message_start;
    };
    // The question and the bundle both hold a tier followed by commissioned_by. The patterns that
    // run on into "dpo" match only the bundle's own pair, because in the question the next key is
    // parent_session_id. Renaming sources or moving the question object to "q2" leaves an extra
    // key, which the reader tolerates, so the error reported is the one about the field itself.
    const std::vector<Case> cases = {
        {replaced(good, R"("tier":"Swift","commissioned_by":"operator","dpo)",
                  R"("tier":"Swift","tier":"Core","commissioned_by":"operator","dpo)"),
         "duplicate field `tier`"},
        {replaced(good, R"("sources":[{"id":"2401.00001")", R"("sourcez":[{"id":"2401.00001")"),
         "missing field `sources`"},
        {replaced(good, R"("tier":"Swift","commissioned_by":"operator","dpo)",
                  R"("tier":"high","commissioned_by":"operator","dpo)"),
         "unknown variant `high`"},
        {replaced(good, R"("year":null)", R"("year":2024.5)"), "invalid type: floating point"},
        {replaced(good, R"("duration_ms":1500)", R"("duration_ms":-1)"), "invalid value"},
        {replaced(good, R"("duration_ms":1500)", R"("duration_ms":1500.0)"), "invalid type"},
        {replaced(good, R"("question":{)", R"("question":[1],"q2":{)"), "invalid type"},
        {"[1,2]", "invalid type"},
        {"\"x\"", "invalid type: string \"x\", expected struct ResearchBundle"},
        {good + "x", "trailing characters"},
    };
    for (const auto& c : cases) {
        auto r = deserialize_research_bundle(c.text);
        ASSERT_FALSE(r) << c.message_start;
        // rfind with position 0 tests for a prefix. Only the start of the message is fixed, and
        // the position suffix is checked separately; the column is left open because it differs
        // from case to case.
        EXPECT_EQ(r.error().message.rfind(c.message_start, 0), 0u) << r.error().message;
        EXPECT_NE(r.error().message.find(" at line 1 column "), std::string::npos);
    }
    // Several fields are missing here, and the error names refined, the one that follows
    // raw_prompt in the record's order.
    auto q = deserialize_research_question(R"({"raw_prompt":"a"})");
    ASSERT_FALSE(q);
    EXPECT_EQ(q.error().message.rfind("missing field `refined`", 0), 0u);
    // 2147483648 is one more than a signed 32-bit integer can hold, so the year is refused and not
    // wrapped to a negative number.
    EXPECT_FALSE(deserialize_source(R"({"id":"x","title":"","authors":[],"abstract_text":"",)"
                                    R"("source_tier":"","relevance_score":0,"year":2147483648})"));
}

TEST(ResearchJson, ReaderToleratesAbsentClaimsAndExtraKeys) {
    // The pattern takes the trailing comma with it, so the text stays valid JSON and only the
    // missing key is under test. Of the two lists tried, claims may be absent, while a missing
    // sources is an error.
    const std::string without_claims = replaced(kSampleJson, R"("claims":[],)", "");
    auto a = deserialize_research_bundle(without_claims);
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_TRUE(a->claims.empty());
    // The unknown key holds nested arrays and objects, so the reader has to skip a whole value,
    // not just one token, to reach engines_used behind it.
    const std::string extra =
        replaced(kSampleJson, R"("claims":[],)", R"("claims":[],"extra":{"deep":[1,{"x":null}]},)");
    auto b = deserialize_research_bundle(extra);
    ASSERT_TRUE(b) << b.error().message;
    EXPECT_EQ(*b, sample_bundle());
    // doi, url and venue are left out altogether, which reads the same as null. The score is the
    // integer 1, which a floating-point field accepts, although an integer field refuses 1500.0.
    auto y = deserialize_source(R"({"id":"x","title":"","authors":[],"abstract_text":"",)"
                                R"("source_tier":"","relevance_score":1,"year":2024})");
    ASSERT_TRUE(y);
    EXPECT_EQ(y->year, 2024);
    // This helper swallows every failure tried here: a list with a non-string element, broken JSON
    // and an absent value all give an empty list. A caller cannot tell these from a list that was
    // really empty.
    EXPECT_EQ(parse_string_list_or_empty(std::string(R"(["a"])")), std::vector<std::string>{"a"});
    EXPECT_TRUE(parse_string_list_or_empty(std::string(R"([1])")).empty());
    EXPECT_TRUE(parse_string_list_or_empty(std::string("{")).empty());
    EXPECT_TRUE(parse_string_list_or_empty(std::nullopt).empty());
}

// These parsers are the lenient counterpart of the JSON reader: letter case does not matter and
// unknown text picks a default instead of failing. Whitespace is not trimmed, so " brief" counts
// as unknown and becomes Discovery.
TEST(ResearchRecords, ParsersAreCaseTolerantWithFallbacks) {
    EXPECT_EQ(parse_artifact_type("BRIEF"), ArtifactType::Brief);
    EXPECT_EQ(parse_artifact_type("bRiEf"), ArtifactType::Brief);
    EXPECT_EQ(parse_artifact_type(" brief"), ArtifactType::Discovery);
    EXPECT_EQ(parse_artifact_type(""), ArtifactType::Discovery);
    EXPECT_EQ(parse_artifact_type("Validation"), ArtifactType::Validation);
    // Several words share a tier: rg, max and research-grade mean High, and lite means Swift. Core
    // is also the fallback, so "deep" would give the same result if it were not recognised at all.
    EXPECT_EQ(parse_research_tier("RG"), ResearchTier::High);
    EXPECT_EQ(parse_research_tier("Max"), ResearchTier::High);
    EXPECT_EQ(parse_research_tier("Research-Grade"), ResearchTier::High);
    EXPECT_EQ(parse_research_tier("LITE"), ResearchTier::Swift);
    EXPECT_EQ(parse_research_tier("core"), ResearchTier::Core);
    EXPECT_EQ(parse_research_tier("deep"), ResearchTier::Core);
    EXPECT_EQ(parse_research_tier(""), ResearchTier::Core);
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(ResearchRecords, ProgressBuilderNamesCutsAndClamps) {
    std::vector<StageEvent> seen;
    ResearchRuntime rt;
    // The callback holds a reference to seen, which is declared before the runtime and therefore
    // outlives it.
    rt.on_progress = std::make_shared<const ProgressCallback>(
        [&seen](const StageEvent& e) { seen.push_back(e); });
    // Layers 0 and 13 have no name of their own and are reported as "Pipeline". The fractions -0.5
    // and 1.7 lie outside 0 to 1 and are clamped to the nearer end.
    make_job_progress(rt, 0, LayerState::Running, "m", std::nullopt, -0.5f, 0.0);
    make_job_progress(rt, 13, LayerState::Running, std::string(301, 'x'), "arxiv", 1.7f, 0.25);
    // The message limit counts characters, not bytes. This message is 300 times é, two bytes each,
    // so all 600 bytes survive, while the 301 ASCII letters before it lose one. The zero-filled
    // string is replaced whole and adds nothing to the content. A NaN fraction is neither raised
    // nor lowered by the clamp and arrives as NaN.
    make_job_progress(rt, 7, LayerState::Complete,
                      std::string(600, '\0').replace(0, 600,
                                                     [] {
                                                         std::string s;
                                                         for (int i = 0; i < 300; ++i) s += "é";
                                                         return s;
                                                     }()),
                      std::nullopt, std::nanf(""), 0.0);
    // This shorter entry point puts the stage in brackets before the message and reports no source
    // and zero cost.
    log_pipeline_line(rt, "sourcing", 3, LayerState::Running, "Acquiring sources", 0.5f);
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].layer_name, "Pipeline");
    EXPECT_EQ(seen[0].pct, 0.0f);
    EXPECT_EQ(seen[1].layer_name, "Pipeline");
    EXPECT_EQ(seen[1].message.size(), 300u);
    EXPECT_EQ(seen[1].pct, 1.0f);
    EXPECT_EQ(seen[1].source, "arxiv");
    EXPECT_EQ(seen[1].cost_usd, 0.25);
    EXPECT_EQ(seen[2].layer_name, "Síntese");
    EXPECT_EQ(seen[2].message.size(), 600u);
    EXPECT_TRUE(std::isnan(seen[2].pct));
    EXPECT_EQ(seen[3].message, "[sourcing] Acquiring sources");
    EXPECT_EQ(seen[3].cost_usd, 0.0);
    EXPECT_FALSE(seen[3].source);
    EXPECT_EQ(seen[3].layer, 3);
}

// The per-layer arrays are indexed by the layer number itself, and a later report for the same
// layer overwrites the earlier one.
TEST(ResearchRecords, LiveViewKeepsTheLatestReportPerLayer) {
    ResearchJob job;
    apply_job_progress(job, 7, LayerState::Running, "first", -0.5f);
    EXPECT_EQ(job.layer_progress[7], 0.0f);
    apply_job_progress(job, 7, LayerState::Running, "second", 1.7f);
    EXPECT_EQ(job.layer_progress[7], 1.0f);
    EXPECT_EQ(job.layer_messages[7], "second");
    // Completion sets the fraction to 1 whatever was reported, here 0.3. Layer 5 reports after
    // layer 7 and becomes the current one, so current_layer follows the latest report and not the
    // highest number.
    apply_job_progress(job, 5, LayerState::Complete, "done", 0.3f);
    EXPECT_EQ(job.layer_progress[5], 1.0f);
    EXPECT_EQ(job.layer_states[5], LayerState::Complete);
    EXPECT_EQ(job.current_layer, 5);
}

}  // namespace
}  // namespace tarnvik::scriptorium

namespace tarnvik::scriptorium {
namespace {

// Classification sees only the displayed text. Building the errors through their own factories
// ties the classifier to the real wording: if a message is reworded there, this test fails instead
// of the failure quietly turning into Other.
TEST(ResearchFailures, ThePipelinesAndTheLedgersOwnRefusalsAreKnown) {
    namespace ag = db::agentic;
    using F = ResearchFailure;
    // Every error text of the ledger, built by the ledger itself.
    const ag::AgenticError ledger[] = {
        ag::AgenticError(db::sqlite::no_rows_error()),
        ag::AgenticError(ag::ContractError::invalid("goal inválido")),
        ag::AgenticError(ag::JsonError{"bad json"}),
        ag::AgenticError::task_not_found("job-1"),
        ag::AgenticError::invalid_transition("queued", "succeeded"),
        ag::AgenticError::usage_regression(),
        ag::AgenticError::policy_denied("modelo fora do contrato da tarefa"),
        ag::AgenticError::approval_not_required(),
        ag::AgenticError::approval_unavailable("approval-1"),
        ag::AgenticError::approval_expired(),
        ag::AgenticError::invalid_event_chain(3),
    };
    for (const auto& e : ledger)
        EXPECT_EQ(classify_research_failure(e.display()), F::Ledger) << e.display();
    for (const auto& e :
         {ag::ContractError::invalid("goal inválido"), ag::ContractError::hash_mismatch(),
          ag::ContractError::missing_evidence(ag::EvidenceKind::Provenance),
          ag::ContractError::serialization("x")}) {
        EXPECT_EQ(classify_research_failure(e.display()), F::Ledger) << e.display();
    }
    // The one contract error that is not filed under the ledger: an exceeded budget is reported as
    // Budget, so the classifier has to tell it apart from the other contract texts.
    EXPECT_EQ(classify_research_failure(ag::ContractError::budget_exceeded("cost").display()),
              F::Budget);
    // The pipeline's and the research adapter's budget texts.
    for (std::string_view t :
         {kBudgetExhaustedText, kPositiveBudgetText,
          std::string_view("Orçamento excedido na etapa triagem: $2.0000 de $1.0000"),
          std::string_view("Orçamento do Scriptorium esgotado antes da chamada de IA"),
          std::string_view("Orçamento insuficiente para gerar uma resposta")}) {
        // One of these texts has amounts in it, which vary from run to run, so comparing against a
        // fixed whole message would not be enough to recognise it.
        EXPECT_EQ(classify_research_failure(t), F::Budget) << t;
    }
    EXPECT_EQ(classify_research_failure(kNoSourcesText), F::NoSources);
    // A provider's failure, or anything else, is none of these.
    for (std::string_view t :
         {"Todos os providers do Scriptorium falharam: OpenAI: 401",
          "Triagem não retornou nenhum ID de fonte reconhecido", "disco cheio", ""}) {
        // The triage text mentions sources and still is not NoSources, so the classifier must not
        // react to that word alone. An empty text also ends as Other.
        EXPECT_EQ(classify_research_failure(t), F::Other) << t;
    }
}

}  // namespace
}  // namespace tarnvik::scriptorium
