// The HTTP client against the loopback stand-in server: settings, requests as sent,
// bounded reads, redirects left alone, cancellation in flight, time limits and TLS with a
// throwaway CA trusted by one client only.
#include <gtest/gtest.h>

#include <thread>

#include "ai/endpoint/endpoint.hpp"
#include "ai/endpoint/http_client.hpp"
#include "ai/endpoint/http_json.hpp"
#include "envstore/envstore.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

using namespace tarnvik;
using namespace tarnvik::ai::endpoint;
using namespace std::chrono_literals;
using tarnvik::testing::HttpStandIn;
using tarnvik::testing::StubResponse;
using Clock = std::chrono::steady_clock;

namespace {

Url url_of(const HttpStandIn& s, const std::string& path) {
    auto ep = validate_endpoint_base_url(s.base_url());
    EXPECT_TRUE(ep.has_value());
    auto u = join_endpoint_path(*ep, path);
    EXPECT_TRUE(u.has_value());
    return *u;
}

// Many tests call send on the temporary this returns, so a response must stay readable after the
// client object is gone.
HttpClient client(std::chrono::nanoseconds limit = 20s, HttpClientOptions o = {}) {
    auto c = build_http_client(limit, std::move(o));
    EXPECT_TRUE(c.has_value());
    return *c;
}

// Sends one event and then keeps the connection open for 20 s without ending the body. Tests of
// early exits use bounds well below those 20 s, so a read that merely waits for the server fails
// them.
StubResponse slow_stream() {
    auto r = StubResponse::sse({"data: one\n\n"});
    r.hold_open = 20s;
    return r;
}

}  // namespace

TEST(HttpClientSettings, TimeoutsAndUserAgent) {
    auto five = client(5s);
    EXPECT_EQ(five.settings().total_timeout, 5s);
    // The connect timeout follows the total limit but is capped at 10 s: a limit of 5 s gives 5 s,
    // and 180 s gives 10 s below. The read timeout equals the total in both cases.
    EXPECT_EQ(five.settings().connect_timeout, 5s);
    EXPECT_EQ(five.settings().read_timeout, 5s);
    auto chat = client(180s);
    EXPECT_EQ(chat.settings().total_timeout, 180s);
    EXPECT_EQ(chat.settings().connect_timeout, 10s);
    EXPECT_EQ(chat.settings().read_timeout, 180s);
    EXPECT_EQ(chat.settings().user_agent, "Tarnvik/1.0.8");
    // A limit below a millisecond still limits (curl reads 0 as "no limit").
    EXPECT_EQ(client(1ns).settings().total_timeout, 1ms);
}

TEST(HttpClientSettings, StatusTexts) {
    EXPECT_EQ(http_status_text(404), "HTTP 404 Not Found");
    EXPECT_EQ(http_status_text(401), "HTTP 401 Unauthorized");
    EXPECT_EQ(http_status_text(429), "HTTP 429 Too Many Requests");
    EXPECT_EQ(http_status_text(503), "HTTP 503 Service Unavailable");
    // A code with no registered reason still gives a complete text, with a placeholder in place of
    // the reason.
    EXPECT_EQ(http_status_text(599), "HTTP 599 <unknown status code>");
}

TEST(HttpClient, SendsTheRequestAsGiven) {
    HttpStandIn server;
    server.on("POST", "/v1/echo", StubResponse::json(201, R"({"ok":true})"));
    auto req = HttpRequest::post(url_of(server, "/v1/echo"), R"({"a":1})", "application/json");
    req.headers.emplace_back("Authorization", "Bearer k");
    auto resp = client().send(req);
    ASSERT_TRUE(resp.has_value()) << resp.error().message;
    EXPECT_EQ(resp->status(), 201);
    EXPECT_EQ(resp->header("content-type"), "application/json");
    // {"ok":true} is 11 bytes long.
    EXPECT_EQ(resp->content_length(), 11u);
    // Reading the body consumes the response, so status and headers are checked before the move.
    auto doc = read_json_bounded(std::move(*resp), 1024);
    ASSERT_TRUE(doc.has_value()) << doc.error();
    EXPECT_EQ((*doc)["ok"], true);

    auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, "/v1/echo");
    EXPECT_EQ(got[0].body, R"({"a":1})");
    EXPECT_EQ(got[0].header("User-Agent"), "Tarnvik/1.0.8");
    EXPECT_EQ(got[0].header("Content-Type"), "application/json");
    EXPECT_EQ(got[0].header("Authorization"), "Bearer k");
    // An Expect header would ask the server for a go-ahead before the body is sent; the client
    // must not add one by itself.
    EXPECT_FALSE(got[0].header("Expect").has_value());
}

TEST(HttpClient, RefusesHeadersThatCouldSplitTheRequest) {
    HttpStandIn server;
    auto req = HttpRequest::get(url_of(server, "/x"));
    // Sent as it is, the CR LF would end the Authorization line and turn the rest into a header of
    // its own.
    req.headers.emplace_back("Authorization", "Bearer k\r\nX-Evil: 1");
    auto resp = client().send(req);
    ASSERT_FALSE(resp.has_value());
    EXPECT_EQ(resp.error().kind, SendError::Kind::Failed);
    // A count of zero shows that the refusal comes before anything is sent.
    EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClient, LeavesRedirectsToTheCaller) {
    HttpStandIn server;
    StubResponse redirect = StubResponse::text(302, "moved");
    redirect.headers.emplace_back("Location", server.base_url() + "/elsewhere");
    server.on("GET", "/start", redirect);
    server.on("GET", "/elsewhere", StubResponse::text(200, "followed"));
    auto resp = client().send(HttpRequest::get(url_of(server, "/start")));
    ASSERT_TRUE(resp.has_value());
    EXPECT_EQ(resp->status(), 302);
    EXPECT_EQ(*read_body_bounded(std::move(*resp), 100), "moved");
    // A second request would mean that the client had followed Location by itself.
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClient, ConnectionFailureIsASendError) {
    int port;
    {
        // The inner scope destroys the server, which leaves a port with no listener behind it. The
        // port number has to be copied out before that.
        HttpStandIn gone;
        port = gone.port();
    }
    auto u = parse_url("http://127.0.0.1:" + std::to_string(port) + "/");
    auto resp = client().send(HttpRequest::get(*u));
    ASSERT_FALSE(resp.has_value());
    EXPECT_EQ(resp.error().kind, SendError::Kind::Failed);
    EXPECT_FALSE(resp.error().message.empty());
}

TEST(HttpClientBodies, ReadUpToTheLimitAndNoFurther) {
    HttpStandIn server;
    server.on("GET", "/fixed", StubResponse::text(200, "0123456789"));
    // The same ten bytes as the fixed body, but in two pieces of five, so the limit has to hold
    // across chunks. With a limit of 9 the first piece fits and the second brings the total to 10.
    StubResponse streamed = StubResponse::sse({"01234", "56789"});
    server.on("GET", "/streamed", streamed);
    for (const char* path : {"/fixed", "/streamed"}) {
        auto exact = client().send(HttpRequest::get(url_of(server, path)));
        ASSERT_TRUE(exact.has_value());
        // The limit is inclusive: ten bytes pass with a limit of 10.
        auto body = read_body_bounded(std::move(*exact), 10);
        ASSERT_TRUE(body.has_value()) << path << ": " << body.error();
        EXPECT_EQ(*body, "0123456789");

        // The first response was used up by its read, so the smaller limit needs a new request.
        auto over = client().send(HttpRequest::get(url_of(server, path)));
        ASSERT_TRUE(over.has_value());
        auto refused = read_body_bounded(std::move(*over), 9);
        ASSERT_FALSE(refused.has_value()) << path;
        EXPECT_EQ(refused.error(), "resposta remota excede o limite local") << path;
    }
}

TEST(HttpClientBodies, ZeroLimitIsRefusedBeforeReading) {
    HttpStandIn server;
    server.on("GET", "/slow", slow_stream());
    auto resp = client().send(HttpRequest::get(url_of(server, "/slow")));
    ASSERT_TRUE(resp.has_value());
    auto t0 = Clock::now();
    auto r = read_body_bounded(std::move(*resp), 0);
    // Waiting for the end of this stream would take about 20 s, so a quick return shows that the
    // limit is checked first.
    EXPECT_LT(Clock::now() - t0, 5s);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "limite de resposta inválido");
}

TEST(HttpClientBodies, CutBodiesAndBadJsonAreErrors) {
    HttpStandIn server;
    StubResponse cut = StubResponse::text(200, std::string(1000, 'x'));
    // The body stops after 100 of its 1000 bytes.
    cut.cut_after = 100;
    server.on("GET", "/cut", cut);
    StubResponse cut_stream = StubResponse::sse({"data: a\n\n"});
    cut_stream.cut_stream = true;
    server.on("GET", "/cut-stream", cut_stream);
    server.on("GET", "/bad-json", StubResponse::json(200, "{\"a\":"));
    for (const char* path : {"/cut", "/cut-stream"}) {
        auto resp = client().send(HttpRequest::get(url_of(server, path)));
        ASSERT_TRUE(resp.has_value());
        // The limit of 1 MiB is far above both bodies, so only the cut can cause the error.
        auto body = read_body_bounded(std::move(*resp), 1 << 20);
        ASSERT_FALSE(body.has_value()) << path;
        EXPECT_EQ(body.error(), "falha ao ler resposta remota") << path;
    }
    auto bad = client().send(HttpRequest::get(url_of(server, "/bad-json")));
    ASSERT_TRUE(bad.has_value());
    auto doc = read_json_bounded(std::move(*bad), 1024);
    ASSERT_FALSE(doc.has_value());
    EXPECT_EQ(doc.error(), "resposta JSON inválida");

    // The same cut body, now with a limit of 10: the limit is exceeded before the cut at 100 bytes
    // matters, so the limit error is the one reported.
    auto big = client().send(HttpRequest::get(url_of(server, "/cut")));
    ASSERT_TRUE(big.has_value());
    EXPECT_EQ(read_json_bounded(std::move(*big), 10).error(),
              "resposta remota excede o limite local");
}

TEST(HttpClientCancel, ACancelAbortsABodyReadInFlight) {
    HttpStandIn server;
    server.on("GET", "/slow", slow_stream());
    runtime::CancelHandle cancel;
    // With 180 s allowed in total and between reads, no timeout can end the wait before the cancel
    // does.
    auto resp = client(180s).send(HttpRequest::get(url_of(server, "/slow")), &cancel);
    ASSERT_TRUE(resp.has_value());
    auto first = resp->next_chunk();
    // The outer result tells success from failure, and the inner value is empty once the body has
    // ended. Taking the first chunk here leaves the next read with nothing to return, so it has to
    // block.
    ASSERT_TRUE(first.has_value() && first->has_value());
    EXPECT_EQ(**first, "data: one\n\n");

    std::thread stopper([&] {
        // The pause gives the main thread time to enter the blocking read before the cancel
        // arrives.
        std::this_thread::sleep_for(100ms);
        cancel.trigger();
    });
    auto t0 = Clock::now();
    auto next = resp->next_chunk();
    auto waited = Clock::now() - t0;
    stopper.join();
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(next.error().kind, BodyError::Kind::Cancelled);
    // The wait ends with the cancel, not with the 20 s the server holds the stream.
    EXPECT_LT(waited, 5s);
    { auto dropped = std::move(*resp); }
    // The block above moves the response out and destroys it, which must close the connection. The
    // 10 s allowed here are shorter than the server's 20 s hold, so the close has to come from the
    // client.
    EXPECT_TRUE(server.wait_for_client_close(1, 10s));
}

TEST(HttpClientCancel, ACancelEndsTheWaitForTheHead) {
    HttpStandIn server;
    StubResponse slow = StubResponse::text(200, "late");
    slow.head_delay = 3s;
    server.on("GET", "/late", slow);
    runtime::CancelHandle cancel;
    std::thread stopper([&] {
        // Cancelling only after the server has seen the request places the cancel in the 3 s wait
        // for the head, not in the connect phase.
        server.wait_for_requests(1);
        cancel.trigger();
    });
    auto t0 = Clock::now();
    auto resp = client().send(HttpRequest::get(url_of(server, "/late")), &cancel);
    // The join comes before the first ASSERT, because a failed ASSERT returns from the test and
    // destroying a joinable thread ends the program.
    stopper.join();
    ASSERT_FALSE(resp.has_value());
    EXPECT_EQ(resp.error().kind, SendError::Kind::Cancelled);
    // Less than the 3 s head delay, so the late answer cannot be what ended the wait.
    EXPECT_LT(Clock::now() - t0, 2500ms);

    runtime::CancelHandle already;
    // A handle triggered before the call must make send fail as cancelled too.
    already.trigger();
    auto none = client().send(HttpRequest::get(url_of(server, "/late")), &already);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().kind, SendError::Kind::Cancelled);
}

TEST(HttpClientTimeouts, TheWholeExchangeMustFitTheLimit) {
    HttpStandIn server;
    server.on("GET", "/slow", slow_stream());
    // The head and first event arrive at once, so the 400 ms run out during the second read. The
    // limit therefore covers the body as well as the wait for the head.
    auto resp = client(400ms).send(HttpRequest::get(url_of(server, "/slow")));
    ASSERT_TRUE(resp.has_value());
    auto t0 = Clock::now();
    ASSERT_TRUE(resp->next_chunk().has_value());
    auto next = resp->next_chunk();
    ASSERT_FALSE(next.has_value());
    // Running out of time is a transport error, kept apart from a cancel by the caller.
    EXPECT_EQ(next.error().kind, BodyError::Kind::Transport);
    EXPECT_NE(next.error().message.find("timed out"), std::string::npos) << next.error().message;
    EXPECT_LT(Clock::now() - t0, 10s);
}

TEST(HttpClientProxy, ProxySettingsComeFromTheEnvironmentStore) {
    HttpStandIn server;
    server.on("GET", "/x", StubResponse::text(200, "direct"));
    HttpStandIn proxy;
    // A proxied plain HTTP request carries the full URL as its target, so the proxy answers
    // through a fallback and not through a registered path.
    proxy.fallback([](const tarnvik::testing::RecordedRequest&) {
        return StubResponse::text(200, "proxied");
    });
    envstore::set("http_proxy", proxy.base_url());
    auto via = client().send(HttpRequest::get(url_of(server, "/x")));
    // http_proxy is still set here, so the direct answer shows that no_proxy overrides it for this
    // host. Each request builds a new client, which picks up the settings in force at that moment.
    envstore::set("no_proxy", "127.0.0.1");
    auto direct = client().send(HttpRequest::get(url_of(server, "/x")));
    // Both variables are removed before any ASSERT can leave the test, or later tests could be
    // sent through a proxy that no longer exists.
    envstore::unset("http_proxy");
    envstore::unset("no_proxy");
    ASSERT_TRUE(via.has_value());
    EXPECT_EQ(*read_body_bounded(std::move(*via), 100), "proxied");
    ASSERT_TRUE(direct.has_value());
    EXPECT_EQ(*read_body_bounded(std::move(*direct), 100), "direct");
}

class HttpClientTls : public tarnvik::testing::TempDirTest {};

TEST_F(HttpClientTls, TrustsTheTestCaOnlyWhereAskedTo) {
    auto certs = tarnvik::testing::make_test_certificates(tmp.path());
    HttpStandIn server(certs);
    server.on("GET", "/v1/models", StubResponse::json(200, R"({"data":[]})"));
    // rfind with position 0 matches only at the start, so this confirms that the server really
    // speaks HTTPS.
    ASSERT_EQ(server.base_url().rfind("https://", 0), 0u);

    auto trusted = client(20s, HttpClientOptions{certs.ca_cert.string()});
    auto resp = trusted.send(HttpRequest::get(url_of(server, "/v1/models")));
    ASSERT_TRUE(resp.has_value()) << resp.error().message;
    EXPECT_EQ(resp->status(), 200);
    EXPECT_EQ(*read_body_bounded(std::move(*resp), 100), R"({"data":[]})");

    // The system's trust store does not know the throwaway CA: verification refuses it.
    auto plain = client(20s).send(HttpRequest::get(url_of(server, "/v1/models")));
    ASSERT_FALSE(plain.has_value());
    EXPECT_EQ(plain.error().kind, SendError::Kind::Failed);
    // Only the trusted client's request was recorded; the refused handshake never delivered one.
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClientTransfers, NoDeadlineOnTheWholeExchangeOnlyBetweenReads) {
    // The read gap is far above the server's pauses, so a loaded machine's scheduling delays
    // cannot make one of them look like a stall; the pauses still add up to more than it.
    constexpr auto kReadGap = 1500ms;
    auto c = build_transfer_http_client(30s, kReadGap);
    ASSERT_TRUE(c.has_value());
    // Zero stands for no limit on the whole exchange, which leaves the connect and read timeouts
    // as the only bounds.
    EXPECT_EQ(c->settings().total_timeout, 0ms);
    EXPECT_EQ(c->settings().connect_timeout, 30s);
    EXPECT_EQ(c->settings().read_timeout, kReadGap);

    // Chunks 100 ms apart over two seconds: longer than the read gap in total, never
    // between two reads.
    HttpStandIn server;
    StubResponse r;
    r.streamed = true;
    std::string expected;
    // Twenty pauses of 100 ms add up to 2 s, above the 1.5 s read gap, while each pause stays far
    // below it.
    for (int i = 0; i < 20; ++i) {
        r.chunks.push_back({"part" + std::to_string(i), 100ms});
        expected += r.chunks.back().bytes;
    }
    server.on("GET", "/slow", r);
    const auto start = std::chrono::steady_clock::now();
    auto resp = c->send(HttpRequest::get(url_of(server, "/slow")));
    ASSERT_TRUE(resp.has_value());
    std::string all, chunk;
    for (;;) {
        // Each call puts the next piece into the caller's buffer and returns false at the end of
        // the body, so the buffer is appended only after that check.
        auto got = resp->next_chunk_into(chunk);
        ASSERT_TRUE(got.has_value()) << got.error().message;
        if (!*got) break;
        all += chunk;
    }
    EXPECT_EQ(all, expected);
    EXPECT_GT(std::chrono::steady_clock::now() - start, kReadGap);  // the whole outlasted a gap

    // A gap longer than the read timeout ends the body.
    StubResponse stall = StubResponse::sse({"data: one\n\n"});
    // The 5 s of silence exceed the 1.5 s gap, so the read must fail before the server lets go.
    stall.hold_open = 5s;
    server.on("GET", "/stall", stall);
    auto stalled = c->send(HttpRequest::get(url_of(server, "/stall")));
    ASSERT_TRUE(stalled.has_value());
    bool failed = false;
    // The event may arrive in more than one piece, so several reads are allowed before the
    // failure. A body that ends normally leaves the loop with failed still false, and the test
    // then fails.
    for (int i = 0; i < 10 && !failed; ++i) {
        auto got = stalled->next_chunk_into(chunk);
        if (!got.has_value())
            failed = true;
        else if (!*got)
            break;
    }
    EXPECT_TRUE(failed);
}
