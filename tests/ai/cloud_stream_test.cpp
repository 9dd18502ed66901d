// The cloud chat stream against a loopback stand-in speaking the OpenAI-compatible
// streaming protocol.
#include <gtest/gtest.h>

#include <thread>

#include "ai/cloud_stream.hpp"
#include "ai/routes.hpp"
#include "stream_test_support.hpp"
#include "support/http_server.hpp"
#include "support/temp_dir.hpp"

using namespace tarnvik;
using namespace tarnvik::ai;
using namespace tarnvik::ai::testing;
using namespace std::chrono_literals;
using tarnvik::testing::HttpStandIn;
using tarnvik::testing::StubResponse;
using Strings = std::vector<std::string>;

namespace {

constexpr const char* kPath = "/v1/chat/completions";

BrainRoute route_to(const HttpStandIn& s, std::string key = "",
                    ProviderKind kind = ProviderKind::named("local")) {
    return BrainRoute{s.base_url() + kPath, std::move(key), "m", std::nullopt, std::move(kind)};
}

// One distinct letter per section makes each easy to find in the exact request body.
ChatRequest request_su() {
    ChatRequest r;
    r.system = "S";
    r.user = "U";
    return r;
}

// Opens a stream and reads it to the end. Draining is what sends the request, as opening alone
// connects to nothing. The cancel handle is never triggered, so the stream ends by itself.
Strings run(const BrainRoute& route, ChatRequest req = request_su(), const BrainSeams& seams = {}) {
    auto s = open_brain_stream(route, std::move(req), runtime::CancelHandle(), seams);
    return describe_all(drain(*s));
}

// Each call has its own server, and the events come back as plain strings, so nothing refers to
// the server once it is destroyed.
Strings serve_and_run(std::vector<std::string> chunks,
                      ProviderKind kind = ProviderKind::named("local")) {
    HttpStandIn server;
    server.on("POST", kPath, StubResponse::sse(std::move(chunks)));
    return run(route_to(server, "", std::move(kind)));
}

}  // namespace

TEST(CloudStream, LoopbackWithoutKeySendsTheExactRequest) {
    HttpStandIn server;
    // The last chunk follows "[DONE]" and must not appear as a token.
    server.on("POST", kPath,
              StubResponse::sse(
                  {token_chunk("Hel"), token_chunk("lo"), kDoneChunk, token_chunk("late")}));
    EXPECT_EQ(run(route_to(server)), (Strings{"Token(Hel)", "Token(lo)", "Done"}));

    auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, kPath);
    // An empty key leaves the header out altogether; no empty bearer value is sent.
    EXPECT_FALSE(got[0].header("Authorization").has_value());
    EXPECT_EQ(got[0].header("Content-Type"), "application/json");
    EXPECT_EQ(got[0].header("User-Agent"), "Tarnvik/1.0.8");
    // The body is compared as text, so the order of the JSON keys is fixed along with their
    // values.
    EXPECT_EQ(
        got[0].body,
        R"({"messages":[{"content":"S","role":"system"},{"content":"U","role":"user"}],"model":"m","stream":true})");
}

TEST(CloudStream, KeyGoesAsBearerAndSectionsAsOneUserMessage) {
    HttpStandIn server;
    server.on("POST", kPath, StubResponse::sse({token_chunk("ok"), kDoneChunk}));
    // The system text is left unset on purpose: the request still carries a system message, with
    // empty content.
    ChatRequest req;
    req.memory = "M";
    req.recency = "R";
    req.user = "U";
    // A blank section is skipped together with its separator, so the user message ends at "U".
    req.attachment = "  ";
    EXPECT_EQ(run(route_to(server, "k1"), req), (Strings{"Token(ok)", "Done"}));
    auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].header("Authorization"), "Bearer k1");
    // The order is recency, memory, user, joined by blank lines, whatever order the fields were
    // set in.
    EXPECT_EQ(
        got[0].body,
        R"({"messages":[{"content":"","role":"system"},{"content":"R\n\nM\n\nU","role":"user"}],"model":"m","stream":true})");
}

TEST(CloudStream, RefusalsBeforeAnyConnection) {
    // A remote endpoint without a key; no connection is tried (the host does not exist).
    BrainRoute remote{"https://api.example.invalid/v1/chat/completions", "", "m", std::nullopt,
                      ProviderKind::zai()};
    EXPECT_EQ(run(remote), (Strings{"Failed(endpoint remoto sem credencial)"}));
    // A key is given here, so the query string is the only reason left to refuse the URL.
    BrainRoute query{"https://api.example.invalid/v1/chat/completions?x=1", "k", "m", std::nullopt,
                     ProviderKind::zai()};
    EXPECT_EQ(run(query), (Strings{"Failed(endpoint base não pode conter query ou fragmento)"}));
    BrainRoute plain{"http://10.1.2.3/v1/chat/completions", "k", "m", std::nullopt,
                     ProviderKind::zai()};
    EXPECT_EQ(run(plain), (Strings{"Failed(HTTP só é permitido em loopback exato)"}));
}

TEST(CloudStream, StatusFailures) {
    HttpStandIn server;
    // The error text in this body does not reach the event; the message is built from the status
    // alone.
    server.on("POST", kPath, StubResponse::json(404, R"({"error":"nope"})"));
    server.on("POST", "/busy/chat/completions", StubResponse::json(429, "{}"));
    server.on("POST", "/teapot/chat/completions", StubResponse::json(299, "{}"));
    EXPECT_EQ(run(route_to(server)), (Strings{"Failed(HTTP 404 Not Found)"}));

    // This route and the next share URL, key and answer and differ only in the case of the
    // provider name. "Nimbrel" turns a 429 into its own capacity code, and "nimbrel" gets the
    // general message.
    BrainRoute hosted{server.base_url() + "/busy/chat/completions", "t", "m", std::nullopt,
                      ProviderKind::named("Nimbrel")};
    EXPECT_EQ(run(hosted), (Strings{"Failed(nimbrel_capacity)"}));
    BrainRoute other{server.base_url() + "/busy/chat/completions", "t", "m", std::nullopt,
                     ProviderKind::named("nimbrel")};
    EXPECT_EQ(run(other), (Strings{"Failed(HTTP 429 Too Many Requests)"}));
    // 299 is a success without a standard phrase; its empty body ends the stream.
    BrainRoute odd{server.base_url() + "/teapot/chat/completions", "", "m", std::nullopt,
                   ProviderKind::open_ai()};
    EXPECT_EQ(run(odd), (Strings{"Done"}));
}

// How the body ends tells whether the answer is whole: "[DONE]" or a finish reason say so;
// a body that stops after content without either was cut, and what arrived is kept.
TEST(CloudStream, ABodyEndingWithoutDoneIsWholeOnlyAfterAFinishReason) {
    HttpStandIn server;
    // An answer without a body and without content is a plain end, not a cut one.
    server.on("POST", kPath, StubResponse::text(204, ""));
    EXPECT_EQ(run(route_to(server)), (Strings{"Done"}));
    // The delta is empty, so this chunk gives no token and only records that the answer is
    // complete.
    const std::string finished =
        "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\n";
    // Carries text together with a null reason: its token must come through, but it must not count
    // as a finish.
    const std::string null_finish =
        "data: {\"choices\":[{\"delta\":{\"content\":\"b\"},\"finish_reason\":null}]}\n\n";
    struct Case {
        const char* name;
        std::vector<std::string> chunks;
        Strings events;
    };
    const std::vector<Case> cases = {
        {"dropped mid-answer", {token_chunk("a")}, {"Token(a)", "Done(cut off: stream ended)"}},
        {"a null finish reason is none",
         {token_chunk("a"), null_finish},
         {"Token(a)", "Token(b)", "Done(cut off: stream ended)"}},
        {"finish reason, no [DONE]", {token_chunk("a"), finished}, {"Token(a)", "Done"}},
        {"[DONE], no finish reason", {token_chunk("a"), kDoneChunk}, {"Token(a)", "Done"}},
        {"nothing came", {"data: {\"choices\":[]}\n\n"}, {"Done"}},
    };
    for (const auto& c : cases) {
        // Puts the case name into the failure message, since all cases share one assertion.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(serve_and_run(c.chunks), c.events);
    }
}

// Once content has arrived, a chunk that does not decode ends the answer, kept and marked
// with the decoder's reason; nothing after it is read.
TEST(CloudStream, AnUndecodableChunkAfterContentEndsTheAnswerAsCutOff) {
    // The second chunk is valid JSON but its choice has no delta. The mark on Done carries the
    // decoder's message, and neither "never" nor "[DONE]" is reached.
    EXPECT_EQ(serve_and_run({token_chunk("a"), "data: {\"choices\":[{\"index\":0}]}\n\n",
                             token_chunk("never"), kDoneChunk}),
              (Strings{"Token(a)", "Done(cut off: missing field `delta`)"}));
    // Any finish reason that is not null makes the answer complete, "length" included. The broken
    // chunk sent after it therefore leaves a plain Done without the cut-off mark.
    const std::string finished =
        "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}]}\n\n";
    EXPECT_EQ(serve_and_run({token_chunk("a"), finished, "data: {oops\n\n"}),
              (Strings{"Token(a)", "Done"}));
}

TEST(CloudStream, ChunkShapes) {
    // Three events travel in one body chunk, so events must be split at blank lines and not at
    // chunk borders. Tokens of whitespace are real text and may not be dropped.
    const std::string blank_then_real = token_chunk(" ") + token_chunk("\n") + kDoneChunk;
    EXPECT_EQ(serve_and_run({blank_then_real}), (Strings{"Token( )", "Token(\n)", "Done"}));
    // A NUL is dropped from the text; a chunk of NULs only carries no token.
    auto raw = [](const char* escaped) {
        return "data: {\"choices\":[{\"delta\":{\"content\":\"" + std::string(escaped) +
               "\"}}]}\n\n";
    };
    EXPECT_EQ(serve_and_run({raw("a\\u0000b"), raw("\\u0000\\u0000"), raw("c"), kDoneChunk}),
              (Strings{"Token(ab)", "Token(c)", "Done"}));
    // An empty delta and an empty list of choices are both valid and give no event at all.
    EXPECT_EQ(serve_and_run({"data: {\"choices\":[{\"delta\":{}}]}\n\ndata: {\"choices\":[]}\n\n",
                             token_chunk("x"), kDoneChunk}),
              (Strings{"Token(x)", "Done"}));
    // Only the first choice is read; the text of the second is ignored.
    EXPECT_EQ(
        serve_and_run(
            {"data: "
             "{\"choices\":[{\"delta\":{\"content\":\"a\"}},{\"delta\":{\"content\":\"b\"}}]}\n\n",
             kDoneChunk}),
        (Strings{"Token(a)", "Done"}));
    // An error takes precedence over choices in the same chunk, so "x" is not given out, and it
    // ends the stream before the next chunk.
    EXPECT_EQ(serve_and_run({"data: "
                             "{\"error\":{\"message\":\"quota\"},\"choices\":[{\"delta\":{"
                             "\"content\":\"x\"}}]}\n\n",
                             token_chunk("never")}),
              (Strings{"Failed(quota)"}));
    // An error object without a message gets a fixed text, so the failure is never blank.
    EXPECT_EQ(serve_and_run({"data: {\"error\":{}}\n\n"}),
              (Strings{"Failed(provider stream failed)"}));
    // Events of other names and comments are read like any other; ids and retries are ignored.
    EXPECT_EQ(serve_and_run(
                  {": keep-alive\n\nevent: delta\nid: 3\nretry: 10\n" + token_chunk("y").substr(0),
                   kDoneChunk}),
              (Strings{"Token(y)", "Done"}));
}

TEST(CloudStream, UndecodableChunkIsReportedAndTheStreamGoesOn) {
    // No content has arrived before these chunks, which is the difference from the cut-off test
    // above: each bad chunk becomes a Failed event and reading goes on to the token and Done.
    auto events = serve_and_run({"data: {\"choices\":[{\"index\":0}]}\n\n", "data: \n\n",
                                 "data: {\"choices\":[],\"choices\":[]}\n\n", token_chunk("after"),
                                 kDoneChunk});
    ASSERT_EQ(events.size(), 5u) << ::testing::PrintToString(events);
    EXPECT_EQ(events[0], "Failed(missing field `delta`)");
    // The empty data line is not valid JSON. Only the position part of the parser's message is
    // checked, not its full wording.
    EXPECT_NE(events[1].find("at line 1 column"), std::string::npos) << events[1];
    EXPECT_EQ(events[2], "Failed(duplicate field `choices`)");
    EXPECT_EQ(events[3], "Token(after)");
    EXPECT_EQ(events[4], "Done");
}

TEST(CloudStream, BrokenBodies) {
    HttpStandIn server;
    // Sends a whole event and then breaks the transfer, unlike a body that simply ends, which
    // gives Done with a cut-off mark.
    auto cut = StubResponse::sse({token_chunk("a")});
    cut.cut_stream = true;
    server.on("POST", kPath, cut);
    auto events = run(route_to(server));
    ASSERT_EQ(events.size(), 2u) << ::testing::PrintToString(events);
    EXPECT_EQ(events[0], "Token(a)");
    // rfind with position 0 tests for a prefix; the text after it comes from the transport and is
    // left open.
    EXPECT_EQ(events[1].rfind("Failed(Transport error: ", 0), 0u) << events[1];

    auto bad_utf8 = serve_and_run({token_chunk("a"), "data: \xFF\xFE\n\n"});
    ASSERT_EQ(bad_utf8.size(), 2u);
    // The index in the message counts from the start of the whole body: the length of the first
    // event, plus the 6 bytes of "data: " before the byte FF.
    const size_t bad_at = token_chunk("a").size() + 6;
    EXPECT_EQ(bad_utf8[1], "Failed(UTF8 error: invalid utf-8 sequence of 1 bytes from index " +
                               std::to_string(bad_at) + ")");

    int port;
    {
        // Lives just long enough to obtain a port. Once the inner scope ends, nothing listens
        // there and the connection is refused.
        HttpStandIn gone;
        port = gone.port();
    }
    BrainRoute refused{"http://127.0.0.1:" + std::to_string(port) + kPath, "", "m", std::nullopt,
                       ProviderKind::open_ai()};
    EXPECT_EQ(run(refused), (Strings{"Failed(falha de conexão com o provider)"}));
}

TEST(CloudStream, IsLazy) {
    HttpStandIn server;
    server.on("POST", kPath, StubResponse::sse({kDoneChunk}));
    auto s = open_brain_stream(route_to(server), request_su(), runtime::CancelHandle());
    // Gives a request started by opening the stream time to arrive, so that the zero below means
    // something.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(server.request_count(), 0u);
    EXPECT_EQ(describe_all(drain(*s)), (Strings{"Done"}));
    EXPECT_EQ(server.request_count(), 1u);
}

TEST(CloudStreamCancel, ACancelDuringASlowStreamClosesTheTransfer) {
    HttpStandIn server;
    auto slow = StubResponse::sse({token_chunk("first")});
    // After its only event the server keeps the connection open for 30 seconds, so the second
    // next() blocks with nothing to read.
    slow.hold_open = 30s;
    server.on("POST", kPath, slow);
    runtime::CancelHandle cancel;
    auto s = open_brain_stream(route_to(server), request_su(), cancel);
    // Receiving one token proves that the transfer is under way, so the cancel hits a running
    // stream and not one still to be opened.
    auto first = s->next();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(describe(*first), "Token(first)");

    std::chrono::steady_clock::time_point triggered;
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        // Taken just before the trigger, so the measured delays include the trigger itself. The
        // main thread reads the value only after join, which keeps the access free of a race.
        triggered = std::chrono::steady_clock::now();
        cancel.trigger();
    });
    EXPECT_FALSE(s->next().has_value());  // no event after a cancel
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();
    // A cancelled stream stays ended; a further pull neither blocks nor reconnects.
    EXPECT_FALSE(s->next().has_value());
    // The stream ended on the cancel itself; it did not wait for the held stream. The
    // bounds are generous for a loaded machine; the benchmark measures the real delay.
    EXPECT_LT(ended - triggered, 2s);
    // The end of the stream on this side does not prove that the connection was dropped, so the
    // server has to confirm it.
    ASSERT_TRUE(server.wait_for_client_close(1, 10s))
        << "the stand-in never saw the connection close";
    auto closed = server.last_client_close();
    ASSERT_TRUE(closed.has_value());
    // Far below the 30 second hold, so the close came from the client and not from the server
    // giving up.
    EXPECT_LT(*closed - triggered, 3s);
}

TEST(CloudStreamCancel, CancelledBeforeTheFirstPullSendsNothing) {
    HttpStandIn server;
    server.on("POST", kPath, StubResponse::sse({kDoneChunk}));
    runtime::CancelHandle cancel;
    // Triggered before the stream is even opened, so the first pull must notice it before
    // connecting.
    cancel.trigger();
    auto s = open_brain_stream(route_to(server), request_su(), cancel);
    EXPECT_FALSE(s->next().has_value());
    EXPECT_EQ(server.request_count(), 0u);
}

// Provides the temporary directory that the generated certificates are written to.
class CloudStreamTls : public tarnvik::testing::TempDirTest {};

TEST_F(CloudStreamTls, StreamsOverHttpsWithATrustedTestCa) {
    // Must exist before the server is made, as the server is built from these certificates.
    auto certs = tarnvik::testing::make_test_certificates(tmp.path());
    HttpStandIn server(certs);
    server.on("POST", kPath, StubResponse::sse({token_chunk("secure"), kDoneChunk}));
    BrainSeams seams;
    // The test CA is passed in for this run only; the second run uses default seams and so does
    // not know the issuer.
    seams.cloud.http.ca_file = certs.ca_cert.string();
    EXPECT_EQ(run(route_to(server, "k"), request_su(), seams), (Strings{"Token(secure)", "Done"}));
    // Without the test CA the certificate is refused like any unknown issuer.
    EXPECT_EQ(run(route_to(server, "k")), (Strings{"Failed(falha de conexão com o provider)"}));
}
