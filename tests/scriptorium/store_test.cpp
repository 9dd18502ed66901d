// The research store and the job's ledger hand-off on real database files that went
// through the real start-up (schema, ledger recovery).
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/time.hpp"
#include "db/agentic/types.hpp"
#include "db/db_fixture.hpp"
#include "db/raw_connection.hpp"
#include "scriptorium/json.hpp"
#include "scriptorium/ledger.hpp"
#include "scriptorium/store.hpp"

namespace tarnvik::scriptorium {
namespace {
using db::testing::column_names;
using db::testing::must;
using db::testing::must_ok;
using db::testing::query_int;
using db::testing::query_rows;
using db::testing::query_text;
namespace ag = db::agentic;

// The research store's errors are general Errors.
template <class T>
T must(Result<T, Error> r, const char* what) {
    // Overloads the fixture's helper of the same name for results that carry a general Error.
    // Throwing ends the test at the failed step, and the text says which step it was.
    if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().text());
    return std::move(r).value();
}
void must_ok(const Result<void, Error>& r, const char* what) {
    if (!r) throw std::runtime_error(std::string(what) + ": " + r.error().text());
}

// tier and artifact_type keep their defaults, and status is always "queued"; tests change what
// they need afterwards.
ResearchJob make_job(std::string id, std::string refined, int64_t started_at) {
    ResearchJob j;
    j.id = std::move(id);
    // Copied before the next line moves refined away; in the other order raw_prompt would be taken
    // from a moved-from string.
    j.question.raw_prompt = refined;
    j.question.refined = std::move(refined);
    j.question.scope = "survey";
    j.question.domain_filters = {"cs.AI"};
    j.question.budget_usd = 5.0;
    j.question.commissioned_by = "operator";
    j.status = "queued";
    j.started_at = started_at;
    return j;
}

// The small numbers are chosen for the ledger tests: a cost of 0.000004 dollars is exactly 4
// microdollars, two engines give a parallelism of 2, and the claim is unverified so that it shows
// up as unverified evidence. A stale_after of 0 means that the bundle never expires.
ResearchBundle make_bundle(const ResearchJob& j, int64_t stale_after) {
    ResearchBundle b;
    b.id = "bundle-" + j.id;
    b.job_id = j.id;
    b.question = j.question;
    b.artifact_markdown = "# md";
    b.content_hash = sha256_hex(b.artifact_markdown);
    b.engines_used = {"engine-a", "engine-b"};
    b.cost_usd = 0.000004;
    b.duration_ms = 1200;
    b.commissioned_by = "operator";
    b.created_at = 1700000000;
    b.stale_after = stale_after;
    Source s;
    s.id = "2401.1";
    s.title = "T";
    b.sources = {s};
    b.claims = {Claim{"c", "unverified", 0.25, {}, {}}};
    return b;
}

class Store : public db::testing::DbTest {
  protected:
    // The pool comes first because the connection and the store are both made from it. The schema
    // step runs before any test body, since the store's tables must exist for the first save.
    void SetUp() override {
        pool_.emplace(make_pool());
        conn_.emplace(opened(*pool_));
        store_.emplace(*pool_);
        must_ok(ensure_scriptorium_schema(*pool_), "schema");
    }
    // Direct SQL access beside the store, used to look at what was really written and to damage
    // rows in ways the store itself would not.
    db::sqlite::Connection& c() { return raw_connection(*conn_); }
    // The order of these members matters: they are destroyed in reverse, so the store and the
    // connection go before the pool they came from.
    std::optional<db::DbPool> pool_;
    std::optional<db::DbConn> conn_;
    std::optional<LocalResearchStore> store_;
};

TEST(WordSets, CaseAndPunctuationAndShortWordsDoNotCount) {
    EXPECT_EQ(word_set("Ternary LLMs, 7B!"), word_set("ternary llms 7b"));
    // "7B" is dropped for having only two bytes, which is why the prompts with and without it
    // count as equal.
    EXPECT_EQ(word_set("Ternary LLMs, 7B!"), (std::set<std::string>{"ternary", "llms"}));
    EXPECT_TRUE(word_set("AI ML").empty());
    // Length is measured in bytes: "ão" has two letters but three bytes in UTF-8 and is kept,
    // whereas "AI" is dropped. Lower-casing also covers accented letters, as ÃO becomes ão.
    EXPECT_EQ(word_set("Ação ÃO são"), (std::set<std::string>{"ação", "ão", "são"}));
    EXPECT_EQ(word_similarity(word_set("ternary llms"), word_set("Ternary LLMs, 7B!")), 1.0);
    // Two empty sets score 0 and not 1; otherwise two unrelated prompts made up of short words
    // would pass for the same question.
    EXPECT_EQ(word_similarity(word_set("AI ML"), word_set("AI ML")), 0.0);
    // Shared words divided by all distinct words: alpha and beta are shared, and alpha, beta,
    // gamma and delta make four, so 2 / 4 = 0.5.
    EXPECT_DOUBLE_EQ(word_similarity(word_set("alpha beta gamma"), word_set("alpha beta delta")),
                     0.5);
}

TEST_F(Store, JobsAndBundlesRoundTrip) {
    ResearchJob j = make_job("job-1", "ternary llms", 100);
    j.question.parent_session_id = "s-1";
    must_ok(store_->save_job(j), "save");
    // Saving an existing id updates the row. The progress fields, bundle id, finish time and
    // parent task take the new values, but the refined question stays as first stored, so a later
    // save cannot rewrite what was asked.
    ResearchJob again = j;
    again.question.refined = "changed";
    again.status = "fan_out";
    again.current_layer = 5;
    again.cost_so_far_usd = 0.5;
    again.bundle_id = "bundle-job-1";
    again.error_msg = "e";
    again.finished_at = 200;
    again.question.parent_task_id = "task-9";
    must_ok(store_->save_job(again), "save again");
    auto jobs = must(store_->list_jobs(), "list");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].question.refined, "ternary llms");
    EXPECT_EQ(jobs[0].status, "fan_out");
    EXPECT_EQ(jobs[0].current_layer, 5);
    EXPECT_EQ(jobs[0].bundle_id, "bundle-job-1");
    EXPECT_EQ(jobs[0].finished_at, 200);
    EXPECT_EQ(jobs[0].question.parent_task_id, "task-9");
    EXPECT_EQ(jobs[0].question.domain_filters, std::vector<std::string>{"cs.AI"});

    // An unknown job is no error here: the update touches no row and still succeeds. The query
    // below returns a single row, so nothing was inserted either.
    must_ok(store_->update_job_progress("job-none", "x", 3, 1.0), "no row");
    must_ok(store_->update_job_progress("job-1", "triaging", 4, 0.75), "progress");
    EXPECT_EQ(
        query_rows(c(), "SELECT status, current_layer, cost_so_far_usd FROM scriptorium_jobs"),
        std::vector<std::string>{"triaging|4|0.75"});

    const ResearchBundle b = make_bundle(j, 0);
    must_ok(store_->save_bundle(b), "bundle");
    // The column holds the serializer's exact bytes. The ledger hashes this text as evidence, so
    // any reformatting on the way in would make the hashes disagree.
    EXPECT_EQ(query_text(c(), "SELECT bundle_json FROM scriptorium_bundles"),
              research_bundle_json(b));
    auto loaded = must(store_->load_bundle("job-1"), "load");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, b);

    // A job answered from prior art points at that bundle; its own bundle wins.
    ResearchJob k = make_job("job-2", "other words here", 150);
    // job-2 has no bundle row of its own yet, so loading goes through this id to the bundle of
    // job-1. Once bundle-job-2 is saved it is preferred, although the job row still points at the
    // other one.
    k.bundle_id = "bundle-job-1";
    must_ok(store_->save_job(k), "save k");
    EXPECT_EQ(must(store_->load_bundle("job-2"), "via id")->id, "bundle-job-1");
    must_ok(store_->save_bundle(make_bundle(k, 0)), "own");
    EXPECT_EQ(must(store_->load_bundle("job-2"), "own")->id, "bundle-job-2");

    // No row exists for job-x, so the foreign key refuses its bundle. A job therefore has to be
    // saved before its bundle.
    ResearchBundle orphan = make_bundle(make_job("job-x", "x", 1), 0);
    auto fk = store_->save_bundle(orphan);
    ASSERT_FALSE(fk);
    EXPECT_NE(fk.error().text().find("FOREIGN KEY"), std::string::npos) << fk.error().text();
}

TEST_F(Store, UnreadableRowsAreSkippedAndNullableColumnsRead) {
    must_ok(store_->save_job(make_job("job-1", "ternary llms", 100)), "save");
    // Rows with NULL in these columns remain readable; the missing texts come back as empty
    // strings.
    c().execute("UPDATE scriptorium_jobs SET commissioned_by = NULL, scope = NULL").value();
    // SQLite keeps 'lots' as text in the REAL budget column because it cannot be converted, which
    // leaves a row that cannot be read as a job. Listing leaves that row out and still returns the
    // others.
    c().execute(
           "INSERT INTO scriptorium_jobs (id, raw_prompt, refined, artifact_type, budget_usd, "
           "tier, "
           "status, started_at) VALUES ('job-bad', 'p', 'r', 'Brief', 'lots', 'core', 'queued', "
           "200)")
        .value();
    auto jobs = must(store_->list_jobs(), "list");
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].id, "job-1");
    EXPECT_EQ(jobs[0].question.commissioned_by, "");
    EXPECT_EQ(jobs[0].question.scope, "");
    must_ok(store_->save_bundle(make_bundle(jobs[0], 0)), "bundle");
    // The damaged row is still in the table and must not stop this search either. The prompt
    // differs from the stored one only in case and punctuation, so the similarity is 1 and passes
    // 0.85.
    auto prior =
        must(store_->find_prior_art(make_job("job-3", "Ternary LLMs!", 0).question, 0.85), "prior");
    ASSERT_TRUE(prior);
    EXPECT_EQ(prior->job_id, "job-1");
}

// Both jobs have the same question, so only freshness separates them. An expired match must be
// passed over and the search continued, not ended.
TEST_F(Store, PriorArtTakesTheFirstFreshMatch) {
    const int64_t now = unix_now();
    ResearchJob stale = make_job("job-stale", "ternary llms", 300);
    ResearchJob old = make_job("job-old", "ternary llms", 100);
    must_ok(store_->save_job(stale), "a");
    must_ok(store_->save_job(old), "b");
    // A stale_after equal to the present moment already counts as expired, so the result does not
    // depend on the clock ticking between this save and the search.
    must_ok(store_->save_bundle(make_bundle(stale, now)), "stale bundle");
    must_ok(store_->save_bundle(make_bundle(old, 0)), "never stale");
    auto hit =
        must(store_->find_prior_art(make_job("q", "Ternary LLMs, 7B!", 0).question, 0.85), "prior");
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->job_id, "job-old");
    // Even a threshold as low as 0.1 finds nothing, because a prompt of short words has an empty
    // word set and scores 0 against everything.
    EXPECT_FALSE(must(store_->find_prior_art(make_job("q", "AI ML", 0).question, 0.1), "none"));
}

TEST_F(Store, CorruptJsonLoadsFromTheLegacyColumns) {
    ResearchJob j = make_job("job-1", "ternary llms", 100);
    must_ok(store_->save_job(j), "save");
    ResearchBundle b = make_bundle(j, 0);
    // Only the bundle's tier is raised; its question keeps the default. The loaded question comes
    // back as High, so the fallback fills question.tier from the bundle's column.
    b.tier = ResearchTier::High;
    must_ok(store_->save_bundle(b), "bundle");
    // '{broken' cannot be parsed, so the bundle has to be rebuilt from the separate columns.
    // Sources and claims are stored only in the JSON and come back empty.
    c().execute("UPDATE scriptorium_bundles SET bundle_json = '{broken'").value();
    auto loaded = must(store_->load_bundle("job-1"), "load");
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(loaded->sources.empty());
    EXPECT_TRUE(loaded->claims.empty());
    EXPECT_EQ(loaded->tier, ResearchTier::High);
    EXPECT_EQ(loaded->question.tier, ResearchTier::High);
    // The stored 0 is lost with the JSON, so expiry is worked out again as 90 days after creation:
    // 1700000000 + 7776000 = 1707776000.
    EXPECT_EQ(loaded->stale_after, b.created_at + 7776000);
    EXPECT_EQ(loaded->engines_used, b.engines_used);
}

// Three jobs separate the conditions: one unfinished with an open ledger task, one finished whose
// task is open as well, and one with no task at all. Only the first may be marked as interrupted;
// the second already has a final status and the third gives the ledger nothing to close.
TEST_F(Store, RestartMarksOnlyJobsWhoseTaskTheRecoveryClosed) {
    ResearchJob running = make_job("job-running", "a b c", 100);
    ResearchJob done = make_job("job-done", "d e f", 100);
    ResearchJob unknown = make_job("job-unknown", "g h i", 100);
    for (auto* j : {&running, &done}) {
        auto opened_task = open_research_task(*pool_, j->id, j->question, {"openai:m"});
        ASSERT_TRUE(opened_task) << opened_task.error();
    }
    running.status = "fan_out";
    done.status = "done";
    must_ok(store_->save_job(running), "1");
    must_ok(store_->save_job(done), "2");
    must_ok(store_->save_job(unknown), "3");
    // The next start: the ledger's recovery, then the store's schema step, twice.
    {
        // The order matters: recovery closes the abandoned tasks first, and the schema step then
        // reads that outcome to mark the jobs. The inner scope hands the connection back to the
        // pool before the schema step asks for one.
        auto c2 = must(db::pool_checkout(*pool_), "checkout");
        must_ok(db::open_database(c2), "restart");
    }
    must_ok(ensure_scriptorium_schema(*pool_), "schema");
    const auto after = query_rows(
        c(),
        "SELECT id, status, error_msg, finished_at IS NOT NULL FROM scriptorium_jobs ORDER BY id");
    EXPECT_EQ(after, (std::vector<std::string>{
                         "job-done|done|NULL|0",
                         "job-running|interrupted|Processo reiniciado antes da conclusão|1",
                         "job-unknown|queued|NULL|0"}));
    // A second pass must change nothing, neither status nor message, since this step runs at each
    // start.
    must_ok(ensure_scriptorium_schema(*pool_), "again");
    EXPECT_EQ(query_rows(c(),
                         "SELECT id, status, error_msg, finished_at IS NOT NULL FROM "
                         "scriptorium_jobs ORDER BY id"),
              after);
}

TEST(StoreSchema, OlderDatabaseGainsTheColumnsAndLoadsLegacyBundles) {
    tarnvik::testing::TempDir tmp;
    const auto path = tmp / "tarnvik.sqlite";
    {
        // The scope closes this connection before the pool opens the same file.
        auto raw = db::testing::raw_connection(path);
        // The tables have the older shape, without parent_task_id on jobs and bundle_json on
        // bundles. The rows add values that need care: mixed-case enum names, NULL texts, an
        // engine list that is not JSON and a negative duration.
        must_ok(raw.exec_batch(R"sql(
CREATE TABLE scriptorium_jobs (id TEXT PRIMARY KEY, raw_prompt TEXT NOT NULL, refined TEXT NOT NULL,
  scope TEXT, artifact_type TEXT NOT NULL, domain_filters TEXT, budget_usd REAL NOT NULL,
  tier TEXT NOT NULL, commissioned_by TEXT, status TEXT NOT NULL,
  current_layer INTEGER NOT NULL DEFAULT 0, cost_so_far_usd REAL NOT NULL DEFAULT 0,
  bundle_id TEXT, error_msg TEXT, started_at INTEGER NOT NULL, finished_at INTEGER);
CREATE TABLE scriptorium_bundles (id TEXT PRIMARY KEY, job_id TEXT NOT NULL REFERENCES scriptorium_jobs(id),
  artifact_markdown TEXT NOT NULL, artifact_type TEXT NOT NULL, content_hash TEXT NOT NULL,
  engines_used TEXT, cost_total_usd REAL NOT NULL, duration_ms INTEGER NOT NULL, tier TEXT NOT NULL,
  commissioned_by TEXT, dpo_candidate INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL);
INSERT INTO scriptorium_jobs (id, raw_prompt, refined, scope, artifact_type, domain_filters, budget_usd,
  tier, commissioned_by, status, started_at) VALUES ('job-old', 'p', 'old question', NULL, 'thesis',
  '["cs.AI"]', 2.5, 'CORE', NULL, 'done', 10);
INSERT INTO scriptorium_bundles (id, job_id, artifact_markdown, artifact_type, content_hash, engines_used,
  cost_total_usd, duration_ms, tier, commissioned_by, dpo_candidate, created_at) VALUES ('bundle-job-old',
  'job-old', '# old', 'THESIS', 'h', 'not json', 0.5, -3, 'rg', NULL, 1, 1000);
)sql"),
                "old tables");
    }
    auto pool = must(db::DbPool::builder(path).build(), "pool");
    {
        auto conn = must(db::pool_checkout(pool), "checkout");
        must_ok(db::open_database(conn), "open");
    }
    must_ok(ensure_scriptorium_schema(pool), "first");
    // SQLite refuses to add a column that already exists, so the second call succeeds only if the
    // step looks at the table before altering it.
    must_ok(ensure_scriptorium_schema(pool), "second");
    auto conn = must(db::pool_checkout(pool), "checkout");
    const auto jobs_cols = column_names(raw_connection(conn), "scriptorium_jobs");
    const auto bundle_cols = column_names(raw_connection(conn), "scriptorium_bundles");
    // Columns added to an existing table go to the end, so the last name shows that the upgrade
    // took place.
    EXPECT_EQ(jobs_cols.back(), "parent_task_id");
    EXPECT_EQ(bundle_cols.back(), "bundle_json");
    LocalResearchStore store(pool);
    auto b = must(store.load_bundle("job-old"), "legacy");
    ASSERT_TRUE(b);
    // The stored words pass through the lenient parsers: 'THESIS' becomes Thesis and 'rg' becomes
    // High. The question's tier also follows the bundle's 'rg' and not the 'CORE' in the job row.
    EXPECT_EQ(b->artifact_type, ArtifactType::Thesis);
    EXPECT_EQ(b->tier, ResearchTier::High);
    EXPECT_EQ(b->question.tier, ResearchTier::High);
    // Unusable values fall back instead of failing the load: -3 becomes 0, since the field is
    // unsigned and must not wrap to a huge number, and the broken engine list becomes empty.
    EXPECT_EQ(b->duration_ms, 0u);
    EXPECT_TRUE(b->engines_used.empty());
    EXPECT_TRUE(b->dpo_candidate);
    EXPECT_EQ(b->stale_after, 1000 + 7776000);
    // A legacy bundle holds no question, so these fields are taken from the job row it belongs to.
    EXPECT_EQ(b->question.refined, "old question");
    EXPECT_EQ(b->question.budget_usd, 2.5);
    EXPECT_EQ(b->question.domain_filters, std::vector<std::string>{"cs.AI"});
    EXPECT_EQ(b->commissioned_by, "");
}

// ---- ledger hand-off ---------------------------------------------------------------------

class Ledger : public Store {
  protected:
    nlohmann::json outcome_of(const std::string& id) {
        auto text = query_text(
            c(), "SELECT outcome_json FROM agentic_outcomes WHERE task_id = '" + id + "'");
        // A task without an outcome row gives a JSON null, so a comparison on its fields fails
        // instead of the parser being handed nothing.
        return text ? nlohmann::json::parse(*text) : nlohmann::json();
    }
    std::string task_status(const std::string& id) {
        // "none" stands for a task the ledger does not know, and so differs from any status it
        // stores.
        return query_text(c(), "SELECT status FROM agentic_task_state WHERE task_id = '" + id + "'")
            .value_or("none");
    }
};

TEST_F(Ledger, CompletedJobCitesTheStoredBundle) {
    ResearchJob j = make_job("job-1", "ternary llms", unix_now());
    ASSERT_TRUE(open_research_task(*pool_, j.id, j.question, {"openai:m"}));
    EXPECT_EQ(task_status(j.id), "running");
    must_ok(store_->save_job(j), "job");
    ResearchBundle b = make_bundle(j, 0);
    // The bundle is stored before the task is completed, so the outcome cites a row that already
    // exists.
    must_ok(store_->save_bundle(b), "bundle");
    j.current_layer = 12;
    auto done = complete_research_task(*pool_, j, b);
    ASSERT_TRUE(done) << done.error();
    const auto o = outcome_of(j.id);
    const std::string stored = *query_text(c(), "SELECT bundle_json FROM scriptorium_bundles");
    EXPECT_EQ(o["status"], "succeeded");
    EXPECT_EQ(o["stop_reason"], "bundle_persisted");
    EXPECT_EQ(o["evidence"][0]["evidence_id"], "bundle-job-1-provenance");
    // The evidence hash is taken over the stored text itself, so anyone reading the row can
    // recompute it and compare.
    EXPECT_EQ(o["evidence"][0]["content_hash"], ag::sha256_hex_of_string(stored));
    EXPECT_EQ(o["evidence"][1]["verified"], true);
    EXPECT_EQ(o["evidence"][2]["verified"], false);  // an unverified claim
    EXPECT_EQ(o["artifacts"][0]["locator"], "sqlite:scriptorium_bundles/bundle-job-1");
    // Usage is derived from the bundle and the job: two engines give 4 model calls and a
    // parallelism of 2, 0.000004 dollars give 4 microdollars, and the steps are the job's
    // current_layer of 12.
    EXPECT_EQ(o["usage"]["model_calls"], 4);
    EXPECT_EQ(o["usage"]["cost_microusd"], 4);
    EXPECT_EQ(o["usage"]["peak_parallelism"], 2);
    EXPECT_EQ(o["usage"]["steps"], 12);
    EXPECT_EQ(o["duration_ms"], 1200);
}

TEST_F(Ledger, PriorArtCompletionBooksOnlyThisJobsUsage) {
    ResearchJob first = make_job("job-1", "ternary llms", unix_now());
    ResearchBundle b = make_bundle(first, 0);
    b.cost_usd = 4.9;
    b.duration_ms = 5000000;  // beyond this job's one hour
    ResearchJob again = make_job("job-2", "ternary llms", unix_now());
    again.question.budget_usd = 1.0;
    again.current_layer = 2;
    ASSERT_TRUE(open_research_task(*pool_, again.id, again.question, {"openai:m"}));
    auto done = complete_research_task(*pool_, again, b);
    ASSERT_TRUE(done) << done.error();
    const auto o = outcome_of(again.id);
    EXPECT_EQ(o["usage"]["model_calls"], 0);
    EXPECT_EQ(o["usage"]["cost_microusd"], 0);
    // The duration comes from the job's own start, which was a moment ago, and not from the
    // bundle.
    EXPECT_LT(o["duration_ms"].get<uint64_t>(), 60000u);
    EXPECT_EQ(o["artifacts"][0]["artifact_id"], "bundle-job-1");
    // The bundle was never saved in this test, so the hash here comes from serializing the bundle
    // that was passed in.
    EXPECT_EQ(o["evidence"][0]["content_hash"], ag::sha256_hex_owned(research_bundle_json(b)));
}

TEST_F(Ledger, RefusedLabelClosesTheTaskAndLaterLabelsAreNotTried) {
    ResearchJob j = make_job("job-1", "ternary llms", unix_now());
    std::vector<std::string> asked;
    auto real = ledger_capability_request();
    // Wraps the real request so that the first label goes through the ledger as usual and the
    // second is denied before reaching it. The list records the order of the questions, and c:m
    // must be missing from it.
    CapabilityRequest request = [&](db::DbConn& conn, std::string_view id,
                                    const ag::ActionIntent& intent) {
        asked.push_back(*intent.model);
        if (*intent.model == "b:m") {
            return ag::AgenticResult<ag::PolicyDecision>(ag::PolicyDecision::deny("modelo vetado"));
        }
        return real(conn, id, intent);
    };
    auto r = open_research_task(*pool_, j.id, j.question, {"a:m", "b:m", "c:m"}, request);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "modelo vetado");
    EXPECT_EQ(asked, (std::vector<std::string>{"a:m", "b:m"}));
    // A refusal does not leave the task open: it ends as failed, with the refusal's text as its
    // error, and the caller gets the same text.
    EXPECT_EQ(task_status(j.id), "failed");
    const auto o = outcome_of(j.id);
    EXPECT_EQ(o["stop_reason"], "policy_blocked");
    EXPECT_EQ(o["error"], "modelo vetado");
    // The count is 1 because only a:m reached the real request; the wrapper answered for b:m
    // without writing an event.
    EXPECT_EQ(query_int(c(),
                        "SELECT COUNT(*) FROM agentic_orchestration_events WHERE task_id = "
                        "'job-1' AND event_type = 'capability_requested'"),
              1);

    // The planner refuses a research contract without an allowed model.
    auto empty = open_research_task(*pool_, "job-2", j.question, {});
    ASSERT_FALSE(empty);
    EXPECT_NE(empty.error().find("allowlist"), std::string::npos) << empty.error();
}

TEST_F(Ledger, CloseCutsTheDetailAndNeverGoesBackInTime) {
    // A start one hour in the future imitates a clock that was set back. The elapsed time would be
    // negative, and the outcome must show 0 instead.
    ResearchJob j = make_job("job-1", "ternary llms", unix_now() + 3600);
    j.cost_so_far_usd = 0.0000025;
    j.current_layer = 4;
    ASSERT_TRUE(open_research_task(*pool_, j.id, j.question, {"openai:m"}));
    std::string detail;
    // 5000 times é makes 10000 bytes, and the cut at 4000 bytes keeps 2000 whole letters.
    for (int i = 0; i < 5000; ++i) detail += "é";
    auto r = close_research_task(*pool_, j, ag::TaskStatus::Failed, "pipeline_failed", detail);
    ASSERT_TRUE(r) << r.error();
    const auto o = outcome_of(j.id);
    // 4000 characters would be 8000 bytes, beyond the ledger's limit: cut at a boundary.
    EXPECT_EQ(o["error"].get<std::string>(), detail.substr(0, 4000));
    EXPECT_EQ(o["duration_ms"], 0);
    // 0.0000025 dollars are 2.5 microdollars, which round up to 3.
    EXPECT_EQ(o["usage"]["cost_microusd"], 3);
    EXPECT_EQ(o["usage"]["steps"], 4);
    ResearchJob k = make_job("job-2", "ternary llms", unix_now());
    ASSERT_TRUE(open_research_task(*pool_, k.id, k.question, {"openai:m"}));
    ASSERT_TRUE(close_research_task(*pool_, k, ag::TaskStatus::Cancelled, "operator_cancelled",
                                    std::string(5000, 'x') + "é"));
    // In plain ASCII the same limit keeps 4000 letters, so the limit counts bytes for both texts.
    EXPECT_EQ(outcome_of(k.id)["error"], std::string(4000, 'x'));
    EXPECT_EQ(task_status(k.id), "cancelled");
    // Closing a task that was never opened is an error, unlike a progress update for an unknown
    // job, which passes silently.
    auto missing = close_research_task(*pool_, make_job("job-none", "x", 0),
                                       ag::TaskStatus::Cancelled, "operator_cancelled", "x");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("tarefa agentic não encontrada"), std::string::npos);
}

TEST(MicroDollars, RoundHalfAwayAndRefuseNonsense) {
    // 2.5 microdollars become 3; rounding halves to the even neighbour would give 2.
    EXPECT_EQ(cost_to_microusd(0.0000025), 3u);
    EXPECT_EQ(cost_to_microusd(0.000004), 4u);
    EXPECT_EQ(cost_to_microusd(NAN), 0u);
    EXPECT_EQ(cost_to_microusd(-1), 0u);
    // Infinity gives 0 while the finite 1e300 saturates at the largest value, so the check for
    // finite input has to come before the range limit.
    EXPECT_EQ(cost_to_microusd(INFINITY), 0u);
    EXPECT_EQ(cost_to_microusd(1e300), UINT64_MAX);
}

}  // namespace
}  // namespace tarnvik::scriptorium
