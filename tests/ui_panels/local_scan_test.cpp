// The local model scan against two loopback model servers on injected ports, and the
// arms that start it and take its rows.
#include <nlohmann/json.hpp>

#include "panels_test_support.hpp"
#include "support/http_server.hpp"
#include "ui/common/language.hpp"

namespace tarnvik::ui::panels::testing {
namespace {

using tarnvik::testing::HttpStandIn;
using tarnvik::testing::StubResponse;

class LocalScanTest : public PanelsTest {};

// 20 entries; among the first twelve a 300-byte id, one with a line break and a number.
std::string twenty_models() {
    nlohmann::json data = nlohmann::json::array();
    for (int i = 0; i < 20; ++i) {
        if (i == 2) {
            data.push_back({{"id", std::string(300, 'x')}});
        } else if (i == 5) {
            data.push_back({{"id", "two\nlines"}});
        } else if (i == 7) {
            data.push_back({{"id", 7}});
        } else {
            data.push_back({{"id", "model-" + std::to_string(i)}});
        }
    }
    return nlohmann::json{{"data", data}}.dump();
}

TEST_F(LocalScanTest, ServersListAtMostTwelveEntriesAfterTheFiles) {
    HttpStandIn missing;  // answers 404 to everything
    HttpStandIn serving;
    serving.on("GET", "/v1/models", StubResponse::json(200, twenty_models()));
    s.endpoints.local_ports = {static_cast<uint16_t>(missing.port()),
                               static_cast<uint16_t>(serving.port())};

    auto task = panels_update(s, pm::ScanLocalModels{}).task;
    EXPECT_TRUE(s.local_scan_running);
    EXPECT_TRUE(panels_update(s, pm::ScanLocalModels{}).task.is_none());  // one scan at a time
    settle(std::move(task));
    EXPECT_FALSE(s.local_scan_running);

    std::vector<std::string> names;
    for (const auto& m : s.local_models) {
        names.push_back(m.name);
        const auto* served = std::get_if<common::local_model_source::ServedModel>(&m.kind.v);
        ASSERT_TRUE(served);
        EXPECT_EQ(served->base_url, serving.base_url() + "/v1");
        EXPECT_EQ(m.path, served->base_url);
        EXPECT_EQ(m.size_mb, 0u);
    }
    EXPECT_EQ(names,
              (std::vector<std::string>{"model-0", "model-1", "model-3", "model-4", "model-6",
                                        "model-8", "model-9", "model-10", "model-11"}));
    EXPECT_EQ(missing.request_count(), 1u);
    ASSERT_EQ(serving.request_count(), 1u);
    EXPECT_FALSE(serving.requests()[0].header("Authorization"));

    // The first server is asked first: with both serving, its models come first.
    HttpStandIn second;
    second.on("GET", "/v1/models", StubResponse::json(200, R"({"data":[{"id":"llama3"}]})"));
    s.endpoints.local_ports = {static_cast<uint16_t>(second.port()),
                               static_cast<uint16_t>(serving.port())};
    settle(panels_update(s, pm::ScanLocalModels{}).task);
    ASSERT_EQ(s.local_models.size(), 10u);
    EXPECT_EQ(s.local_models[0].name, "llama3");
}

TEST_F(LocalScanTest, UsingAServedModelRegistersItOnceAndTestsIt) {
    HttpStandIn serving;
    serving.on("POST", "/v1/chat/completions", StubResponse::json(200, "{}"));
    LocalModel m;
    m.name = "llama3";
    m.path = serving.base_url() + "/v1";
    m.kind = common::local_model_source::ServedModel{m.path};
    (void)panels_update(s, pm::LocalModelsFound{{m}}).task;
    EXPECT_TRUE(panels_update(s, pm::UseLocalModel{1}).task.is_none());
    // The brain is found or added in the job whose list then starts its test.
    auto task = panels_update(s, pm::UseLocalModel{0}).task;
    EXPECT_EQ(task.job_names(), std::vector<std::string>{"panels.load_custom_brains"});
    auto loaded = run_here(std::move(task));
    ASSERT_EQ(loaded.size(), 1u);
    auto test = panels_update(s, std::move(loaded[0])).task;
    ASSERT_EQ(s.custom_brains.size(), 1u);
    EXPECT_EQ(s.custom_brains[0].name, "llama3");
    EXPECT_EQ(test.job_names(), std::vector<std::string>{"brain_test:custom:" +
                                                         std::to_string(s.custom_brains[0].id)});
    settle(std::move(test));
    EXPECT_EQ(serving.request_count(), 1u);

    // Chosen again: the same brain is tested, no second one is added.
    const int64_t first_id = s.custom_brains[0].id;
    auto again = run_here(panels_update(s, pm::UseLocalModel{0}).task);
    ASSERT_EQ(again.size(), 1u);
    auto retest = panels_update(s, std::move(again[0])).task;
    ASSERT_EQ(s.custom_brains.size(), 1u);
    EXPECT_EQ(retest.job_names(),
              std::vector<std::string>{"brain_test:custom:" + std::to_string(first_id)});
}

}  // namespace
}  // namespace tarnvik::ui::panels::testing
