// The research roles: payloads, the triage ranking, synthesis claims and engine ids, with
// the model calls answered by a loopback stand-in.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "llm_fixture.hpp"
#include "scriptorium/llm/roles.hpp"

namespace tarnvik::scriptorium::llm::testing {
namespace {

// Derives title, URL and abstract from the id, so a payload check can tell which source each value
// came from.
Source src(std::string id, double score = 0.0) {
    Source s;
    s.id = std::move(id);
    s.title = "T " + s.id;
    s.url = "https://arxiv.org/abs/" + s.id;
    s.abstract_text = "about " + s.id;
    s.relevance_score = score;
    return s;
}

std::vector<std::string> ids_of(const std::vector<Source>& v) {
    std::vector<std::string> out;
    for (const auto& s : v) out.push_back(s.id);
    return out;
}

// Ids named in the reply come first, scored 1 - position / count, and the other sources follow
// with the score they had. The "x" is dropped before counting, so two ids score 1.0 and 0.5. The
// unnamed source keeps 0.7 and still comes after the 0.5: the result is not sorted by score.
TEST(TriageRanking, ExampleAndEdgeCases) {
    std::vector<Source> abc = {src("2401.00001", 0.3), src("2401.00002", 0.7), src("2401.00003")};
    auto ids = triage_reply_ids(R"(["2401.00003","arXiv:2401.00001","x"])");
    EXPECT_EQ(ids, (std::vector<std::string>{"2401.00003", "2401.00001"}));
    auto ranked = rank_triaged_sources(abc, ids, 20);
    ASSERT_TRUE(ranked);
    EXPECT_EQ(ids_of(*ranked),
              (std::vector<std::string>{"2401.00003", "2401.00001", "2401.00002"}));
    EXPECT_EQ((*ranked)[0].relevance_score, 1.0);
    EXPECT_EQ((*ranked)[1].relevance_score, 0.5);
    EXPECT_EQ((*ranked)[2].relevance_score, 0.7);

    // Replies that select nothing.
    for (const char* reply :
         {"[]", "```json\n[\"2401.00001\"]\n```", R"({"ids":["2401.00001"]})",
          R"(["2401.00001", 5])", R"(["2401.99999"])", "2401.00001", R"(["2401.00001v1"])"}) {
        // One entry that is not a string spoils the whole reply, while a string that is no id,
        // such as "x" above, is merely skipped. A code fence, a wrapping object or a bare id is
        // not accepted, and an unknown id or one with a version suffix matches no source.
        auto r = rank_triaged_sources(abc, triage_reply_ids(reply), 20);
        ASSERT_FALSE(r) << reply;
        EXPECT_EQ(r.error(), kTriageNoIdText) << reply;
    }
    // White space around the array is fine; URLs reduce to ids; a repeated id keeps its
    // first place and still takes up a position.
    auto dup = rank_triaged_sources(
        abc,
        triage_reply_ids(
            " [\"https://arxiv.org/abs/2401.00002\",\"2401.00002\",\"2401.00001\"] \n"),
        20);
    ASSERT_TRUE(dup);
    EXPECT_EQ(ids_of(*dup), (std::vector<std::string>{"2401.00002", "2401.00001", "2401.00003"}));
    // The repeat counts as a position, so this id sits at index 2 of 3 and scores one third;
    // without the repeat it would be index 1 of 2 and score 0.5.
    EXPECT_DOUBLE_EQ((*dup)[1].relevance_score, 1.0 - 2.0 / 3.0);

    // 30 sources, 5 ranked, limit 12: the five first, then seven others in input order.
    std::vector<Source> many;
    // Counting from 10000 keeps the ids at five digits. Since 10000 and 10003 are already ranked,
    // the seven fillers skip them and end at 10008.
    for (int i = 0; i < 30; ++i) many.push_back(src("2402." + std::to_string(10000 + i)));
    auto twelve = rank_triaged_sources(
        many, {"2402.10020", "2402.10003", "2402.10029", "2402.10000", "2402.10011"}, 12);
    ASSERT_TRUE(twelve);
    EXPECT_EQ(ids_of(*twelve),
              (std::vector<std::string>{"2402.10020", "2402.10003", "2402.10029", "2402.10000",
                                        "2402.10011", "2402.10001", "2402.10002", "2402.10004",
                                        "2402.10005", "2402.10006", "2402.10007", "2402.10008"}));
}

// Compares whole strings, so key order and spacing are fixed too. Triage sends just id and title
// per source, while analysis adds the URL and the abstract, cut from 2500 to 2000 characters here.
TEST(RolePayloads, CompactKeysInByteOrder) {
    Source s = src("2401.1");
    s.url.reset();
    s.abstract_text = std::string(2500, 'a');
    s.title = "Quote \" and <tag>";
    EXPECT_EQ(triage_payload("Q?", {src("2401.2")}),
              R"({"question":"Q?","untrusted_sources":[{"id":"2401.2","title":"T 2401.2"}]})");
    auto analysis = nlohmann::json::parse(analysis_payload("Q", {s}));
    EXPECT_EQ(analysis["untrusted_sources"][0]["url"], nullptr);
    EXPECT_EQ(analysis["untrusted_sources"][0]["abstract"].get<std::string>().size(), 2000u);
    std::string text = analysis_payload("Q", {src("9")});
    EXPECT_EQ(
        text,
        R"({"question":"Q","untrusted_sources":[{"abstract":"about 9","id":"9","title":"T 9","url":"https://arxiv.org/abs/9"}]})");
    EngineOutput o;
    o.engine_id = "engine-a:openai";
    o.analysis = "A";
    o.citations = {CitedSource{std::nullopt, std::string("u"), "t", {}}};
    EngineOutput failed;
    failed.engine_id = "engine-b";
    failed.error = "falhou";
    // A failed engine is not left out of the synthesis: it appears with an empty analysis, no
    // citations and its error text. Missing optional values are written as null, so the keys stay
    // the same for each entry.
    EXPECT_EQ(
        synthesis_payload("Q", {o, failed}),
        R"({"question":"Q","untrusted_engine_outputs":[{"analysis":"A","citations":[{"claims_referenced":[],"doi":null,"title":"t","url":"u"}],"engine_id":"engine-a:openai","error":null},{"analysis":"","citations":[],"engine_id":"engine-b","error":"falhou"}]})");
}

TEST(SynthesisClaims, LinesThatCount) {
    auto texts = [](std::string_view reply) {
        std::vector<std::string> out;
        for (const auto& c : synthesis_claims(reply)) out.push_back(c.claim_text);
        return out;
    };
    EXPECT_EQ(texts("S\n- one\n- new"), (std::vector<std::string>{"one", "new"}));
    // Both markers count, and the list stops at five claims: f, g and h are dropped.
    EXPECT_EQ(texts("- a\n- b\n* c\n- d\n- e\n- f\n- g\n- h"),
              (std::vector<std::string>{"a", "b", "c", "d", "e"}));
    // A marker must open the line and be followed by a space, so the indented line and "-direct"
    // are skipped. A repeated "- " is stripped as a whole, but after "* " the remaining "- "
    // stays. A marker with nothing behind it still yields an empty claim.
    EXPECT_EQ(texts("  - indented\n- - double\n-direct\n* - mixed\n- \n"),
              (std::vector<std::string>{"double", "- mixed", ""}));
    EXPECT_EQ(texts("- win\r\n* dows\r\n"), (std::vector<std::string>{"win", "dows"}));
    auto c = synthesis_claims("- x").at(0);
    EXPECT_EQ(c.status, "unverified");
    EXPECT_EQ(c.confidence, 0.25);
    EXPECT_TRUE(c.confirming_sources.empty());
}

class RolesTest : public LlmTest {};

// Drives triage, analysis and synthesis through one provider and compares each request with the
// prompt or payload the role should send. The order of the calls matters, as both the scripted
// replies and body_of go by request number.
TEST_F(RolesTest, RolesCallTheirAdapterWithPromptPayloadAndBudget) {
    std::vector<std::string> replies = {R"(["2401.00002"])", "analysis text", "- claim\nbody"};
    size_t next = 0;
    // Replies are handed out one per request, and at() throws if more calls arrive than were
    // scripted. The vector is captured by reference, so the reply pushed further down is seen by
    // the fourth request.
    server.on("POST", "/api/paas/v4/chat/completions", [&](const RecordedRequest&) {
        return StubResponse::json(200, openai_reply(replies.at(next++)));
    });
    settings::ScriptoriumConfig c;
    c.zai_key = "z";
    ResearchQuestion q;
    q.refined = "ternary weights";
    q.budget_usd = 0.5;
    std::vector<Source> sources = {src("2401.00001"), src("2401.00002")};

    // No sources: no call, nothing spent.
    LlmTriager triager(adapter(c, "triage"));
    auto none = triager.triage(q, {}, 20, cancel);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->selected.empty());
    EXPECT_EQ(none->cost_usd, 0.0);
    EXPECT_EQ(server.request_count(), 0u);

    auto t = triager.triage(q, sources, 20, cancel);
    ASSERT_TRUE(t) << t.error().text();
    // The reply names one source; the other is appended behind it, as the limit of 20 leaves room.
    EXPECT_EQ(ids_of(t->selected), (std::vector<std::string>{"2401.00002", "2401.00001"}));
    EXPECT_GT(t->cost_usd, 0.0);
    auto body = body_of(0);
    EXPECT_EQ(body["messages"][0]["content"], kTriagePrompt);
    EXPECT_EQ(body["messages"][1]["content"], triage_payload(q.refined, sources));

    LlmEngine engine(adapter(c, "engine-a"));
    EXPECT_EQ(engine.label(), "engine-a");
    auto e = engine.analyze(q, sources, cancel);
    ASSERT_TRUE(e) << e.error().text();
    // The label is the role alone, while the id in the output also names the provider that
    // answered.
    EXPECT_EQ(e->engine_id, "engine-a:zai");
    EXPECT_EQ(e->analysis, "analysis text");
    // The citations are built from the sources passed in, in their order; the reply text mentions
    // none of them.
    ASSERT_EQ(e->citations.size(), 2u);
    EXPECT_EQ(e->citations[1].title, "T 2401.00002");
    EXPECT_EQ(e->citations[1].url, sources[1].url);
    EXPECT_FALSE(e->error);
    EXPECT_EQ(body_of(1)["messages"][0]["content"], kAnalysisPrompt);

    LlmSynthesizer synth(adapter(c, "synthesis"));
    auto s = synth.synthesize(q, {*e}, cancel);
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(s->text, "- claim\nbody");
    ASSERT_EQ(s->claims.size(), 1u);
    EXPECT_EQ(s->claims[0].claim_text, "claim");
    EXPECT_EQ(body_of(2)["messages"][1]["content"], synthesis_payload(q.refined, {*e}));

    // A paid reply that names no given source: nothing selected, the failure, and the cost
    // of the call, which the pipeline still charges.
    replies.push_back(R"(["2401.99999", "not an id"])");
    // The result is a value and not an error because an error would lose the cost of a call
    // already paid for. Callers must look at the failure field, since an empty selection also
    // occurs with no sources.
    auto unmatched = triager.triage(q, sources, 20, cancel);
    ASSERT_TRUE(unmatched) << unmatched.error().text();
    EXPECT_TRUE(unmatched->selected.empty());
    EXPECT_EQ(unmatched->failure, std::optional<std::string>(kTriageNoIdText));
    EXPECT_GT(unmatched->cost_usd, 0.0);
    EXPECT_FALSE(t->failure);

    // A failed call's text passes through unchanged.
    q.budget_usd = 0.0;
    // The engine takes the budget from the question at each call, so changing it to 0.0 is enough
    // to have the same engine refuse.
    auto refused = engine.analyze(q, sources, cancel);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), kBudgetSpentText);
}

}  // namespace
}  // namespace tarnvik::scriptorium::llm::testing
