// The research language-model adapter against loopback provider stand-ins: the budget
// gate, the provider order and fallback, the three request formats and their failures.
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ai/provider_texts.hpp"
#include "envstore/envstore.hpp"
#include "llm_fixture.hpp"
#include "scriptorium/llm/requests.hpp"

namespace tarnvik::scriptorium::llm::testing {
namespace {

using nlohmann::json;

// A provider without a key stays out of the adapter, so these flags decide which providers a test
// can reach. The other settings keep their defaults, including fallback on error, which tests that
// want a single attempt switch off.
settings::ScriptoriumConfig keys(bool openai, bool anthropic, bool gemini, bool opencode,
                                 bool moonshot = false, bool zai = false) {
    settings::ScriptoriumConfig c;
    if (openai) c.openai_key = "sk-openai";
    if (anthropic) c.anthropic_key = "sk-anthropic";
    if (gemini) c.gemini_key = "g-key";
    if (opencode) c.opencode_key = "oc-key";
    if (moonshot) c.moonshot_key = "ms-key";
    if (zai) c.zai_key = "z-key";
    return c;
}

TEST_F(LlmTest, BudgetGateTable) {
    struct Case {
        double budget;
        size_t providers;
        bool fallback;
        size_t payload_bytes;
        // A row holds either the expected allowance or the exact refusal text; the active
        // alternative decides which branch of the loop checks the result.
        std::variant<uint32_t, std::string_view> want;
    };
    const std::vector<Case> cases = {
        {0.01, 1, true, 1000, 466u},
        {0.004, 1, true, 1000, 66u},
        {0.03, 3, true, 1000, 466u},                   // each provider's share is 0.01
        {0.03, 3, false, 1000, 1800u},                 // one share of 0.03
        {1.0, 1, true, 1000, 2048u},                   // capped by max_output_tokens
        {0.00301, 1, true, 1000, kNoReplyTokensText},  // 0.00001 left: less than one token
        {0.003, 1, true, 1000, kContextTooDearText},
        {0.0, 1, true, 10, kBudgetSpentText},
        {-1.0, 1, true, 10, kBudgetSpentText},
        {std::nan(""), 1, true, 10, kBudgetSpentText},
        {std::numeric_limits<double>::infinity(), 1, true, 10, kBudgetSpentText},
    };
    for (const auto& c : cases) {
        settings::ScriptoriumConfig config = keys(true, false, false, false);
        config.fallback_on_error = c.fallback;
        auto a = adapter(config);
        // The system text passed below is 10 bytes long, so the payload is made 10 shorter and
        // payload_bytes covers both. A row must not go under 10, or the unsigned subtraction
        // wraps.
        std::string payload(c.payload_bytes - 10, 'x');
        auto got = reply_token_allowance(*a, c.providers, "0123456789", payload, c.budget);
        if (const auto* n = std::get_if<uint32_t>(&c.want)) {
            ASSERT_TRUE(got) << c.budget << ": " << got.error();
            EXPECT_EQ(*got, *n) << c.budget;
        } else {
            ASSERT_FALSE(got) << c.budget;
            EXPECT_EQ(got.error(), std::get<std::string_view>(c.want)) << c.budget;
        }
    }
    // Two-byte characters count one token per byte in the gate: 1000 of them are 2000.
    auto a = adapter(keys(true, false, false, false));
    std::string accented;
    for (int i = 0; i < 1000; ++i) accented += "é";
    // The empty system text leaves 2000 bytes of input, costing 0.006. Counting characters instead
    // would charge 0.003 and allow 466 tokens.
    auto got = reply_token_allowance(*a, 1, "", accented, 0.01);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, 266u);  // (0.01 - 0.006) * 1e6 / 15
}

// Follows the allowance into the max_tokens of the request. The two texts total 1000 bytes and one
// provider is configured, so the three budgets give the same results as in the gate table: 466, 66
// and a refusal.
TEST_F(LlmTest, TheGateReachesTheWireAndAShareWorthNoTokenSendsNothing) {
    server.on("POST", std::string(kCompatPath), StubResponse::json(200, openai_reply("ok")));
    auto a = adapter(keys(false, false, false, true));
    std::string system(500, 's');
    std::string user(500, 'u');
    auto r = call_llm_with_fallback(*a, system, user, 0.01, cancel);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(body_of(0)["max_tokens"], 466);
    auto r2 = call_llm_with_fallback(*a, system, user, 0.004, cancel);
    ASSERT_TRUE(r2) << r2.error();
    EXPECT_EQ(body_of(1)["max_tokens"], 66);
    EXPECT_NE(server.requests().at(1).body.find("\"max_tokens\":66"), std::string::npos);
    auto refused = call_llm_with_fallback(*a, system, user, 0.00301, cancel);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kNoReplyTokensText);
    // The refused third call leaves the count at the two earlier requests, so the gate has to run
    // before anything is sent.
    EXPECT_EQ(server.request_count(), 2u);
}

// Two refusals apply here: no key is set, and a budget of 0.0 would by itself give
// kBudgetSpentText. Getting kNoKeyText pins the order of the two checks.
TEST_F(LlmTest, NoKeyComesBeforeTheBudget) {
    auto a = adapter(settings::ScriptoriumConfig{});
    auto r = call_llm_with_fallback(*a, "s", "u", 0.0, cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kNoKeyText);
    EXPECT_EQ(server.request_count(), 0u);
}

// Covers what the build corrects in a config. A price of zero or NaN is replaced by 3.0 for input
// and 15.0 for output, and an output limit of 100 is raised to 256. The gate divides by the output
// price, so an unusable one must not survive the build.
TEST_F(LlmTest, AdapterBuildFixesPricesLimitsAndOffset) {
    settings::ScriptoriumConfig c = keys(true, true, false, false);
    c.input_usd_per_million_tokens = 0.0;
    c.output_usd_per_million_tokens = std::nan("");
    c.max_output_tokens = 100;
    auto a = adapter(c, "engine-b");
    EXPECT_EQ(a->input_usd_per_million_tokens, 3.0);
    EXPECT_EQ(a->output_usd_per_million_tokens, 15.0);
    EXPECT_EQ(a->max_output_tokens, 256u);
    // The role picks the starting provider: engine-b begins at index 1 and engine-a at 0. The
    // stored list is not reordered, since the checks below still find OpenAI first in an engine-b
    // adapter; the offset is applied when the call order is worked out.
    EXPECT_EQ(a->provider_offset, 1u);
    EXPECT_EQ(adapter(c, "engine-a")->provider_offset, 0u);
    // The models are the snapshot's, fixed for the adapter's life.
    ASSERT_EQ(a->providers.size(), 2u);
    EXPECT_EQ(a->providers[0].model, "gpt-test");
    EXPECT_EQ(a->providers[1].model, "claude-test");
}

// A label joins provider and model with a colon, and the list is sorted as text, so Moonshot comes
// before OpenAI. Providers without a key get no label.
TEST(ProviderLabels, SortedFromTheSnapshot) {
    auto c = keys(true, false, false, false, true);
    EXPECT_EQ(provider_labels(c, test_models()),
              (std::vector<std::string>{"moonshot:kimi-test", "openai:gpt-test"}));
    auto all = keys(true, true, true, true, true, true);
    EXPECT_EQ(provider_labels(all, test_models()),
              (std::vector<std::string>{"anthropic:claude-test", "gemini:gemini-test",
                                        "moonshot:kimi-test", "openai:gpt-test",
                                        "opencode:glm-test", "zai:zai-test"}));
    // Two providers serving the same model name keep separate labels, opencode:glm-test and
    // zai:glm-test, because the provider is part of the label.
    settings::ProviderModels same = test_models();
    same.zai = "glm-test";
    same.opencode = "glm-test";
    EXPECT_EQ(provider_labels(keys(false, false, false, true, false, true), same).size(), 2u);
    EXPECT_TRUE(provider_labels(settings::ScriptoriumConfig{}, same).empty());
}

// A value of spaces and an unset variable both give the default model, and a later set is seen by
// the next read. The earlier values are saved first and put back at the end. The checks use
// EXPECT, which carries on after a failure, so the restore is still reached.
TEST(ProviderLabels, BlankModelVariablesFallBackToTheDefaults) {
    auto saved_moonshot = envstore::get("MOONSHOT_MODEL");
    auto saved_zai = envstore::get("ZAI_MODEL");
    envstore::set("MOONSHOT_MODEL", "  ");
    envstore::unset("ZAI_MODEL");
    auto m = settings::read_provider_models();
    EXPECT_EQ(m.moonshot, "kimi-k2.7-code");
    EXPECT_EQ(m.zai, "glm-5.2");
    envstore::set("MOONSHOT_MODEL", "kimi-x");
    EXPECT_EQ(settings::read_provider_models().moonshot, "kimi-x");
    if (saved_moonshot)
        envstore::set("MOONSHOT_MODEL", *saved_moonshot);
    else
        envstore::unset("MOONSHOT_MODEL");
    // No else is needed: the test itself unset ZAI_MODEL, so a variable that had no value before
    // is already as it was. MOONSHOT_MODEL was left set and needs both branches.
    if (saved_zai) envstore::set("ZAI_MODEL", *saved_zai);
}

// The offset rotates the call order and drops no provider: OpenAI, Anthropic becomes Anthropic,
// OpenAI. With a single provider an offset of 1 wraps round to index 0.
TEST_F(LlmTest, EngineBStartsOnTheSecondProvider) {
    server.on("POST", std::string(kOpenAiPath),
              StubResponse::json(200, openai_reply("from openai")));
    server.on("POST", std::string(kAnthropicPath),
              StubResponse::json(200, R"({"content":[{"type":"text","text":"from anthropic"}]})"));
    auto both = keys(true, true, false, false);
    auto b = call_llm_with_fallback(*adapter(both, "engine-b"), "s", "u", 1.0, cancel);
    ASSERT_TRUE(b) << b.error();
    EXPECT_EQ(b->provider, "Anthropic");
    EXPECT_EQ(server.requests().at(0).path, kAnthropicPath);
    auto a = call_llm_with_fallback(*adapter(both, "engine-a"), "s", "u", 1.0, cancel);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->provider, "OpenAI");
    // With one provider, engine-b uses it.
    auto one = call_llm_with_fallback(*adapter(keys(true, false, false, false), "engine-b"), "s",
                                      "u", 1.0, cancel);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->provider, "OpenAI");
    // engine-b's order with two providers: Anthropic, then OpenAI last.
    auto order = call_providers(*adapter(both, "engine-b"));
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0].kind, ProviderKind::Anthropic);
    EXPECT_EQ(order[1].kind, ProviderKind::OpenAi);
}

// Checks one whole exchange in the OpenAI-compatible format: headers, body, and the text, usage
// and cost read from the answer.
TEST_F(LlmTest, OpenAiCompatibleRequestOnTheWire) {
    server.on(
        "POST", std::string(kCompatPath),
        StubResponse::json(
            200,
            R"({"choices":[{"message":{"content":"answer"}}],"usage":{"prompt_tokens":7,"completion_tokens":3}})"));
    auto r = call_llm_with_fallback(*adapter(keys(false, false, false, true)), "sys", "{\"q\":1}",
                                    1.0, cancel);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->text, "answer");
    EXPECT_EQ(r->provider, "OpenCode");
    EXPECT_EQ(r->input_tokens, 7u);
    EXPECT_EQ(r->output_tokens, 3u);
    // The cost comes from the reported usage: 0.000021 for 7 input tokens plus 0.000045 for 3
    // output tokens, 0.000066 in all. An estimate from the 10 characters sent would have given 2
    // input tokens, not 7.
    EXPECT_DOUBLE_EQ(r->cost_usd, 7 * 3.0 / 1e6 + 3 * 15.0 / 1e6);
    const auto req = server.requests().at(0);
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.header("Authorization"), std::optional<std::string>("Bearer oc-key"));
    EXPECT_NE(req.header("Content-Type").value_or("").find("application/json"), std::string::npos);
    // The raw text is searched because the spelling of the number matters: 0.2 held as a float and
    // widened to double would be written as 0.20000000298023224.
    EXPECT_NE(req.body.find("\"temperature\":0.2"), std::string::npos);
    json b = json::parse(req.body);
    EXPECT_EQ(b["model"], "glm-test");
    EXPECT_EQ(b["messages"],
              json::parse(
                  R"([{"role":"system","content":"sys"},{"role":"user","content":"{\"q\":1}"}])"));
    // After 10 bytes of input, a budget of 1.0 would buy 66664 tokens, so the output limit of 2048
    // decides.
    EXPECT_EQ(b["max_tokens"], 2048);
}

// Sends the same payload twice: first as a plain string, then with a page callback, which turns
// the message content into an array of blocks. The system text travels as a block of its own with
// a cache mark, outside the messages, and this format carries no temperature.
TEST_F(LlmTest, AnthropicBodyWithAndWithoutPages) {
    server.on(
        "POST", std::string(kAnthropicPath),
        StubResponse::json(
            200,
            R"({"content":[{"type":"text","text":"fine"}],"usage":{"input_tokens":12.0,"output_tokens":-1}})"));
    auto plain = call_llm_with_fallback(*adapter(keys(false, true, false, false)), "sys", "payload",
                                        1.0, cancel);
    ASSERT_TRUE(plain) << plain.error();
    // Usage given as a float or a negative number is ignored: the estimates stand.
    EXPECT_EQ(plain->input_tokens, 2u);   // (3 + 7) / 4
    EXPECT_EQ(plain->output_tokens, 1u);  // "fine" / 4
    auto req = server.requests().at(0);
    EXPECT_EQ(req.header("x-api-key"), std::optional<std::string>("sk-anthropic"));
    EXPECT_EQ(req.header("anthropic-version"), std::optional<std::string>("2023-06-01"));
    json b = json::parse(req.body);
    EXPECT_EQ(b["model"], "claude-test");
    EXPECT_FALSE(b.contains("temperature"));
    EXPECT_EQ(
        b["system"],
        json::parse(R"([{"type":"text","text":"sys","cache_control":{"type":"ephemeral"}}])"));
    EXPECT_EQ(b["messages"][0]["content"], "payload");

    Pixelpack pages = [](std::string_view) {
        return std::optional<PixelpackPages>(
            PixelpackPages{"note\nexcerpt", {"\x89PNG1", "ab"}, 900});
    };
    // The server repeats its unusable usage for this call, so the input is estimated again. The
    // system text and payload have 3 + 7 characters, giving 2; the 12 characters of page text
    // would have given (3 + 12) / 4 = 3.
    auto paged = call_llm_with_fallback(*adapter(keys(false, true, false, false), "triage", pages),
                                        "sys", "payload", 1.0, cancel);
    ASSERT_TRUE(paged);
    json content = body_of(1)["messages"][0]["content"];
    ASSERT_TRUE(content.is_array());
    // Two images in page order, then the page text. That text takes the payload's place, so the
    // payload itself is not among the blocks.
    ASSERT_EQ(content.size(), 3u);
    // The first page is 5 bytes long, since the hex escape ends at P, which is no hex digit.
    // Base64 turns 5 bytes into 8 characters with one padding sign, and the 2 bytes of the second
    // page into YWI=.
    EXPECT_EQ(
        content[0],
        json::parse(
            R"({"type":"image","source":{"type":"base64","media_type":"image/png","data":"iVBORzE="}})"));
    EXPECT_EQ(content[1]["source"]["data"], "YWI=");
    EXPECT_EQ(content[2], json::parse(R"({"type":"text","text":"note\nexcerpt"})"));
    // The estimate counts the payload as the call received it, not the page text.
    EXPECT_EQ(paged->input_tokens, 2u);
}

TEST_F(LlmTest, GeminiUrlBodyAndModelEncoding) {
    // Answers whatever path is asked for, because the encoded model id gives a path that matches
    // none of the shared constants.
    server.fallback([](const RecordedRequest&) {
        return StubResponse::json(
            200,
            R"({"candidates":[{"content":{"parts":[{"text":"g"}]}}],"usageMetadata":{"promptTokenCount":4,"candidatesTokenCount":2}})");
    });
    AdapterSources from;
    from.hosts = settings::ResearchHosts::all_at(server.base_url());
    from.models = test_models();
    // A slash would open another path segment and a question mark would start the query, so both
    // must arrive percent-encoded. The fixture's adapter() fills in test_models itself, which is
    // why the sources are put together by hand here.
    from.models.gemini = "../x?y";
    auto a = build_llm_adapter("triage", keys(false, false, true, false), from);
    ASSERT_TRUE(a);
    auto r = call_llm_with_fallback(**a, "", "payload", 1.0, cancel);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->input_tokens, 4u);
    auto req = server.requests().at(0);
    // The model id stays inside its one path segment.
    EXPECT_EQ(req.path, "/v1beta/models/..%2Fx%3Fy:generateContent");
    EXPECT_EQ(req.query, "");
    EXPECT_EQ(req.header("x-goog-api-key"), std::optional<std::string>("g-key"));
    json b = json::parse(req.body);
    // The system text and the payload go out as one text with a blank line between them, and the
    // separator stays even when the system text is empty.
    EXPECT_EQ(b["contents"][0]["parts"][0]["text"], "\n\npayload");
    EXPECT_EQ(b["contents"][0]["role"], "user");
    EXPECT_EQ(b["generationConfig"]["temperature"], 0.2);
    EXPECT_EQ(b["generationConfig"]["maxOutputTokens"], 2048);
}

// The exact reply limit: a valid JSON answer of `size` bytes.
std::string reply_of_size(size_t size) {
    // Head and tail take 52 bytes, so a reply of 4194304 bytes gets 4194252 bytes of filler. A
    // size under 52 would wrap the unsigned subtraction. The filler sits under a key of its own,
    // leaving the answer text "big".
    std::string head = R"({"choices":[{"message":{"content":"big"}}],"pad":")";
    std::string tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

// Runs each bad answer through an adapter with two keys and fallback off, so the error text comes
// back as the request produced it. The size limit is inclusive: 4194304 bytes still succeed and
// one more byte fails.
TEST_F(LlmTest, ReplyFailuresWithFallbackOff) {
    struct Case {
        const char* name;
        StubResponse reply;
        std::string want;  // empty: success
    };
    std::vector<Case> cases = {
        {"401", StubResponse::json(401, R"({"error":"no"})"),
         "OpenAI-compatible error 401 Unauthorized"},
        {"429", StubResponse::json(429, "{}"), "OpenAI-compatible error 429 Too Many Requests"},
        {"500", StubResponse::json(500, "{}"), "OpenAI-compatible error 500 Internal Server Error"},
        {"599", StubResponse::json(599, "{}"), "OpenAI-compatible error 599 <unknown status code>"},
        {"html", StubResponse::text(200, "<html>busy</html>", "text/html"),
         "OpenAI-compatible returned an invalid JSON response"},
        {"null", StubResponse::json(200, R"({"choices":[{"message":{"content":null}}]})"),
         "resposta vazia"},
        {"blank", StubResponse::json(200, openai_reply(" \n\t ")), "resposta vazia"},
        {"exact", StubResponse::json(200, reply_of_size(4194304)), ""},
        {"one more", StubResponse::json(200, reply_of_size(4194305)),
         "OpenAI-compatible response exceeded the local size limit"},
    };
    cases.push_back({"streamed one more", StubResponse{},
                     "OpenAI-compatible response exceeded the local size limit"});
    cases.back().reply.streamed = true;
    // The chunks hold 3000000 and 1194305 bytes. Neither passes the limit alone, so it has to be
    // applied to the running total.
    std::string big = reply_of_size(4194305);
    cases.back().reply.chunks = {{big.substr(0, 3000000), 0ms}, {big.substr(3000000), 0ms}};
    settings::ScriptoriumConfig c = keys(false, false, false, true, true);
    c.fallback_on_error = false;
    auto a = adapter(c);
    for (const auto& cs : cases) {
        // Registering the route again replaces the reply of the previous case. The server keeps
        // counting across cases, so the check below compares with the count taken just before the
        // call.
        server.on("POST", std::string(kCompatPath), cs.reply);
        size_t before = server.request_count();
        auto r = call_llm_with_fallback(*a, "s", "u", 1.0, cancel);
        if (cs.want.empty()) {
            ASSERT_TRUE(r) << cs.name << ": " << r.error();
            EXPECT_EQ(r->text, "big");
        } else {
            ASSERT_FALSE(r) << cs.name;
            EXPECT_EQ(r.error(), cs.want) << cs.name;
        }
        // Fallback off: the second provider (Moonshot on "/v1/chat/completions") never asked.
        EXPECT_EQ(server.request_count(), before + 1) << cs.name;
    }
}

// The error text begins with the name of the request format, so the native OpenAI and Anthropic
// requests can be told apart from the OpenAI-compatible one. Fallback is off in each config, which
// keeps the texts free of the joined message.
TEST_F(LlmTest, NativeFailuresNameTheirRequest) {
    server.on("POST", std::string(kAnthropicPath), StubResponse::json(401, "{}"));
    server.on("POST", std::string(kOpenAiPath), StubResponse::json(429, "{}"));
    // This body is valid JSON with status 200 but has no candidates, where a Gemini answer keeps
    // its text, so it counts as an empty reply.
    server.on("POST", std::string(kGeminiPath),
              StubResponse::json(
                  200, R"({"content":[{"type":"tool_use"},{"type":"text","text":"late"}]})"));
    auto off = [](settings::ScriptoriumConfig c) {
        c.fallback_on_error = false;
        return c;
    };
    auto anthropic = call_llm_with_fallback(*adapter(off(keys(false, true, false, false))), "s",
                                            "u", 1.0, cancel);
    EXPECT_EQ(anthropic.error(), "Anthropic error 401 Unauthorized");
    auto openai = call_llm_with_fallback(*adapter(off(keys(true, false, false, false))), "s", "u",
                                         1.0, cancel);
    EXPECT_EQ(openai.error(), "OpenAI error 429 Too Many Requests");
    server.on("POST", std::string(kAnthropicPath),
              StubResponse::json(
                  200, R"({"content":[{"type":"tool_use"},{"type":"text","text":"late"}]})"));
    // The first content block is not text. The later text block is not searched for, so the reply
    // counts as empty even though it contains "late".
    auto first_not_text = call_llm_with_fallback(*adapter(off(keys(false, true, false, false))),
                                                 "s", "u", 1.0, cancel);
    EXPECT_EQ(first_not_text.error(), "resposta vazia");
    auto gemini = call_llm_with_fallback(*adapter(off(keys(false, false, true, false))), "s", "u",
                                         1.0, cancel);
    EXPECT_EQ(gemini.error(), "resposta vazia");
}

// When each provider fails, the caller gets one message: a fixed opening, then a name and a
// humanized failure per provider, in the order they were tried. Turning the raw error into a
// readable one happens here and not in the single-attempt path, where the tests above see the raw
// text.
TEST_F(LlmTest, FallbackJoinsTheHumanizedFailuresInTriedOrder) {
    server.on("POST", std::string(kOpenAiPath), StubResponse::json(401, "{}"));
    server.on("POST", std::string(kAnthropicPath), StubResponse::json(500, "{}"));
    auto r =
        call_llm_with_fallback(*adapter(keys(true, true, false, false)), "s", "u", 1.0, cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "Todos os providers do Scriptorium falharam: OpenAI: " +
                  ai::humanize_provider_error("OpenAI error 401 Unauthorized") + " · Anthropic: " +
                  ai::humanize_provider_error("Anthropic error 500 Internal Server Error"));
    EXPECT_EQ(server.request_count(), 2u);
    // A transport failure drops the library's detail; the next provider still answers.
    server.on("POST", std::string(kAnthropicPath),
              StubResponse::json(200, R"({"content":[{"type":"text","text":"ok"}]})"));
    // The OpenAI route still answers 401 from above and just the Anthropic reply was replaced, so
    // this success is reached through fallback.
    auto ok =
        call_llm_with_fallback(*adapter(keys(true, true, false, false)), "s", "u", 1.0, cancel);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->provider, "Anthropic");
}

// Separates a request that could not be carried out from an endpoint that is refused. The first
// host is port 1 on loopback, where the connection is expected to fail.
TEST_F(LlmTest, TransportAndEndpointFailures) {
    AdapterSources from;
    from.models = test_models();
    from.hosts = settings::ResearchHosts::all_at("http://127.0.0.1:1");
    from.hosts.moonshot = "http://example.com/v1";
    settings::ScriptoriumConfig c = keys(false, false, false, true, true);
    c.fallback_on_error = false;
    auto a = *build_llm_adapter("triage", c, from);
    auto r = call_llm_with_fallback(*a, "s", "u", 1.0, cancel);
    EXPECT_EQ(r.error(), "OpenAI-compatible request failed");
    // Without this key Moonshot becomes the first provider, and its host is plain HTTP on a name
    // that is not loopback. The transport failure's text has no "HTTP" in it, so the check below
    // tells the two errors apart.
    c.opencode_key.reset();
    auto plain_http =
        call_llm_with_fallback(**build_llm_adapter("triage", c, from), "s", "u", 1.0, cancel);
    ASSERT_FALSE(plain_http);
    EXPECT_NE(plain_http.error().find("HTTP"), std::string::npos) << plain_http.error();
}

// A 2xx answer that can't be used may still have been billed, so its cost is added to the reply
// that finally succeeds. Reported usage is taken where there is one; otherwise the input is
// estimated and the output is charged at the full number of tokens asked for.
TEST_F(LlmTest, RefusedAnswersAreChargedToTheReplyThatFollows) {
    // OpenAI answers 2xx with a blank text but reports usage; Anthropic answers bad JSON;
    // Gemini answers.
    server.on(
        "POST", std::string(kOpenAiPath),
        StubResponse::json(
            200,
            R"({"choices":[{"message":{"content":""}}],"usage":{"prompt_tokens":100,"completion_tokens":50}})"));
    server.on("POST", std::string(kAnthropicPath), StubResponse::text(200, "not json"));
    server.on(
        "POST", std::string(kGeminiPath),
        StubResponse::json(
            200,
            R"({"candidates":[{"content":{"parts":[{"text":"g"}]}}],"usageMetadata":{"promptTokenCount":10,"candidatesTokenCount":10}})"));
    auto a = adapter(keys(true, true, true, false));
    std::string system(40, 's');
    auto r = call_llm_with_fallback(*a, system, "", 3.0, cancel);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->provider, "Gemini");
    // The limit is read from the request Anthropic received. Three providers share 3.0, so each
    // share of 1.0 buys more than the output limit and 2048 tokens are asked for.
    uint32_t asked = body_of(1)["max_tokens"].get<uint32_t>();
    double blank = token_cost(*a, 100, 50);
    double bad_json = token_cost(*a, 10, asked);  // 40 characters / 4, every token asked
    // In numbers: 0.00105 for the blank answer, 0.03075 for the bad JSON with 2048 tokens, and
    // 0.00018 for Gemini's own reply, together 0.03198.
    EXPECT_DOUBLE_EQ(r->cost_usd, blank + bad_json + token_cost(*a, 10, 10));
    // An error answer is not billed.
    server.on("POST", std::string(kOpenAiPath), StubResponse::json(500, "{}"));
    auto a2 = adapter(keys(true, false, true, false));
    // OpenAI's 500 comes first and adds nothing, so the cost is Gemini's 10 input and 10 output
    // tokens alone.
    auto r2 = call_llm_with_fallback(*a2, system, "", 3.0, cancel);
    ASSERT_TRUE(r2);
    EXPECT_DOUBLE_EQ(r2->cost_usd, token_cost(*a2, 10, 10));
}

// With no usage from the provider, tokens are estimated as characters divided by four, rounded
// down: 4000 characters give 1000.
TEST_F(LlmTest, FinishingAReplyEstimatesMissingUsage) {
    auto a = adapter(keys(true, false, false, false));
    RequestTexts texts{"", std::string(4000, 'x'), 100};
    auto r = finish_reply(*a, texts, "abc", std::nullopt, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->input_tokens, 1000u);
    // Three characters would round down to 0 tokens; a reply with text counts as at least 1.
    EXPECT_EQ(r->output_tokens, 1u);
    EXPECT_DOUBLE_EQ(token_cost(*a, 1000, 500), 0.0105);
    std::string accented;
    for (int i = 0; i < 1000; ++i) accented += "é";
    // The gate counts bytes so as not to spend too much, while this estimate counts code points.
    // The same 1000 accented letters are 2000 tokens there and 250 here; bytes divided by four
    // would give 500.
    auto e =
        finish_reply(*a, RequestTexts{"", accented, 1}, "  text  ", std::nullopt, std::nullopt);
    EXPECT_EQ(e->input_tokens, 250u);  // code points, not bytes
    // Spaces around the text are kept. Trimming matters just for deciding whether a reply is
    // blank.
    EXPECT_EQ(e->text, "  text  ");
}

// A cancel must end a call that is waiting in the middle of an answer, and must also stop the
// fallback. Moonshot has a key and a good reply ready on the second route, so a fallback would
// show up as a second request.
TEST_F(LlmTest, ACancelClosesAHeldReplyAndSendsNothingMore) {
    StubResponse held;
    held.streamed = true;
    held.chunks = {{"{\"choices\":", 0ms}};
    // The server sends the start of a JSON object and then holds the connection for 30 seconds.
    // Ending in under 10 seconds therefore shows that the cancel closed it, not the server.
    held.hold_open = 30s;
    server.on("POST", std::string(kCompatPath), held);
    server.on("POST", "/v1/chat/completions", StubResponse::json(200, openai_reply("never")));
    auto a = adapter(keys(false, false, false, true, true));
    // Waits until the request has arrived, then a little longer so that the call is likely to be
    // reading the reply when the cancel comes.
    std::thread canceller([&] {
        ASSERT_TRUE(server.wait_for_requests(1));
        std::this_thread::sleep_for(100ms);
        cancel.trigger();
    });
    auto started = std::chrono::steady_clock::now();
    auto r = call_llm_with_fallback(*a, "s", "u", 1.0, cancel);
    // The join comes before the first ASSERT: a failed ASSERT returns from the test, and
    // destroying a thread that is still joinable terminates the program.
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), kCancelledText);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_TRUE(server.wait_for_client_close(1));
    EXPECT_EQ(server.request_count(), 1u);
}

}  // namespace
}  // namespace tarnvik::scriptorium::llm::testing
