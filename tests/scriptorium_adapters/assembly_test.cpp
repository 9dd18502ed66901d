// The runtime assembly on a real database file, keys in the tests' Secret Service, every
// provider and arXiv on loopback stand-ins; and one whole job through the pipeline and the
// ledger with the assembled runtime.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/provider_models.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "db/db_fixture.hpp"
#include "db/raw_connection.hpp"
#include "envstore/envstore.hpp"
#include "process_security/credential_store.hpp"
#include "scriptorium/assembly/assembly.hpp"
#include "scriptorium/ledger.hpp"
#include "scriptorium/pipeline.hpp"
#include "support/http_server.hpp"
#include "support/test_keyring.hpp"

namespace tarnvik::scriptorium::assembly {
namespace {

using namespace std::chrono_literals;
using db::testing::DbTest;
using db::testing::query_rows;
using nlohmann::json;
using tarnvik::testing::HttpStandIn;
using tarnvik::testing::RecordedRequest;
using tarnvik::testing::StubResponse;

// Serves as both the raw and the refined prompt, and is compared with the question field of the
// model requests.
constexpr std::string_view kQuestion =
    "Compare post-training ternarization approaches for 7B-class LLMs.";

// The words "Feed text" in each abstract are a marker: the full-job test searches the model
// requests for them to see where feed content ends up. The escaped ampersand shows later that the
// abstract was decoded.
std::string sample_feed() {
    auto entry = [](const std::string& id, const std::string& title) {
        return "<entry><id>http://arxiv.org/abs/" + id + "</id><title>" + title +
               "</title><summary>Feed text " + id +
               " &amp; more</summary><published>2024-01-01T00:00:00Z</published>"
               "<author><name>Ana</name></author></entry>\n";
    };
    return "<feed><title>ArXiv Query</title>\n" + entry("2401.00001v1", "First") +
           "<entry><id>http://arxiv.org/api/errors#incorrect_id_format</id><title>Error</title>"
           "</entry>\n" +
           entry("2401.00002v1", "Second") + entry("2401.00003v1", "Third") + "</feed>";
}

class AssemblyTest : public DbTest {
  protected:
    // The base fixture has to be set up before the pool is made, and the tables must exist before
    // a test assembles a runtime. By default the credential reader finds nothing, so keys on the
    // developer's machine play no part, and the arXiv pause is recorded instead of slept.
    void SetUp() override {
        DbTest::SetUp();
        pool_ = make_pool();
        (void)opened(*pool_);  // the start-up's migration with the ledger's tables
        // arXiv and the model providers share this one server, so its request list shows the order
        // of calls across them.
        options.hosts = settings::ResearchHosts::all_at(server.base_url());
        options.read_credential = [](std::string_view) { return std::optional<std::string>(); };
        auto w = waits;
        options.arxiv_pause = [w](std::chrono::milliseconds d, const Cancel& c) {
            w->push_back(d);
            return c.is_cancelled();
        };
    }
    // Keys stored in the tests' Secret Service under a service of this test's own.
    bool store_key(std::string_view name, std::string_view value) {
        // Returns false when there is no test keyring or the write is refused, and callers assert
        // on that. A call must come before the assembly, because it replaces the credential reader
        // in the options.
        if (!tarnvik::testing::has_test_keyring()) return false;
        std::string ref = "builtin:" + std::string(name);
        if (!process_security::vault_set(ref, value, service_)) return false;
        // Noted only once the write succeeded, so TearDown deletes just what was stored.
        refs_.push_back(ref);
        // Copied into a local so that the reader holds its own string and not a pointer to the
        // fixture.
        std::string service = service_;
        options.read_credential = [service](std::string_view n) {
            return process_security::load_builtin_credential(n, service);
        };
        return true;
    }
    // The delete results are ignored so that one failure does not keep the other keys or the base
    // fixture from being cleaned up.
    void TearDown() override {
        for (const auto& r : refs_) (void)process_security::vault_delete(r, service_);
        DbTest::TearDown();
    }
    std::optional<db::DbPool> pool_;
    HttpStandIn server;
    AssemblyOptions options;
    std::shared_ptr<std::vector<std::chrono::milliseconds>> waits =
        std::make_shared<std::vector<std::chrono::milliseconds>>();

  private:
    // The random part keeps runs that share a keyring from reading or deleting one another's keys.
    const std::string service_ = "org.tarnvik.Desktop.test-" + new_uuid_v4();
    std::vector<std::string> refs_;
};

TEST_F(AssemblyTest, WithoutKeysTheRuntimeIsStillComplete) {
    auto built = assemble_research_runtime(*pool_, options);
    ASSERT_TRUE(built) << built.error();
    const auto& rt = built->runtime;
    ASSERT_EQ(rt.sources.size(), 1u);
    EXPECT_EQ(rt.sources[0]->name(), "arxiv");
    ASSERT_EQ(rt.engines.size(), 2u);
    EXPECT_EQ(rt.engines[0]->label(), "engine-a");
    EXPECT_EQ(rt.engines[1]->label(), "engine-b");
    ASSERT_TRUE(rt.triager);
    ASSERT_TRUE(rt.synthesizer);
    ASSERT_TRUE(rt.store);
    // One object serves both store interfaces.
    EXPECT_EQ(dynamic_cast<const void*>(rt.store.get()),
              dynamic_cast<const void*>(rt.progress_store.get()));
    // The assembly has to supply a callback that can be called even when the caller gave none,
    // here with an empty event.
    ASSERT_TRUE(rt.on_progress);
    (*rt.on_progress)(StageEvent{});
    EXPECT_TRUE(built->provider_labels.empty());
    // The calls fail later, before any request.
    ResearchQuestion q;
    q.budget_usd = 1.0;
    auto e = rt.engines[0]->analyze(q, {}, rt.cancel);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().text(), "No LLM API key available for Scriptorium");
    EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(AssemblyTest, ASchemaFailureIsTheDatabaseError) {
    // A second database that skipped the migration done in SetUp, so the ledger's tables are
    // missing.
    auto bare = db::testing::must(db::DbPool::builder(tmp / "bare.sqlite").build(), "pool");
    auto built = assemble_research_runtime(bare, options);
    ASSERT_FALSE(built);
    // A substring is enough here, as SQLite puts the name of the table after these words.
    EXPECT_NE(built.error().find("no such table"), std::string::npos) << built.error();
}

TEST_F(AssemblyTest, LabelsComeFromTheStoredKeys) {
    // Stored with opencode first, while the labels below come out with moonshot first, so their
    // order does not follow the order of storing.
    ASSERT_TRUE(store_key("OPENCODE_API_KEY", "oc-test-key") && store_key("MOONSHOT_API_KEY", "ms"))
        << tarnvik::testing::kNoTestKeyring;
    auto built = assemble_research_runtime(*pool_, options);
    ASSERT_TRUE(built) << built.error();
    EXPECT_EQ(built->provider_labels,
              (std::vector<std::string>{"moonshot:" + ai::provider_model("moonshot"),
                                        "opencode:" + ai::provider_model("opencode")}));
}

TEST_F(AssemblyTest, AFullJobOnTheAssembledRuntime) {
    ASSERT_TRUE(store_key("OPENCODE_API_KEY", "oc-test-key")) << tarnvik::testing::kNoTestKeyring;
    server.on("GET", "/api/query", StubResponse::text(200, sample_feed(), "application/atom+xml"));
    // One handler plays all the model roles and tells them apart by the first word of the system
    // prompt: "Rank" is the triage, "Analyze" an engine and the rest the synthesis. A change to
    // how those prompts begin breaks this test.
    server.on("POST", "/zen/v1/chat/completions", [](const RecordedRequest& req) {
        json body = json::parse(req.body);
        std::string system = body["messages"][0]["content"];
        std::string reply;
        if (system.starts_with("Rank")) {
            // The ranking mixes a plain id, one with the arXiv prefix and one that matches no
            // source. The first two are resolved, and "x" is ignored.
            reply = R"(["2401.00003v1","arXiv:2401.00001v1","x"])";
        } else if (system.starts_with("Analyze")) {
            // Only lines that begin with "- " or "* " become claims, so the indented "no" and the
            // unspaced "-bad" fall out. Of the four left, an engine gives at most three, and
            // "four" is dropped.
            reply = "- one\n  - no\n* two\n-bad\n- three\n- four";
        } else {
            // "one" repeats a claim the engines already made, so the synthesis adds only "new".
            reply = "S\n- one\n- new";
        }
        // The extra pair of braces makes choices an array holding one object, the shape of a chat
        // completion reply.
        return StubResponse::json(200,
                                  json{{"choices", {{{"message", {{"content", reply}}}}}}}.dump());
    });
    auto built = assemble_research_runtime(*pool_, options);
    ASSERT_TRUE(built) << built.error();
    // A copy, so the callback can be swapped without touching the assembled runtime.
    ResearchRuntime rt = built->runtime;
    std::mutex mu;
    std::vector<StageEvent> events;
    // The lock is there because the engines run side by side and events may come from different
    // threads.
    rt.on_progress = std::make_shared<const ProgressCallback>([&](const StageEvent& e) {
        std::lock_guard lock(mu);
        events.push_back(e);
    });

    ResearchJob job;
    job.id = "job-" + new_uuid_v4();
    job.question.raw_prompt = std::string(kQuestion);
    job.question.refined = std::string(kQuestion);
    job.question.budget_usd = 1.0;
    job.question.tier = ResearchTier::Core;
    job.question.commissioned_by = "operator";
    job.status = "queued";
    job.started_at = unix_now();
    // The order follows a job's life: open the task, save the queued job, run the pipeline,
    // complete the task with its bundle, then save the job again so that its row shows the final
    // state.
    auto opened_task = open_research_task(*pool_, job.id, job.question, built->provider_labels);
    ASSERT_TRUE(opened_task) << opened_task.error();
    ASSERT_TRUE(rt.store->save_job(job));
    auto bundle = run_research_pipeline(job, rt);
    ASSERT_TRUE(bundle) << bundle.error().text();
    auto completed = complete_research_task(*pool_, job, *bundle);
    ASSERT_TRUE(completed) << completed.error();
    ASSERT_TRUE(rt.store->save_job(job));

    // With a single key stored both engines run on the same provider, and the label before the
    // colon is what tells them apart.
    EXPECT_EQ(bundle->engines_used,
              (std::vector<std::string>{"engine-a:opencode", "engine-b:opencode"}));
    ASSERT_EQ(bundle->sources.size(), 3u);
    // The order is that of the triage reply, not of the feed: 00003 was named first and scores
    // 1.0, 00001 second with 0.5. The paper the reply left out is kept at the end, also with 0.5.
    EXPECT_EQ(bundle->sources[0].id, "2401.00003v1");
    EXPECT_EQ(bundle->sources[0].relevance_score, 1.0);
    EXPECT_EQ(bundle->sources[1].id, "2401.00001v1");
    EXPECT_EQ(bundle->sources[1].relevance_score, 0.5);
    EXPECT_EQ(bundle->sources[2].id, "2401.00002v1");
    EXPECT_EQ(bundle->sources[2].relevance_score, 0.5);
    EXPECT_EQ(bundle->sources[0].abstract_text, "Feed text 2401.00003v1 & more");
    std::vector<std::string> claims;
    for (const auto& c : bundle->claims) claims.push_back(c.claim_text);
    // Three claims from each engine, then the one from the synthesis. Claims repeated between the
    // engines are both kept; only the synthesis is checked against earlier ones.
    EXPECT_EQ(claims,
              (std::vector<std::string>{"one", "two", "three", "one", "two", "three", "new"}));
    // The replies carry no usage figures, so a cost has to be reached without them.
    EXPECT_GT(bundle->cost_usd, 0.0);

    auto conn = db::testing::must(db::pool_checkout(*pool_), "checkout");
    // Columns of a row come back joined by a bar, so this reads as status done at layer 12.
    EXPECT_EQ(
        query_rows(raw_connection(conn), "SELECT status, current_layer FROM scriptorium_jobs"),
        (std::vector<std::string>{"done|12"}));
    EXPECT_EQ(query_rows(raw_connection(conn), "SELECT status FROM agentic_task_state"),
              (std::vector<std::string>{"succeeded"}));

    // arXiv: one GET with the question's query and the research user agent, then the pause.
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 5u);
    EXPECT_EQ(reqs[0].path, "/api/query");
    EXPECT_EQ(reqs[0].query, arxiv::build_query_string(job.question));
    EXPECT_EQ(reqs[0].header("User-Agent"), std::optional<std::string>(kResearchUserAgent));
    EXPECT_EQ(*waits, (std::vector<std::chrono::milliseconds>{3000ms}));
    // Four POSTs (triage, two engines, synthesis), each with the bearer key; feed text
    // reaches the model only inside the untrusted fields.
    for (size_t i = 1; i < reqs.size(); ++i) {
        EXPECT_EQ(reqs[i].method, "POST");
        EXPECT_EQ(reqs[i].header("Authorization"),
                  std::optional<std::string>("Bearer oc-test-key"));
        // Searched for in the raw text, so it also relies on the body being written without spaces
        // after the colon.
        EXPECT_NE(reqs[i].body.find("\"temperature\":0.2"), std::string::npos);
        json body = json::parse(reqs[i].body);
        EXPECT_EQ(body["model"], ai::provider_model("opencode"));
        EXPECT_EQ(body["messages"][0]["content"].get<std::string>().find("Feed text"),
                  std::string::npos);
        // The user message is itself JSON in a string, hence the second parse.
        json payload = json::parse(body["messages"][1]["content"].get<std::string>());
        EXPECT_EQ(payload["question"], std::string(kQuestion));
        // A payload has one of two fields, sources or engine outputs. If both were missing, the
        // lookup would give null and the array check below would fail.
        json untrusted = payload.contains("untrusted_sources")
                             ? payload["untrusted_sources"]
                             : payload["untrusted_engine_outputs"];
        ASSERT_TRUE(untrusted.is_array());
        // Both names are erased, since erasing an absent key does nothing. What remains is the
        // part of the payload that must hold no feed text.
        payload.erase("untrusted_sources");
        payload.erase("untrusted_engine_outputs");
        EXPECT_EQ(payload.dump().find("Feed text"), std::string::npos);
    }
    // The analysis payloads carry the abstracts.
    EXPECT_NE(reqs[2].body.find("Feed text"), std::string::npos);
}

TEST_F(AssemblyTest, ACancelInTheFanOutClosesTheHeldRepliesAndSendsNothingMore) {
    ASSERT_TRUE(store_key("OPENCODE_API_KEY", "oc-test-key")) << tarnvik::testing::kNoTestKeyring;
    server.on("GET", "/api/query", StubResponse::text(200, sample_feed(), "application/atom+xml"));
    server.on("POST", "/zen/v1/chat/completions", [](const RecordedRequest& req) {
        json body = json::parse(req.body);
        std::string system = body["messages"][0]["content"];
        // The triage is answered at once so that the job gets as far as the engines.
        if (system.starts_with("Rank")) {
            return StubResponse::json(
                200,
                json{{"choices", {{{"message", {{"content", R"(["2401.00001v1"])"}}}}}}}.dump());
        }
        // The engines' replies are held for 30 seconds.
        StubResponse held;
        // The start of a JSON body is sent and the rest withheld, so the cancel arrives while both
        // clients are in the middle of reading a reply.
        held.streamed = true;
        held.chunks = {{"{\"choices\":", 0ms}};
        held.hold_open = 30s;
        return held;
    });
    auto built = assemble_research_runtime(*pool_, options);
    ASSERT_TRUE(built) << built.error();
    ResearchRuntime rt = built->runtime;
    // A handle of the test's own, set before the runner thread starts.
    rt.cancel = Cancel();
    ResearchJob job;
    job.id = "job-" + new_uuid_v4();
    job.question.raw_prompt = std::string(kQuestion);
    job.question.refined = std::string(kQuestion);
    job.question.budget_usd = 1.0;
    job.status = "queued";
    job.started_at = unix_now();
    ASSERT_TRUE(open_research_task(*pool_, job.id, job.question, built->provider_labels));
    ASSERT_TRUE(rt.store->save_job(job));

    // Written by the runner thread and read only after the join, which is what makes the access
    // ordered without a lock.
    std::optional<ResearchResult<ResearchBundle>> result;
    std::thread runner([&] { result = run_research_pipeline(job, rt); });
    // arXiv, triage and both engines.
    ASSERT_TRUE(server.wait_for_requests(4, 10s));
    auto started = std::chrono::steady_clock::now();
    rt.cancel.trigger();
    runner.join();
    // The held replies would last 30 seconds, so ending within 5 means the reads were broken off
    // and not waited out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    ASSERT_TRUE(result);
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->error().text(), kCancelledText);
    // Two closed connections, one for each engine.
    EXPECT_TRUE(server.wait_for_client_close(2));
    // Leaves time for a stray synthesis request to arrive before the count is taken.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.request_count(), 4u);  // no synthesis request
    // The cancelled run only returns an error; the caller closes the task, and the reason given
    // here is the one read back from the outcomes table.
    ASSERT_TRUE(close_research_task(*pool_, job, db::agentic::TaskStatus::Cancelled,
                                    "operator_cancelled", kCancelledText));
    auto conn = db::testing::must(db::pool_checkout(*pool_), "checkout");
    EXPECT_EQ(query_rows(raw_connection(conn), "SELECT stop_reason FROM agentic_outcomes"),
              (std::vector<std::string>{"operator_cancelled"}));
}

}  // namespace
}  // namespace tarnvik::scriptorium::assembly
