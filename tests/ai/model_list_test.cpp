// Provider model lists against a loopback stand-in: the three request shapes, id
// extraction and sanitising, the 1000-entry and 4 MiB bounds, malformed, cut, slow and
// refused answers.
#include <gtest/gtest.h>

#include "ai/probe/model_list.hpp"
#include "support/http_server.hpp"

using namespace tarnvik;
using namespace tarnvik::ai::probe;
using namespace std::chrono_literals;
using tarnvik::testing::BodyChunk;
using tarnvik::testing::HttpStandIn;
using tarnvik::testing::StubResponse;
using Strings = std::vector<std::string>;

namespace {

ProviderCallOptions at(const HttpStandIn& server) {
    ProviderCallOptions o;
    o.hosts.gemini = server.base_url();
    o.hosts.anthropic = server.base_url();
    return o;
}

// Lists from a stand-in that answers every path with `response`.
Result<Strings, std::string> list_with(std::string_view provider, StubResponse response,
                                       ProviderCallOptions* options_out = nullptr) {
    HttpStandIn server;
    // The response is captured by value, so the handler owns its copy for as long as the server
    // may call it.
    server.fallback([response](const auto&) { return response; });
    auto options = options_out ? *options_out : ProviderCallOptions{};
    // options_out is just read: its settings are copied first and the hosts replaced last, so a
    // caller can pass a time limit but not another host.
    options.hosts = at(server).hosts;
    // The empty key works because the address is loopback. Gemini and Anthropic ignore the base
    // given here and go through options.hosts.
    return list_provider_models(provider, server.base_url() + "/v1", "", options);
}

Result<Strings, std::string> list_json(std::string_view provider, std::string body) {
    return list_with(provider, StubResponse::json(200, std::move(body)));
}

// Builds a well-formed listing with ids counted from zero: n = 2 gives
// {"data":[{"id":"m0"},{"id":"m1"}]}, and n = 0 gives an empty array.
std::string data_of(size_t n) {
    std::string s = R"({"data":[)";
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ",";
        s += R"({"id":"m)" + std::to_string(i) + R"("})";
    }
    return s + "]}";
}

}  // namespace

TEST(ProviderModelList, OpenAiCompatibleKeepsOrderAndDuplicatesSkipsMalformed) {
    HttpStandIn server;
    // Of the seven entries three survive: the empty id, the object without an id, the bare string
    // and the numeric id are skipped one by one without failing the listing. The repeated "a"
    // stays, so no deduplication may be added.
    server.on("GET", "/v1/models",
              StubResponse::json(200, R"({"object":"list","data":[{"id":"a"},{"id":""},
                  {"object":"model"},"b",{"id":7},{"id":"a"},{"id":"c","owned_by":"x"}],
                  "has_more":true})"));
    auto ids = list_provider_models("openai", server.base_url() + "/v1", "", at(server));
    ASSERT_TRUE(ids.has_value()) << ids.error();
    EXPECT_EQ(*ids, (Strings{"a", "a", "c"}));

    // The base now ends in a slash, and the target checked below must still be /v1/models, without
    // a doubled slash.
    ASSERT_TRUE(list_provider_models("moonshot", server.base_url() + "/v1/", "sk-m", at(server))
                    .has_value());
    auto got = server.requests();
    // Two calls gave two requests, so "has_more":true in the answer does not lead to a second page
    // being fetched.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].method, "GET");
    EXPECT_EQ(got[0].target, "/v1/models");
    EXPECT_FALSE(got[0].header("Authorization").has_value());  // loopback without a key
    EXPECT_EQ(got[0].header("User-Agent"), "Tarnvik/1.0.8");
    EXPECT_EQ(got[1].target, "/v1/models");
    EXPECT_EQ(got[1].header("Authorization"), "Bearer sk-m");
}

TEST(ProviderModelList, GeminiNamesLoseTheirModelsPrefix) {
    HttpStandIn server;
    // The prefix is stripped repeatedly, so "models/models/x" becomes "x". "models/" becomes empty
    // and is dropped, "raw-id" passes as it is, and entries with a numeric or absent name are
    // skipped.
    server.on("GET", "/v1beta/models",
              StubResponse::json(200, R"({"models":[{"name":"models/gemini-2.5-pro"},
                  {"name":"models/models/x"},{"name":"models/"},{"name":"raw-id"},
                  {"name":3},{"displayName":"n"}],"nextPageToken":"t"})"));
    auto ids = list_provider_models("gemini", "", "g-key", at(server));
    ASSERT_TRUE(ids.has_value()) << ids.error();
    EXPECT_EQ(*ids, (Strings{"gemini-2.5-pro", "x", "raw-id"}));
    auto got = server.requests();
    // A single request although the answer carries a nextPageToken: paging is not followed here
    // either.
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].target, "/v1beta/models?pageSize=200");
    EXPECT_EQ(got[0].header("x-goog-api-key"), "g-key");
    EXPECT_FALSE(got[0].header("Authorization").has_value());

    // A Gemini listing read as "data" gives nothing, and the other way round.
    EXPECT_EQ(list_json("gemini", data_of(2)).error(), "resposta sem modelos");
    // The list is taken from the member that belongs to the provider, so valid JSON under the
    // other name counts as no models rather than as malformed JSON.
    EXPECT_EQ(list_json("openai", R"({"models":[{"name":"models/a"}]})").error(),
              "resposta sem modelos");
}

TEST(ProviderModelList, AnthropicListWithVersionHeader) {
    HttpStandIn server;
    server.on("GET", "/v1/models",
              StubResponse::json(200, R"({"data":[{"id":"claude-opus-4-8","type":"model"}],
                                          "has_more":false,"first_id":"x"})"));
    // The base is ignored for Anthropic and Gemini.
    auto ids =
        list_provider_models("anthropic", "https://ignored.example.com", "a-key", at(server));
    ASSERT_TRUE(ids.has_value()) << ids.error();
    EXPECT_EQ(*ids, Strings{"claude-opus-4-8"});
    auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    // The route above was registered without a query, yet the recorded target keeps it, so the
    // page size can be checked here.
    EXPECT_EQ(got[0].target, "/v1/models?limit=100");
    EXPECT_EQ(got[0].header("x-api-key"), "a-key");
    EXPECT_EQ(got[0].header("anthropic-version"), "2023-06-01");
    // The key travels in x-api-key alone; a bearer header next to it would be a change in the
    // request shape.
    EXPECT_FALSE(got[0].header("Authorization").has_value());
}

TEST(ProviderModelList, BoundsOnEntriesIdsAndBody) {
    // A listing that is too long is cut, not refused: 1500 entries succeed and give 1000 ids.
    auto ids = list_json("openai", data_of(1500));
    ASSERT_TRUE(ids.has_value()) << ids.error();
    ASSERT_EQ(ids->size(), 1000u);
    // Ids start at m0, so m999 in last place shows that the first 1000 entries were kept, in
    // order.
    EXPECT_EQ(ids->back(), "m999");

    // Ids of 1..256 bytes without control characters pass unchanged.
    const std::string id256(256, 'x');
    auto sanitized = list_json("openai", R"({"data":[{"id":")" + std::string(257, 'x') +
                                             R"("},{"id":"tab\there"},)" +
                                             R"({"id":"c1\u0085x"},{"id":"del\u007f"},{"id":")" +
                                             id256 + R"("},{"id":" spaced "},{"id":"é"}]})");
    ASSERT_TRUE(sanitized.has_value()) << sanitized.error();
    EXPECT_EQ(*sanitized, (Strings{id256, " spaced ", "é"}));

    // 4 MiB exactly is read; one byte more is refused, declared or streamed.
    std::string exact = data_of(1);
    // Pads with spaces, which JSON allows after the value, so the size changes but not the
    // meaning. data_of(1) is 22 bytes long, so 4194304 - 22 = 4194282 spaces are added.
    exact += std::string(kModelListBodyLimit - exact.size(), ' ');
    EXPECT_TRUE(list_json("openai", exact).has_value());
    EXPECT_EQ(list_json("openai", exact + " ").error(), "resposta remota excede o limite local");
    StubResponse streamed;
    streamed.streamed = true;
    // The first chunk reaches the limit exactly and the second exceeds it by one byte, so the
    // count has to run across chunks.
    streamed.chunks = {BodyChunk{exact}, BodyChunk{" "}};
    EXPECT_EQ(list_with("openai", streamed).error(), "resposta remota excede o limite local");
}

TEST(ProviderModelList, MalformedAnswersGiveTheirTexts) {
    struct Case {
        const char* body;
        const char* error;
    };
    // Two groups: valid JSON without a usable id gives "resposta sem modelos", whatever its shape,
    // while text that does not parse gives "resposta JSON inválida". The second group holds a
    // missing closing brace, text after the value, an empty body and a byte that is not valid
    // UTF-8.
    const Case cases[] = {
        {R"([{"id":"a"}])", "resposta sem modelos"},
        {R"({"data":{"id":"a"}})", "resposta sem modelos"},
        {R"({"data":[]})", "resposta sem modelos"},
        {R"({"data":[{"id":""},{"id":null}]})", "resposta sem modelos"},
        {R"({})", "resposta sem modelos"},
        {R"({"data":[{"id":"a"}])", "resposta JSON inválida"},
        {R"({"data":[{"id":"a"}]} trailing)", "resposta JSON inválida"},
        {"", "resposta JSON inválida"},
        {"{\"data\":[{\"id\":\"bad\xFF\"}]}", "resposta JSON inválida"},
    };
    for (const auto& c : cases) {
        auto r = list_json("openai", c.body);
        ASSERT_FALSE(r.has_value()) << c.body;
        EXPECT_EQ(r.error(), c.error) << c.body;
    }
    // Of repeated members the last one counts, as the JSON reader keeps it.
    EXPECT_EQ(*list_json("openai", R"({"data":[{"id":"first"}],"data":[{"id":"second"}]})"),
              Strings{"second"});
    // The same rule inside one entry: "x" is replaced by "y", and the entry still yields a single
    // id.
    EXPECT_EQ(*list_json("openai", R"({"data":[{"id":"x","id":"y"}]})"), Strings{"y"});
}

TEST(ProviderModelList, RefusedCutAndSlowAnswers) {
    // A refused status: its body is not read (it is not even JSON here).
    const std::pair<const char*, int> statuses[] = {
        {"openai", 401}, {"gemini", 403}, {"anthropic", 404}};
    for (auto [provider, status] : statuses) {
        // HTML would give the JSON error if it were parsed, so getting the status text shows that
        // the status is checked first.
        auto r = list_with(provider, StubResponse::text(status, "<html>no</html>"));
        ASSERT_FALSE(r.has_value()) << provider;
        EXPECT_EQ(r.error(), tarnvik::ai::endpoint::http_status_text(status)) << provider;
    }
    // The loop above compares with the function that builds the text; this line pins the wording
    // itself.
    EXPECT_EQ(list_with("openai", StubResponse::text(401, "")).error(), "HTTP 401 Unauthorized");

    StubResponse cut = StubResponse::json(200, data_of(50));
    // What arrives is also incomplete JSON, but the broken transfer is reported as a read failure,
    // not as a parse error.
    cut.cut_after = 20;
    EXPECT_EQ(list_with("openai", cut).error(), "falha ao ler resposta remota");
    StubResponse cut_stream;
    cut_stream.streamed = true;
    cut_stream.cut_stream = true;
    cut_stream.chunks = {BodyChunk{R"({"data":[{"id":"a"})"}};
    EXPECT_EQ(list_with("openai", cut_stream).error(), "falha ao ler resposta remota");

    ProviderCallOptions short_limit;
    // One second against the 4 s delays below. Where the time runs out decides the text: before
    // the head it is a connection failure, during the body a read failure.
    short_limit.time_limit = 1s;
    StubResponse late_head = StubResponse::json(200, data_of(1));
    late_head.head_delay = 4000ms;
    EXPECT_EQ(list_with("gemini", late_head, &short_limit).error(), "falha de conexão com Gemini");
    StubResponse late_body;
    late_body.streamed = true;
    late_body.chunks = {BodyChunk{R"({"data":)"}, BodyChunk{R"([{"id":"a"}]})", 4000ms}};
    EXPECT_EQ(list_with("openai", late_body, &short_limit).error(), "falha ao ler resposta remota");
    // Slow but within the limit is fine.
    StubResponse slow;
    slow.streamed = true;
    // About 400 ms in total, against the default limit because no options are passed.
    slow.chunks = {BodyChunk{R"({"data":)", 200ms}, BodyChunk{R"([{"id":"a"}]})", 200ms}};
    EXPECT_EQ(*list_with("openai", slow), Strings{"a"});
}

TEST(ProviderModelList, EndpointAndConnectionFailures) {
    struct Case {
        const char* provider;
        const char* base;
        const char* key;
        const char* error;
    };
    // The first three rows are refused for their key or address alone. The last three pass those
    // checks and fail on connecting; the native providers leave the base empty because their
    // address comes from the hosts below.
    const Case cases[] = {
        {"openai", "https://api.example.com/v1", "", "endpoint remoto sem credencial"},
        {"zai", "http://127.0.0.1:1/v1#frag", "k",
         "endpoint base não pode conter query ou fragmento"},
        {"custom", "http://10.0.0.2/v1", "k", "HTTP só é permitido em loopback exato"},
        {"openai", "http://127.0.0.1:1/v1", "", "falha de conexão com o provider"},
        {"gemini", "", "k", "falha de conexão com Gemini"},
        {"anthropic", "", "k", "falha de conexão com Anthropic"},
    };
    ProviderCallOptions dead;
    dead.hosts.gemini = "http://127.0.0.1:1";
    // One host has a trailing slash and the other has none; both must end in the same kind of
    // connection failure.
    dead.hosts.anthropic = "http://127.0.0.1:1/";
    for (const auto& c : cases) {
        auto r = list_provider_models(c.provider, c.base, c.key, dead);
        ASSERT_FALSE(r.has_value()) << c.provider << " " << c.base;
        EXPECT_EQ(r.error(), c.error) << c.provider << " " << c.base;
    }
}
