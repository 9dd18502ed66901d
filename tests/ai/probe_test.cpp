// Endpoint probes against a loopback stand-in speaking the providers' shapes: the exact
// requests, status handling, latency up to the response head, slow, cut and refused
// answers, TLS with a throwaway CA, and cancellation.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "ai/probe/probe.hpp"
#include "envstore/envstore.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

using namespace tarnvik;
using namespace tarnvik::ai::probe;
using namespace std::chrono_literals;
using tarnvik::testing::BodyChunk;
using tarnvik::testing::HttpStandIn;
using tarnvik::testing::StubResponse;
using Clock = std::chrono::steady_clock;

namespace {

// Nothing listens on port 1 of the loopback address.
constexpr const char* kDeadBase = "http://127.0.0.1:1/v1";

ProviderCallOptions at(const HttpStandIn& server) {
    ProviderCallOptions o;
    o.hosts.gemini = server.base_url();
    o.hosts.anthropic = server.base_url();
    return o;
}

// Comparing parsed JSON ignores member order and spacing, but an extra or absent member still
// fails. A body that is not JSON makes parse throw, which fails the test.
nlohmann::json body_of(const tarnvik::testing::RecordedRequest& r) {
    return nlohmann::json::parse(r.body);
}

// Parsed from text because nlohmann brace lists can be read as an array or as an object; the text
// is plainly an array with one object. The OpenAI-compatible and Anthropic bodies share it.
const nlohmann::json kPingMessages = nlohmann::json::parse(R"([{"role":"user","content":"ping"}])");

// Reads one request head off a raw loopback socket and answers 204: the stand-in server
// drops headers whose value is empty, this one shows what was really sent.
class RawHeadServer {
  public:
    // Binds, listens and reads back the port before the thread starts, so base_url() is usable as
    // soon as the constructor returns. A client may connect before accept runs, because the
    // listening socket queues it.
    RawHeadServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port is 0 and the system picks a free one; getsockname then overwrites
        // addr with the real number.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("raw loopback server");
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve_one(); });
    }
    // Shutting the listening socket down wakes an accept that is still waiting on Linux, so the
    // join ends even if no client came. The descriptor is closed after the join because the thread
    // uses it until then.
    ~RawHeadServer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        ::close(fd_);
    }
    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The head as received; valid once the client has its answer.
    std::string head() const { return head_; }

  private:
    // Serves a single connection and then ends, so a test needs a new object for each probe.
    void serve_one() {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        // Five seconds per receive: a client that stalls makes recv fail and the loops below stop,
        // instead of blocking the join in the destructor.
        timeval tv{5, 0};
        ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::string data;
        char buf[4096];
        // The head may arrive in several pieces, so everything is collected until the blank line;
        // the last piece can already contain part of the body.
        while (data.find("\r\n\r\n") == std::string::npos) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            data.append(buf, static_cast<size_t>(n));
        }
        const size_t end = data.find("\r\n\r\n");
        if (end == std::string::npos) return;
        // Keeps the line break of the last header, so a search for "\r\nname:\r\n" finds a header
        // in any position. It is stored before the answer is sent, so it is filled in by the time
        // the client has its answer.
        head_ = data.substr(0, end + 2);
        // Take the whole body too, so closing does not reset the connection under the client.
        std::string lower = head_;
        // Header names are case-insensitive, so the length is searched in a lowered copy while
        // head_ keeps the bytes as sent. The cast matters because tolower is undefined for
        // negative char values.
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        size_t body = 0;
        // 15 is the length of "content-length:"; stoul skips the space after it and stops at the
        // line break. Without the header the body counts as 0 bytes.
        if (auto at = lower.find("content-length:"); at != std::string::npos)
            body = std::stoul(lower.substr(at + 15));
        // The body starts at end + 4, after the blank line. With end = 200 and a length of 50,
        // reading goes on until 254 bytes are there.
        while (data.size() < end + 4 + body) {
            const ssize_t n = ::recv(c, buf, sizeof buf, 0);
            if (n <= 0) break;
            data.append(buf, static_cast<size_t>(n));
        }
        // A 204 has no body, so the client needs no length to know that the answer is complete.
        const std::string answer = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
        (void)!::send(c, answer.data(), answer.size(), MSG_NOSIGNAL);
        ::close(c);
    }
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::string head_;
};

// Model names come from the environment store, which outlives a single test. Both are removed
// before and after each test, so a value set in one cannot change the request expected in another.
class ProbeTest : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override { clear(); }
    void TearDown() override { clear(); }
    static void clear() {
        envstore::unset("GEMINI_MODEL");
        envstore::unset("ANTHROPIC_MODEL");
    }
};

}  // namespace

TEST_F(ProbeTest, OpenAiCompatibleLoopbackWithoutKeySendsTheExactRequest) {
    HttpStandIn server;
    server.on("POST", "/v1/chat/completions", StubResponse::json(200, R"({"choices":[]})"));
    // The model id contains a space on purpose: it goes into the JSON body and must arrive
    // unchanged.
    auto latency = probe_openai_compatible(server.base_url() + "/v1", "", "llama-3.1 8b");
    ASSERT_TRUE(latency.has_value()) << latency.error();

    auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, "/v1/chat/completions");
    EXPECT_FALSE(got[0].header("Authorization").has_value());
    EXPECT_EQ(got[0].header("Content-Type"), "application/json");
    EXPECT_EQ(got[0].header("User-Agent"), "Tarnvik/1.0.8");
    // The whole body is compared, so any additional field in the request fails here. One output
    // token is all the probe asks for.
    EXPECT_EQ(body_of(got[0]),
              (nlohmann::json{
                  {"model", "llama-3.1 8b"}, {"max_tokens", 1}, {"messages", kPingMessages}}));

    // With a key, a bearer header; a trailing slash on the base changes nothing.
    ASSERT_TRUE(probe_openai_compatible(server.base_url() + "/v1/", "sk-1", "m").has_value());
    // The server records requests across calls, so the second probe is at index 1.
    got = server.requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].target, "/v1/chat/completions");
    EXPECT_EQ(got[1].header("Authorization"), "Bearer sk-1");
}

TEST_F(ProbeTest, OpenAiCompatibleRefusalsBeforeAnyConnection) {
    struct Case {
        const char* base;
        const char* key;
        const char* text;
    };
    // The rows on port 1 would give the connection text if a connection were tried, so their own
    // texts show that the address is checked first. A key does not make plain HTTP to a private
    // network address acceptable, and user info is refused even on loopback.
    const Case cases[] = {
        {"https://api.example.com/v1", "", "endpoint remoto sem credencial"},
        {"http://127.0.0.1:1/v1?x=1", "", "endpoint base não pode conter query ou fragmento"},
        {"http://192.168.1.10:8080/v1", "k", "HTTP só é permitido em loopback exato"},
        {"not a url", "k", "endpoint inválido"},
        {"http://user@127.0.0.1:1/v1", "", "endpoint não pode conter usuário ou senha"},
    };
    for (const auto& c : cases) {
        auto r = probe_openai_compatible(c.base, c.key, "m");
        ASSERT_FALSE(r.has_value()) << c.base;
        EXPECT_EQ(r.error(), c.text) << c.base;
    }
}

TEST_F(ProbeTest, StatusDecidesAndTheBodyIsNeverRead) {
    struct Case {
        int status;
        const char* error;  // null: success
    };
    // The range 200 to 299 is success. A 302 is reported as an error instead of being followed,
    // and a code without a standard phrase, such as 599, gets a placeholder.
    const Case cases[] = {
        {200, nullptr},
        {204, nullptr},
        {299, nullptr},
        {401, "HTTP 401 Unauthorized"},
        {429, "HTTP 429 Too Many Requests"},
        {500, "HTTP 500 Internal Server Error"},
        {302, "HTTP 302 Found"},
        {599, "HTTP 599 <unknown status code>"},
    };
    HttpStandIn server;
    // The same route is registered again in each pass, so the test relies on the latest
    // registration replacing the earlier one.
    for (const auto& c : cases) {
        // A 2xx whose body reports an error is still a success: the body is not read.
        server.on("POST", "/v1/chat/completions",
                  StubResponse::json(c.status, R"({"error":{"message":"no"}})"));
        auto r = probe_openai_compatible(server.base_url() + "/v1", "", "m");
        if (c.error) {
            ASSERT_FALSE(r.has_value()) << c.status;
            EXPECT_EQ(r.error(), c.error);
        } else {
            // The streamed text is evaluated only if the expectation fails, so error() is not
            // called on a success.
            EXPECT_TRUE(r.has_value()) << c.status << " " << r.error();
        }
    }
    // A body cut short after a 200 head does not matter either.
    StubResponse cut = StubResponse::json(200, std::string(10000, ' '));
    // Ten of the 10000 bytes arrive. In the model list a cut body is an error; here the result is
    // already settled by the head.
    cut.cut_after = 10;
    server.on("POST", "/v1/chat/completions", cut);
    EXPECT_TRUE(probe_openai_compatible(server.base_url() + "/v1", "", "m").has_value());
}

TEST_F(ProbeTest, LatencyCoversTheHeadButNotTheBody) {
    HttpStandIn server;
    StubResponse slow_head = StubResponse::json(200, "{}");
    slow_head.head_delay = 300ms;
    server.on("POST", "/v1/chat/completions", slow_head);
    auto latency = probe_openai_compatible(server.base_url() + "/v1", "", "m");
    ASSERT_TRUE(latency.has_value()) << latency.error();
    // The latency is in whole milliseconds, so a head held back for 300 ms must give at least 300.
    // The upper bound is wide for slow machines but stays below the default limit of 20 s.
    EXPECT_GE(*latency, 300u);
    EXPECT_LT(*latency, 15000u);

    // The head comes at once, the body only after 5 s: the probe does not wait for it and
    // closes the connection.
    StubResponse slow_body;
    slow_body.status = 200;
    slow_body.streamed = true;
    // The delay belongs to the chunk, not the head, so the status is there at once and the 5 s are
    // spent on the body.
    slow_body.chunks = {BodyChunk{"{}", 5000ms}};
    server.on("POST", "/v1/chat/completions", slow_body);
    const auto start = Clock::now();
    latency = probe_openai_compatible(server.base_url() + "/v1", "", "m");
    const auto took = Clock::now() - start;
    ASSERT_TRUE(latency.has_value()) << latency.error();
    EXPECT_LT(*latency, 4000u);
    // The latency is the probe's own number; this checks the real duration of the call, which
    // would pass 5 s if closing the connection waited for the body.
    EXPECT_LT(took, 4s);
    // The server has to see the connection go away, which shows that the probe dropped it rather
    // than leaving it open.
    EXPECT_TRUE(server.wait_for_client_close(1, 10s));
}

TEST_F(ProbeTest, UnreachableOrSlowProvidersGiveTheConnectionText) {
    auto dead = probe_openai_compatible(kDeadBase, "", "m");
    ASSERT_FALSE(dead.has_value());
    EXPECT_EQ(dead.error(), "falha de conexão com o provider");

    ProviderCallOptions dead_hosts;
    dead_hosts.hosts.gemini = "http://127.0.0.1:1";
    dead_hosts.hosts.anthropic = "http://127.0.0.1:1";
    // The native probes name their provider in the text, while the OpenAI-compatible one speaks of
    // "o provider" in general.
    EXPECT_EQ(probe_gemini("k", dead_hosts).error(), "falha de conexão com Gemini");
    EXPECT_EQ(probe_anthropic("k", dead_hosts).error(), "falha de conexão com Anthropic");

    // A head later than the time limit: cut off and reported as a connection failure.
    HttpStandIn server;
    StubResponse late = StubResponse::json(200, "{}");
    late.head_delay = 4000ms;
    server.on("POST", "/v1/chat/completions", late);
    auto options = at(server);
    options.time_limit = 1s;
    const auto start = Clock::now();
    auto r = probe_openai_compatible(server.base_url() + "/v1", "", "m", options);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "falha de conexão com o provider");
    // The bound lies between the 1 s limit and the 4 s delay, so it holds only if the limit ended
    // the wait.
    EXPECT_LT(Clock::now() - start, 3500ms);

    // Pins the default limit that applies to the calls made without options.
    EXPECT_EQ(ProviderCallOptions{}.time_limit, 20s);
}

TEST_F(ProbeTest, GeminiPostsTheConfiguredModelAsOneEncodedSegment) {
    HttpStandIn server;
    // Answers any path, so a wrongly built target is still recorded and shows up in the
    // comparisons below.
    server.fallback([](const auto&) { return StubResponse::json(200, "{}"); });

    // GEMINI_MODEL is unset at this point, so the built-in default model must appear in the first
    // target.
    ASSERT_TRUE(probe_gemini("g-key", at(server)).has_value());
    envstore::set("GEMINI_MODEL", "gemini-2.5-pro");
    // An empty key does not stop a native probe, unlike a remote OpenAI-compatible base without a
    // key.
    ASSERT_TRUE(probe_gemini("", at(server)).has_value());
    // An id with path and query characters stays inside its segment.
    envstore::set("GEMINI_MODEL", "../../v1/x?y#z");
    ASSERT_TRUE(probe_gemini("g", at(server)).has_value());

    auto got = server.requests();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, "/v1beta/models/gemini-3.5-flash:generateContent");
    EXPECT_EQ(got[0].header("x-goog-api-key"), "g-key");
    EXPECT_FALSE(got[0].header("Authorization").has_value());
    EXPECT_EQ(got[0].header("Content-Type"), "application/json");
    EXPECT_EQ(body_of(got[0]), nlohmann::json::parse(
                                   R"({"contents":[{"role":"user","parts":[{"text":"ping"}]}],
                                       "generationConfig":{"maxOutputTokens":1}})"));
    EXPECT_EQ(got[1].target, "/v1beta/models/gemini-2.5-pro:generateContent");
    // Each slash becomes %2F, ? becomes %3F and # becomes %23, while the dots stay. With the
    // slashes encoded, "../.." can no longer climb out of /v1beta/models/.
    EXPECT_EQ(got[2].target, "/v1beta/models/..%2F..%2Fv1%2Fx%3Fy%23z:generateContent");
    // An unencoded ? would have moved "y" into the query and cut off ":generateContent" from the
    // path.
    EXPECT_EQ(got[2].query, "");

    // A key that would start a header of its own is never sent.
    auto injected = probe_gemini("k\r\nX-Other: 1", at(server));
    ASSERT_FALSE(injected.has_value());
    EXPECT_EQ(injected.error(), "falha de conexão com Gemini");
    // The count is still 3 from the probes above, so the refused key did not reach the server even
    // as part of a request.
    EXPECT_EQ(server.request_count(), 3u);
}

TEST_F(ProbeTest, AnthropicPostsMessagesWithVersionHeader) {
    HttpStandIn server;
    server.on("POST", "/v1/messages", StubResponse::json(200, "{}"));
    envstore::set("ANTHROPIC_MODEL", "claude-sonnet-5");
    ASSERT_TRUE(probe_anthropic("a-key", at(server)).has_value());
    ASSERT_TRUE(probe_anthropic("", at(server)).has_value());

    auto got = server.requests();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].target, "/v1/messages");
    EXPECT_EQ(got[0].header("x-api-key"), "a-key");
    EXPECT_EQ(got[0].header("anthropic-version"), "2023-06-01");
    EXPECT_FALSE(got[0].header("Authorization").has_value());
    // The same three fields as in the OpenAI-compatible body; the two requests differ in path and
    // headers.
    EXPECT_EQ(body_of(got[0]),
              (nlohmann::json{
                  {"model", "claude-sonnet-5"}, {"max_tokens", 1}, {"messages", kPingMessages}}));

    server.on("POST", "/v1/messages", StubResponse::json(401, "{}"));
    EXPECT_EQ(probe_anthropic("bad", at(server)).error(), "HTTP 401 Unauthorized");
    // The provider host passes the endpoint policy like any base.
    ProviderCallOptions plain_remote;
    // A key is given, so the refusal comes from plain HTTP to a remote host, before anything is
    // sent.
    plain_remote.hosts.anthropic = "http://api.anthropic.com";
    EXPECT_EQ(probe_anthropic("k", plain_remote).error(), "HTTP só é permitido em loopback exato");
}

TEST_F(ProbeTest, NativeProbesSendAnEmptyKeyHeader) {
    {
        RawHeadServer raw;
        ProviderCallOptions o;
        o.hosts.gemini = raw.base_url();
        auto r = probe_gemini("", o);
        EXPECT_TRUE(r.has_value()) << r.error();
        // The header must be present with nothing after the colon, not left out. The line break
        // before the name ties the match to a whole header line.
        EXPECT_NE(raw.head().find("\r\nx-goog-api-key:\r\n"), std::string::npos) << raw.head();
    }
    {
        // A second server, because the first has already served its one connection.
        RawHeadServer raw;
        ProviderCallOptions o;
        o.hosts.anthropic = raw.base_url();
        auto r = probe_anthropic("", o);
        EXPECT_TRUE(r.has_value()) << r.error();
        EXPECT_NE(raw.head().find("\r\nx-api-key:\r\n"), std::string::npos) << raw.head();
        EXPECT_NE(raw.head().find("\r\nanthropic-version: 2023-06-01\r\n"), std::string::npos);
    }
}

TEST_F(ProbeTest, HttpsIsVerifiedAgainstTheTrustedCa) {
    auto certs = tarnvik::testing::make_test_certificates(tmp.path());
    HttpStandIn server(certs);
    server.on("POST", "/v1/chat/completions", StubResponse::json(200, "{}"));
    const std::string base = server.base_url() + "/v1";
    ASSERT_EQ(base.rfind("https://", 0), 0u);

    // An https base needs a key unless it is loopback; 127.0.0.1 is.
    ProviderCallOptions trusted;
    // Trust comes from this file alone and is set per call, so the next probe, made without
    // options, does not inherit it.
    trusted.http.ca_file = certs.ca_cert.string();
    EXPECT_TRUE(probe_openai_compatible(base, "", "m", trusted).has_value());
    // The system store does not know the throwaway CA.
    auto untrusted = probe_openai_compatible(base, "", "m");
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_EQ(untrusted.error(), "falha de conexão com o provider");
    // Only the trusted probe counts: the other one failed in the TLS handshake, before an HTTP
    // request could be sent.
    EXPECT_EQ(server.request_count(), 1u);
}

TEST_F(ProbeTest, ACancelAbandonsTheRequestInFlight) {
    HttpStandIn server;
    StubResponse late = StubResponse::json(200, "{}");
    late.head_delay = 10000ms;
    server.on("POST", "/v1/chat/completions", late);

    runtime::CancelHandle cancel;
    auto options = at(server);
    // The options hold a pointer, so the handle has to outlive the call; it is declared before
    // both the options and the thread that triggers it.
    options.cancel = &cancel;
    std::thread stopper([&] {
        // Waits until the request has arrived, so the cancel hits a probe that is waiting for the
        // head and not one that has yet to connect.
        server.wait_for_requests(1, 10s);
        cancel.trigger();
    });
    const auto start = Clock::now();
    auto r = probe_openai_compatible(server.base_url() + "/v1", "", "m", options);
    // Joined before the first ASSERT, which returns from the test on failure; destroying a thread
    // that is still joinable would end the whole program.
    stopper.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "falha de conexão com o provider");
    // The head would come after 10 s, so finishing within 8 s means the cancel ended the wait. The
    // caller gets the same text as for a failed connection.
    EXPECT_LT(Clock::now() - start, 8s);
}
