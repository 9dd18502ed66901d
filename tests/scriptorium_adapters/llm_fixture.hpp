/*
 * Points a research adapter at one loopback server, so a test can script the answers and read what
 * arrived. A test registers replies on the server member, builds an adapter from a config holding
 * the wanted keys, makes its call, then parses a recorded body by index. GoogleTest creates a new
 * fixture object per test, so replies, recorded requests and the cancel state don't carry over.
 */
#pragma once
// An adapter pointed at a loopback stand-in for every provider, with the keys a test picks.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "scriptorium/llm/adapter.hpp"
#include "support/http_server.hpp"

namespace tarnvik::scriptorium::llm::testing {

using namespace std::chrono_literals;
using tarnvik::testing::HttpStandIn;
using tarnvik::testing::RecordedRequest;
using tarnvik::testing::StubResponse;

inline constexpr std::string_view kCompatPath = "/zen/v1/chat/completions";
inline constexpr std::string_view kOpenAiPath = "/v1/chat/completions";
inline constexpr std::string_view kAnthropicPath = "/v1/messages";
// The model id inside this path must equal the gemini entry of test_models, or replies registered
// here miss the request.
inline constexpr std::string_view kGeminiPath = "/v1beta/models/gemini-test:generateContent";

inline std::string openai_reply(std::string_view text) {
    return nlohmann::json{{"choices", {{{"message", {{"content", text}}}}}}}.dump();
}

inline settings::ProviderModels test_models() {
    settings::ProviderModels m;
    m.openai = "gpt-test";
    m.anthropic = "claude-test";
    m.gemini = "gemini-test";
    m.opencode = "glm-test";
    m.moonshot = "kimi-test";
    m.zai = "zai-test";
    return m;
}

class LlmTest : public ::testing::Test {
  protected:
    std::shared_ptr<const ResearchLlmAdapter> adapter(const settings::ScriptoriumConfig& config,
                                                      std::string_view role = "triage",
                                                      Pixelpack pixelpack = pixelpack_context) {
        AdapterSources from;
        from.hosts = settings::ResearchHosts::all_at(server.base_url());
        from.models = test_models();
        from.pixelpack = std::move(pixelpack);
        auto a = build_llm_adapter(role, config, from);
        EXPECT_TRUE(a) << (a ? "" : a.error());
        return *a;
    }
    // Index 0 is the first request received; at() throws if that request was never made.
    nlohmann::json body_of(size_t i) const {
        return nlohmann::json::parse(server.requests().at(i).body);
    }
    HttpStandIn server;
    Cancel cancel;
};

}  // namespace tarnvik::scriptorium::llm::testing
