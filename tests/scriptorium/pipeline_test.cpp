// The twelve layers against scripted components: events per layer, budget gates, cost
// charges, the parallel engines, cancellation, claims and prior art.
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "scripted.hpp"
#include "scriptorium/pipeline.hpp"

namespace tarnvik::scriptorium {
namespace {
using namespace testing;

// A store that keeps what it was given, in memory; writes can be refused.
struct MemoryStore : ResearchStore, JobProgressStore {
    struct Row {
        std::string status;
        uint8_t layer;
        double cost;
    };
    // The interfaces' methods are const, so the lock and the recorded rows and bundles must be
    // mutable.
    mutable std::mutex mu;
    mutable std::vector<Row> rows;
    mutable std::vector<ResearchBundle> saved;
    // When set, it is handed back whatever the question says; empty means no prior art, which is
    // the default.
    std::optional<ResearchBundle> prior;
    bool fail_rows = false;
    ResearchResult<std::optional<ResearchBundle>> find_prior_art(const ResearchQuestion&,
                                                                 double) const override {
        return prior;
    }
    ResearchStatus save_bundle(const ResearchBundle& b) const override {
        std::lock_guard lock(mu);
        saved.push_back(b);
        return {};
    }
    ResearchStatus save_job(const ResearchJob&) const override { return {}; }
    ResearchResult<std::vector<ResearchJob>> list_jobs() const override {
        return std::vector<ResearchJob>{};
    }
    ResearchResult<std::optional<ResearchBundle>> load_bundle(std::string_view) const override {
        return std::optional<ResearchBundle>();
    }
    ResearchStatus update_job_progress(std::string_view, std::string_view status, uint8_t layer,
                                       double cost) const override {
        if (fail_rows) return Err(Error("disco cheio"));
        std::lock_guard lock(mu);
        rows.push_back(Row{std::string(status), layer, cost});
        return {};
    }
};

class Pipeline : public ::testing::Test {
  protected:
    // Some tests call this again in mid-test. It restores prices, analyses, claims and the job's
    // question and status, but not recorded rows, bundles and events, charged cost, engine errors
    // or call counts; a test that needs those fresh must clear them itself.
    void SetUp() override {
        source->found = {make_source("s1"), make_source("s2"), make_source("s3")};
        triager->cost = 0.1;
        engine_a->engine_label = "engine-a";
        engine_a->analysis = "- a1\n- a2";
        engine_a->cost = 0.2;
        engine_b->engine_label = "engine-b";
        engine_b->analysis = "* b1";
        engine_b->cost = 0.3;
        synth->cost = 0.05;
        // a1 repeats a bullet of engine-a and z is new, so merging gives a1, a2, b1, z: four
        // claims, with a1 keeping its unverified status.
        synth->claims = {Claim{"a1", "verified", 0.9, {}, {}},
                         Claim{"z", "unverified", 0.5, {}, {}}};
        job.id = "job-1";
        job.question.raw_prompt = "ternary llms";
        job.question.budget_usd = 1.0;
        job.question.tier = ResearchTier::Swift;
        job.question.commissioned_by = "operator";
        job.status = "queued";
    }
    // Each call builds a new runtime around the same shared components, so a test can change a
    // component through the fixture or replace a list in its own runtime.
    ResearchRuntime runtime() {
        ResearchRuntime rt;
        rt.sources = {source};
        rt.engines = {engine_a, engine_b};
        rt.triager = triager;
        rt.synthesizer = synth;
        rt.store = store;
        rt.progress_store = store;
        rt.on_progress = rec.callback();
        rt.cancel = cancel;
        return rt;
    }
    // Works on the fixture's job itself, so a test can read the status, cost and bundle id
    // afterwards.
    ResearchResult<ResearchBundle> run() { return run_research_pipeline(job, runtime()); }

    std::shared_ptr<ScriptedSource> source = std::make_shared<ScriptedSource>();
    std::shared_ptr<ScriptedTriager> triager = std::make_shared<ScriptedTriager>();
    std::shared_ptr<ScriptedEngine> engine_a = std::make_shared<ScriptedEngine>();
    std::shared_ptr<ScriptedEngine> engine_b = std::make_shared<ScriptedEngine>();
    std::shared_ptr<ScriptedSynthesizer> synth = std::make_shared<ScriptedSynthesizer>();
    std::shared_ptr<MemoryStore> store = std::make_shared<MemoryStore>();
    Recorder rec;
    Cancel cancel;
    ResearchJob job;
};

struct Expect {
    LayerState state;
    std::string message;
    std::optional<std::string> source;
    float pct;
    double cost;
};

void expect_events(const std::vector<StageEvent>& got, const std::vector<Expect>& want,
                   uint8_t layer) {
    // A fatal check, since the loop indexes both lists by want.size(). It leaves only this helper,
    // so the caller goes on with the next layer.
    ASSERT_EQ(got.size(), want.size()) << "layer " << int(layer);
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(::testing::Message() << "layer " << int(layer) << " event " << i);
        EXPECT_EQ(got[i].state, want[i].state);
        EXPECT_EQ(got[i].message, want[i].message);
        EXPECT_EQ(got[i].source, want[i].source);
        EXPECT_FLOAT_EQ(got[i].pct, want[i].pct);
        EXPECT_NEAR(got[i].cost_usd, want[i].cost, 1e-12);
        EXPECT_EQ(got[i].layer_name, layer_display_name(layer));
    }
}

TEST_F(Pipeline, TwelveLayersReportAsTheTableSays) {
    auto r = run();
    ASSERT_TRUE(r) << r.error().text();
    using S = LayerState;
    const std::optional<std::string> none;
    // Running totals after layers 4, 5 and 7: 0.1 for triage, + 0.2 + 0.3 for the engines = 0.6, +
    // 0.05 for synthesis = 0.65.
    const double t4 = 0.1, t5 = 0.6, t7 = 0.65;
    expect_events(rec.layer(1),
                  {{S::Running, "Scoping research question", none, 0, 0},
                   {S::Complete, "Research question scoped", none, 1, 0}},
                  1);
    expect_events(rec.layer(2),
                  {{S::Running, "[prior_art] Checking Zuveza prior art", none, 0, 0},
                   {S::Complete, "[prior_art] No fresh prior-art match", none, 1, 0}},
                  2);
    expect_events(rec.layer(3),
                  {{S::Running, "[sourcing] Acquiring sources", none, 0, 0},
                   {S::Running, "[sourcing] consultando fonte", "arxiv", 0, 0},
                   {S::Complete, "[sourcing] 3 fontes recebidas", "arxiv", 1, 0},
                   {S::Running, "[sourcing] Acquiring sources", none, 1, 0},
                   {S::Complete, "[sourcing] 3 sources acquired", none, 1, 0}},
                  3);
    expect_events(rec.layer(4),
                  {{S::Running, "[triaging] Triaging sources", none, 0, 0},
                   {S::Complete, "3 papers selected", none, 1, t4}},
                  4);
    // Both starts come before the first result. Engine-b starts at pct 1/2, its index over the
    // number of engines; after each result a line without a source moves the whole layer on, to
    // 1/2 and then 2/2. The engines' cost shows up only on the closing event.
    expect_events(rec.layer(5),
                  {{S::Running, "[fan_out] Running deep-research engines", none, 0, 0},
                   {S::Running, "[fan_out] executando engine", "engine-a", 0, 0},
                   {S::Running, "[fan_out] executando engine", "engine-b", 0.5, 0},
                   {S::Complete, "[fan_out] engine concluiu", "engine-a", 1, 0},
                   {S::Running, "[fan_out] Running deep-research engines", none, 0.5, 0},
                   {S::Complete, "[fan_out] engine concluiu", "engine-b", 1, 0},
                   {S::Running, "[fan_out] Running deep-research engines", none, 1, 0},
                   {S::Complete, "2/2 engines concluíram", none, 1, t5}},
                  5);
    expect_events(
        rec.layer(6),
        {{S::Running, "[cross_check] Cross-checking claims", none, 0, 0},
         {S::Complete, "[cross_check] 3 claims candidatas extraídas; todas não verificadas", none,
          1, 0}},
        6);
    expect_events(rec.layer(7),
                  {{S::Running, "[synthesis] Synthesizing outputs", none, 0, 0},
                   {S::Complete, "Synthesis complete", none, 1, t7}},
                  7);
    expect_events(
        rec.layer(8),
        {{S::Skipped, "Revisão humana necessária; nenhuma peer review automatizada foi executada",
          none, 1, t7}},
        8);
    expect_events(rec.layer(9), {{S::Skipped, "Sandbox execution skipped in MVP", none, 1, t7}}, 9);
    expect_events(rec.layer(10), {}, 10);
    // Cost is 0 here although 0.65 has been spent: in this table the events whose message opens
    // with a bracketed stage name carry no cost, while the others carry the running total.
    expect_events(rec.layer(11),
                  {{S::Running, "[persisting] Persisting bundle to Zuveza", none, 0, 0},
                   {S::Complete, "[persisting] Bundle persisted", none, 1, 0}},
                  11);
    expect_events(
        rec.layer(12),
        {{S::Skipped, "DPO não gerado: não há pares escolhidos/rejeitados aprovados", none, 1, t7}},
        12);

    const ResearchBundle& b = *r;
    EXPECT_EQ(b.id, "bundle-job-1");
    EXPECT_EQ(b.question.refined, "ternary llms (scoped)");
    EXPECT_EQ(b.question.scope, "survey");
    EXPECT_EQ(b.question.domain_filters, (std::vector<std::string>{"cs.AI", "cs.LG"}));
    EXPECT_EQ(b.question.budget_usd, 1.0);
    EXPECT_EQ(
        b.artifact_markdown,
        "# Scriptorium artifact: Discovery\n\n**Question:** ternary llms (scoped)\n\nsynthesis");
    // The hash covers the final markdown, with the heading and question line that come before the
    // synthesizer's text.
    EXPECT_EQ(b.content_hash, sha256_hex(b.artifact_markdown));
    EXPECT_EQ(b.sources.size(), 3u);
    EXPECT_EQ(b.sources[0].relevance_score, 0.5);
    ASSERT_EQ(b.claims.size(), 4u);
    EXPECT_EQ(b.claims[0].status, "unverified");
    EXPECT_EQ(b.claims[3].claim_text, "z");
    EXPECT_EQ(b.engines_used, (std::vector<std::string>{"engine-a:scripted", "engine-b:scripted"}));
    EXPECT_NEAR(b.cost_usd, t7, 1e-12);
    EXPECT_EQ(b.stale_after - b.created_at, 7776000);
    EXPECT_EQ(b.tier, ResearchTier::Swift);
    EXPECT_EQ(triager->last_limit, 6u);
    EXPECT_EQ(source->last_limit, 20u);
    // The engines share what triage left: (1.0 - 0.1) / 2 = 0.45 each. Synthesis is then offered
    // 1.0 - 0.6 = 0.4.
    EXPECT_NEAR(engine_a->last_budget, (1.0 - t4) / 2, 1e-12);
    EXPECT_NEAR(synth->last_budget, 1.0 - t5, 1e-12);
    EXPECT_EQ(job.status, "done");
    EXPECT_EQ(job.bundle_id, "bundle-job-1");
    EXPECT_TRUE(job.finished_at);
    ASSERT_EQ(store->saved.size(), 1u);
    ASSERT_FALSE(store->rows.empty());
    EXPECT_EQ(store->rows.back().status, "done");
    EXPECT_EQ(store->rows.back().layer, 12);
    // Layer 9 keeps the review status.
    bool saw_nine = false;
    // The flag is needed because the loop alone would pass if no row for layer 9 existed.
    for (const auto& row : store->rows) {
        if (row.layer == 9) {
            saw_nine = true;
            EXPECT_EQ(row.status, "review");
        }
    }
    EXPECT_TRUE(saw_nine);
}

TEST_F(Pipeline, BudgetGatesAndChargesStopTheRun) {
    struct Case {
        double budget;
        double triage_cost;
        // Applies to each of the two engines, so it counts twice.
        double engine_cost;
        std::string error;  // empty: the run succeeds
    };
    // With triage at 0.5, two engines at 0.25000025 bring the total to 1.0000005, which the charge
    // still accepts; at 0.250005 it is 1.00001, which it refuses, though both amounts print as
    // $1.0000 with four decimals. A triage of exactly 1.0 is accepted as a charge and the run
    // stops at the next gate. Negative zero is a valid cost, -0.1 and NaN are not.
    const Case cases[] = {
        {0.0, 0, 0, "Defina um orçamento positivo para a pesquisa"},
        {-1.0, 0, 0, "Defina um orçamento positivo para a pesquisa"},
        {INFINITY, 0, 0, "Defina um orçamento positivo para a pesquisa"},
        {NAN, 0, 0, "Defina um orçamento positivo para a pesquisa"},
        {1.0, 1.0, 0, "Orçamento do Scriptorium esgotado"},
        // Charged within the tolerance; the gate of layer 7 then finds nothing left.
        {1.0, 0.5, 0.25000025, "Orçamento do Scriptorium esgotado"},
        {1.0, 0.5, 0.250005, "Orçamento excedido na etapa pesquisa paralela: $1.0000 de $1.0000"},
        {1.0, NAN, 0, "Provider retornou custo inválido na etapa triagem"},
        {1.0, -0.1, 0, "Provider retornou custo inválido na etapa triagem"},
        {1.0, -0.0, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        SetUp();
        store->rows.clear();
        store->saved.clear();
        source->calls = 0;
        job.cost_so_far_usd = 0;
        job.question.budget_usd = c.budget;
        triager->cost = c.triage_cost;
        engine_a->cost = c.engine_cost;
        engine_b->cost = c.engine_cost;
        synth->cost = 0;
        auto r = run();
        if (c.error.empty()) {
            EXPECT_TRUE(r) << r.error().text();
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.error);
        // isfinite is needed beside the comparison, because NaN <= 0 is false and infinity is
        // positive. Such budgets must be refused before a source is asked.
        if (!std::isfinite(c.budget) || c.budget <= 0) {
            EXPECT_EQ(source->calls, 0);
        }
        EXPECT_TRUE(store->saved.empty());
    }
}

TEST_F(Pipeline, ATriageThatSelectsNothingIsChargedBeforeTheRunStops) {
    const std::string nothing = "Triagem não retornou nenhum ID de fonte reconhecido";
    triager->selects_nothing = nothing;
    triager->cost = 0.3;
    auto r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), nothing);
    // The spent 0.3 is on the job and in the last row even though the run ended with an error.
    EXPECT_NEAR(job.cost_so_far_usd, 0.3, 1e-12);
    ASSERT_FALSE(store->rows.empty());
    EXPECT_NEAR(store->rows.back().cost, 0.3, 1e-12);
    EXPECT_FALSE(engine_a->entered.load());
    // Over the budget, the charge's own refusal wins; the cost stays charged.
    SetUp();
    store->rows.clear();
    // Without this, the 0.3 of the first run could be added and the message would not read
    // $2.0000.
    job.cost_so_far_usd = 0;
    triager->selects_nothing = nothing;
    triager->cost = 2.0;
    r = run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Orçamento excedido na etapa triagem: $2.0000 de $1.0000");
    EXPECT_NEAR(job.cost_so_far_usd, 2.0, 1e-12);
}

TEST_F(Pipeline, ChargeOfZeroAndFailingRowWrites) {
    ResearchRuntime rt = runtime();
    job.question.budget_usd = 1.0;
    ASSERT_TRUE(charge_stage_cost(job, rt, "triagem", -0.0));
    EXPECT_EQ(store->rows.size(), 1u);
    EXPECT_EQ(job.cost_so_far_usd, 0.0);
    store->fail_rows = true;
    job.cost_so_far_usd = 0.4;
    // The failed row write is not returned and does not hold back the event. One event in the
    // recorder also means that the charge above sent none.
    report_stage_progress(job, rt, 4, LayerState::Complete, "ok", 1.0f);
    ASSERT_EQ(rec.events.size(), 1u);
    EXPECT_EQ(rec.events[0].cost_usd, 0.4);
    auto charged = charge_stage_cost(job, rt, "síntese", 0.1);
    ASSERT_FALSE(charged);
    EXPECT_EQ(charged.error().text(), "disco cheio");
    // The amount is added before the row is written: 0.4 + 0.1 = 0.5 stays on the job although the
    // call returns the store's error.
    EXPECT_NEAR(job.cost_so_far_usd, 0.5, 1e-12);
}

TEST_F(Pipeline, EnginesRunAtOnceAndAFailedOneBecomesAPlaceholder) {
    auto latch = std::make_shared<EntryLatch>();
    // Both engines get the same latch, and neither may time out on it; that is how the test sees
    // that they were running together, not one after the other.
    engine_a->latch = latch;
    engine_b->latch = latch;
    engine_a->error = "request timed out after 30 s";
    auto r = run();
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_FALSE(engine_a->latch_timed_out);
    EXPECT_FALSE(engine_b->latch_timed_out);
    // A failed engine is listed by its bare label, while the one that succeeded appears as
    // label:scripted.
    EXPECT_EQ(r->engines_used, (std::vector<std::string>{"engine-a", "engine-b:scripted"}));
    auto five = rec.layer(5);
    ASSERT_GE(five.size(), 4u);
    EXPECT_EQ(five[3].state, LayerState::Failed);
    EXPECT_EQ(five[3].message, "[fan_out] falhou: request timed out after 30 s");
    EXPECT_EQ(five.back().message, "1/2 engines concluíram");
    // Engine a's claims are gone with it.
    EXPECT_EQ(r->claims[0].claim_text, "b1");

    SetUp();
    engine_a->error = "x";
    engine_b->error = "y";
    auto all = run();
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error().text(), "Todas as engines de pesquisa falharam");
}

TEST_F(Pipeline, FailedEngineCarriesTheOperatorText) {
    engine_a->error = "request timed out";
    ResearchRuntime rt = runtime();
    rt.engines = {engine_a};
    FanOutResult f = run_engine_fan_out(job.question, {}, 0.5, rt);
    ASSERT_EQ(f.outputs.size(), 1u);
    // The failed engine still has its entry in outputs, so the length of that list is not the
    // number that succeeded.
    EXPECT_EQ(f.succeeded, 0u);
    EXPECT_EQ(f.outputs[0].engine_id, "engine-a");
    ASSERT_TRUE(f.outputs[0].error);
    // The output carries a text other than the engine's raw error, unlike the progress event,
    // which quotes the raw one.
    EXPECT_NE(*f.outputs[0].error, "request timed out");
    EXPECT_EQ(f.outputs[0].cost_usd, 0.0);
    EXPECT_FLOAT_EQ(rec.events.front().pct, 0.0f);
    EXPECT_FLOAT_EQ(rec.events.back().pct, 1.0f);
}

TEST_F(Pipeline, CancelStopsAnEngineInFlightAndWritesNothingMore) {
    engine_b->block_until_cancelled = true;
    std::thread canceller([&] {
        // Waits up to 5 s (500 x 10 ms) until engine_b is inside its call, so the cancel hits a
        // running engine and not an earlier layer. The limit keeps the thread from hanging if the
        // run never gets there.
        for (int i = 0; i < 500 && !engine_b->entered; ++i) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(20ms);
        cancel.trigger();
    });
    auto r = run();
    // Joined before the fatal checks: returning while the thread is joinable would end the
    // process.
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kCancelledText);
    EXPECT_TRUE(store->saved.empty());
    // The last row written is the one before the fan-out began.
    ASSERT_FALSE(store->rows.empty());
    EXPECT_EQ(store->rows.back().layer, 4);
    for (const auto& e : rec.events) EXPECT_LE(e.layer, 5);
}

TEST_F(Pipeline, PriorArtEndsTheRunWithTheStoredBundle) {
    ResearchBundle stored;
    stored.id = "bundle-job-0";
    stored.job_id = "job-0";
    // Above the job's budget of 1.0, so the run would be refused if it charged the stored bundle's
    // cost.
    stored.cost_usd = 3.0;
    store->prior = stored;
    auto r = run();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->job_id, "job-0");
    EXPECT_EQ(job.bundle_id, "bundle-job-0");
    EXPECT_EQ(job.status, "done");
    EXPECT_EQ(source->calls, 0);
    EXPECT_EQ(rec.layer(2).back().message, "[prior_art] Prior-art cache hit");
    EXPECT_TRUE(store->saved.empty());
}

TEST_F(Pipeline, SourcesAreDedupedAndAFailedAdapterIsTolerated) {
    auto broken = std::make_shared<ScriptedSource>();
    broken->adapter_name = "broken";
    broken->error = "503";
    auto second = std::make_shared<ScriptedSource>();
    second->adapter_name = "other";
    second->found = {make_source("s1"), make_source(""), make_source("s9")};
    ResearchRuntime rt = runtime();
    // The broken adapter comes first, so its failure is event 2, after the layer's opening event
    // and its own start. s1 is found by both of the others and must count once.
    rt.sources = {broken, source, second};
    auto r = run_research_pipeline(job, rt);
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(r->sources.size(), 4u);
    auto three = rec.layer(3);
    EXPECT_EQ(three[2].message, "[sourcing] falhou: 503");
    EXPECT_EQ(three[2].state, LayerState::Failed);
    EXPECT_EQ(three.back().message, "[sourcing] 4 sources acquired");

    SetUp();
    rt.sources = {broken};
    auto none = run_research_pipeline(job, rt);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "Nenhuma fonte acadêmica válida foi encontrada");
}

TEST(Claims, BulletLinesBecomeCandidateClaims) {
    // A claim starts at the line's first character with "- " or "* ": the indented b and the
    // unspaced d are left out. f has the same form as e but follows three accepted claims and is
    // left out too. Carriage returns do not end up in the text. "- * x" loses both markers, while
    // "* - y" keeps its second one.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"- a\n  - b\n* c\n-d\n- e\n- f", {"a", "c", "e"}},
        {"- a\r\n  - b\r\n* c\r\n-d\r\n- e\r\n- f\r\n", {"a", "c", "e"}},
        {"- ", {""}},
        {"- * x\n* - y", {"x", "- y"}},
        {"no bullets\nat all", {}},
    };
    for (const auto& [text, want] : cases) {
        std::vector<std::string> got;
        for (const auto& c : extract_bullet_claims(text)) {
            EXPECT_EQ(c.status, "unverified");
            EXPECT_EQ(c.confidence, 0.25);
            got.push_back(c.claim_text);
        }
        EXPECT_EQ(got, want) << text;
    }
    std::vector<Claim> claims = {Claim{"a", "unverified", 0.25, {}, {}}};
    // Claims are matched by their text and the first one stays: the existing a keeps its status
    // against the verified one, and of the two b claims in the same batch the first, with status
    // v, is kept.
    merge_claims(claims, {Claim{"a", "verified", 0.9, {"s"}, {}}, Claim{"b", "v", 1, {}, {}},
                          Claim{"b", "w", 0, {}, {}}});
    ASSERT_EQ(claims.size(), 2u);
    EXPECT_EQ(claims[0].status, "unverified");
    EXPECT_EQ(claims[1].status, "v");
}

}  // namespace
}  // namespace tarnvik::scriptorium
