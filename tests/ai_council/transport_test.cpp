// One council call against loopback stand-ins: the three cloud formats, their failures, the
// cancel of a transfer in flight, and the local path through the brain stream seams.
#include <gtest/gtest.h>

#include <thread>

#include "ai/council/transport.hpp"
#include "ai/endpoint/endpoint.hpp"
#include "ai/routes.hpp"
#include "council_test_support.hpp"

namespace tarnvik::ai::council::test {
namespace {

using namespace std::chrono_literals;

// The user text holds an accent, quotes and a newline, so the exact bodies compared below also
// check the JSON escaping. The default handle is never triggered, and 60 seconds leaves ample time
// for a loopback call.
SeatCallInput input_for(BrainEntry brain, runtime::CancelHandle cancel = {},
                        std::chrono::nanoseconds remaining = 60s) {
    return SeatCallInput{
        remaining, std::move(brain), "SISTEMA", "USUÁRIO \"aspas\"\n", std::move(cancel), 2048};
}

// Folds both outcomes into one string for a single comparison. The "ok: " prefix keeps an answer
// from being mistaken for an error text, and shows the answer when a call succeeds unexpectedly.
std::string error_of(const Result<std::string, std::string>& r) {
    return r ? "ok: " + *r : r.error();
}

TEST(CloudCall, KeylessLoopbackBrainSendsTheOpenAiShapeWithoutAuthorization) {
    HttpStandIn server;
    server.on("POST", "/v1/chat/completions", answer("  Posição.\nCONCORDANCIA: 90  \n"));
    auto r = council_seat_call(input_for(loopback_brain(server, "a", "bench-a")));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Posição.\nCONCORDANCIA: 90");  // trimmed

    // One call makes exactly one request, with no probe before it and no retry after it.
    ASSERT_EQ(server.request_count(), 1u);
    const auto req = server.requests()[0];
    EXPECT_EQ(req.path, "/v1/chat/completions");
    // Without a key the header is left out altogether, rather than sent with an empty bearer
    // value.
    EXPECT_FALSE(req.header("Authorization"));
    EXPECT_EQ(req.header("Content-Type"), "application/json");
    // The comparison is byte for byte. The keys stand in alphabetical order, as nlohmann::json
    // writes them by default, and the accented letter stays raw UTF-8 while quotes and the newline
    // are escaped. A new field or another key order changes this string.
    EXPECT_EQ(req.body, R"({"max_tokens":2048,"messages":[{"content":"SISTEMA","role":"system"},)"
                        R"({"content":"USUÁRIO \"aspas\"\n","role":"user"}],"model":"bench-a",)"
                        R"("temperature":0.4})");
    const auto j = nlohmann::json::parse(req.body);
    EXPECT_FALSE(j.contains("stream"));
}

TEST(CloudCall, KeyedBrainSendsItsBearerKey) {
    HttpStandIn server;
    server.on("POST", "/v1/chat/completions", answer("ok"));
    auto r = council_seat_call(input_for(loopback_brain(server, "a", "m", "sk-test")));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(server.requests()[0].header("Authorization"), "Bearer sk-test");
}

TEST(CloudCall, RefusedEndpointsFailBeforeAnyRequest) {
    // The URL is https and valid, so the missing key alone causes the refusal. A loopback endpoint
    // without a key is accepted in the first test.
    auto remote = BrainEntry{"c", "C", "m", "custom:c",
                             transport::OpenAiCompatible{"https://api.example.com/v1", ""}};
    EXPECT_EQ(error_of(council_seat_call(input_for(remote))), "endpoint remoto sem credencial");
    // This is the reverse case: a key is present, but the remote address uses plain http.
    auto plain = BrainEntry{"c", "C", "m", "custom:c",
                            transport::OpenAiCompatible{"http://example.com/v1", "k"}};
    // The expected text is taken from the endpoint check itself. The call must pass that message
    // on unchanged, and rewording it does not break this test.
    auto policy = endpoint::validate_endpoint_base_url("http://example.com/v1");
    ASSERT_FALSE(policy);
    EXPECT_EQ(error_of(council_seat_call(input_for(plain))), policy.error());
}

TEST(CloudCall, AnthropicFormatThroughItsBase) {
    HttpStandIn server;
    server.on("POST", "/v1/messages",
              StubResponse::json(200, R"({"content":[{"type":"text","text":" Resposta. "}]})"));
    CouncilSeams seams;
    // The seam replaces only the base. The call still adds /v1/messages and sends the real headers
    // and body.
    seams.anthropic_base = server.base_url();
    auto brain = BrainEntry{"anthropic:claude-x", "Anthropic", "claude-x", "anthropic",
                            transport::AnthropicNative{"ak-1"}};
    auto r = council_seat_call(input_for(brain), seams);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Resposta.");
    const auto req = server.requests().at(0);
    // The key travels in x-api-key, which is why the absence of Authorization is checked as well.
    EXPECT_EQ(req.header("x-api-key"), "ak-1");
    EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
    EXPECT_FALSE(req.header("Authorization"));
    // In this format the system text is a top-level field and not a message with a role. No
    // temperature is sent, unlike in the other two formats.
    EXPECT_EQ(req.body,
              R"({"max_tokens":2048,"messages":[{"content":"USUÁRIO \"aspas\"\n","role":"user"}],)"
              R"("model":"claude-x","system":"SISTEMA"})");

    // A first block without text (a tool block) is no answer.
    server.on("POST", "/v1/messages",
              StubResponse::json(200, R"({"content":[{"type":"tool_use","id":"t"}]})"));
    // The second reply registered for the same path takes the place of the first. Its status is
    // 200 and its JSON is valid, so the missing text alone makes the call fail.
    EXPECT_EQ(error_of(council_seat_call(input_for(brain), seams)), "resposta vazia");
}

TEST(CloudCall, GeminiFormatWithTheModelAsOneSegment) {
    HttpStandIn server;
    // The fallback answers whatever path arrives, so a wrongly encoded model name is not hidden
    // behind a 404. The path is checked afterwards on the recorded request.
    server.fallback([](const RecordedRequest&) {
        return StubResponse::json(
            200, R"({"candidates":[{"content":{"parts":[{"text":"Gemini diz."}]}}]})");
    });
    CouncilSeams seams;
    seams.gemini_base = server.base_url();
    // The slash, question mark and hash in this name would start a new segment, a query and a
    // fragment if they went into the URL as they are.
    auto brain = BrainEntry{"gemini:x", "Gemini", "../models/x?y#z", "gemini",
                            transport::GeminiNative{"gk-1"}};
    auto r = council_seat_call(input_for(brain), seams);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "Gemini diz.");
    const auto req = server.requests().at(0);
    // They arrive as %2F, %3F and %23. The dots stay, but with the slash encoded ".." is not a
    // segment of its own and cannot climb out of /v1beta/models/.
    EXPECT_EQ(req.target, "/v1beta/models/..%2Fmodels%2Fx%3Fy%23z:generateContent");
    EXPECT_EQ(req.header("x-goog-api-key"), "gk-1");
    // The system and user texts are joined by a blank line into one user part, and the output cap
    // is named maxOutputTokens here.
    EXPECT_EQ(
        req.body,
        R"({"contents":[{"parts":[{"text":"SISTEMA\n\nUSUÁRIO \"aspas\"\n"}],"role":"user"}],)"
        R"("generationConfig":{"maxOutputTokens":2048,"temperature":0.4}})");
}

TEST(CloudCall, FailuresBecomeTheirTexts) {
    HttpStandIn server;
    auto brain = loopback_brain(server, "a", "m");
    // An empty `expected` means that the error is checked by its pattern, because the rest of a
    // parse message depends on the JSON library.
    struct Case {
        const char* what;
        StubResponse response;
        std::string expected;
    };
    // The first two rows show that the status decides before the body is read: the provider's own
    // "slow down" does not appear in the error. The next three are well-formed replies without
    // usable text, and all give the same message.
    std::vector<Case> cases{
        {"rate limit", StubResponse::json(429, R"({"error":"slow down"})"), "HTTP 429"},
        {"server error", StubResponse::text(500, "oops"), "HTTP 500"},
        {"blank answer", answer(" \n\t "), "resposta vazia"},
        {"no choices", StubResponse::json(200, R"({"choices":[]})"), "resposta vazia"},
        {"content not a string",
         StubResponse::json(200, R"({"choices":[{"message":{"content":7}}]})"), "resposta vazia"},
        {"not JSON", StubResponse::text(200, "<html>", "text/html"), ""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every round registers its reply on the same path, replacing the one before, so a single
        // server and brain serve all the cases.
        server.on("POST", "/v1/chat/completions", c.response);
        auto r = council_seat_call(input_for(brain));
        ASSERT_FALSE(r);
        if (c.expected.empty()) {
            EXPECT_EQ(r.error().rfind("parse error: ", 0), 0u) << r.error();
            EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
        } else {
            EXPECT_EQ(r.error(), c.expected);
        }
    }
    // Nobody listening.
    auto closed = BrainEntry{"z", "Z", "m", "custom:z",
                             transport::OpenAiCompatible{"http://127.0.0.1:1/v1", ""}};
    // A refused connection has the same text as a provider that is too slow, so a caller cannot
    // tell the two apart.
    EXPECT_EQ(error_of(council_seat_call(input_for(closed))), "falha de conexão com o provider");
}

TEST(CloudCall, ClientTimeIsTheRemainingTimeAtMostThreeMinutes) {
    // The result is the smaller of the remaining time and 180 seconds: 10 minutes becomes 180
    // seconds, while 40 seconds stays 40.
    EXPECT_EQ(cloud_client_timeout(10min), 180s);
    EXPECT_EQ(cloud_client_timeout(40s), 40s);

    // A provider slower than the remaining time is cut off as a connection failure.
    HttpStandIn server;
    StubResponse slow = answer("tarde");
    // The response head comes after 3 seconds and the call has 300 milliseconds, so the time runs
    // out before the first byte arrives.
    slow.head_delay = 3s;
    server.on("POST", "/v1/chat/completions", slow);
    auto r = council_seat_call(input_for(loopback_brain(server, "a", "m"), {}, 300ms));
    EXPECT_EQ(error_of(r), "falha de conexão com o provider");
}

TEST(CloudCall, CancelInFlightEndsWithTheCancelTextAndClosesTheConnection) {
    HttpStandIn server;
    server.on("POST", "/v1/chat/completions", held_open());
    runtime::CancelHandle cancel;
    std::thread canceller([&] {
        // Waiting for the request to reach the server makes sure the cancel hits a transfer in
        // flight. Triggered earlier, it could be caught before anything is sent, which is the case
        // tested at the end.
        ASSERT_TRUE(server.wait_for_requests(1));
        cancel.trigger();
    });
    auto r = council_seat_call(input_for(loopback_brain(server, "a", "m"), cancel));
    // The join comes before the checks because destroying a thread that is still joinable ends the
    // whole program.
    canceller.join();
    EXPECT_EQ(error_of(r), "deliberação cancelada pelo operador");
    // The server sees its client hang up, which shows that the transfer was really dropped and not
    // left running behind the returned error.
    EXPECT_TRUE(server.wait_for_client_close(1));

    // Already cancelled: nothing is sent.
    auto again = council_seat_call(input_for(loopback_brain(server, "a", "m"), cancel));
    EXPECT_EQ(error_of(again), "deliberação cancelada pelo operador");
    // The handle stays triggered after the first call. The count is still 1, so the second call
    // ended before it reached the server.
    EXPECT_EQ(server.request_count(), 1u);
}

// ---- local brains through the brain stream seams -----------------------------------------

BrainEntry local_gguf_brain(const std::string& path) {
    BrainRoute route;
    route.provider = ProviderKind::local_gguf();
    route.model = "tiny";
    route.model_path = path;
    return BrainEntry{"local:gguf", "GGUF Local", "tiny", "gguf", transport::Route{route}};
}

// A local generation that sends `pieces` as tokens (the local stream's own worker runs it).
LocalGenerationFn sending(std::vector<std::string> pieces) {
    // The lambda keeps its own copy of the pieces, since the worker runs it later than this
    // function returns. It looks at the cancel handle before each piece, so a reader that gives up
    // stops the remaining ones.
    return [pieces](const std::filesystem::path&, const ChatRequest&, gguf::OutputLimit,
                    const gguf::ProgressSink&, const runtime::CancelHandle& cancel,
                    const runtime::Sender<ChatStreamEvent>& tx) -> gguf::LocalGenerationResult {
        for (const auto& p : pieces) {
            if (cancel.is_cancelled()) return gguf::outcome::Stopped{};
            tx.send(event::Token{p});
        }
        return gguf::outcome::Finished{{}, true, {}};
    };
}

TEST(LocalCall, OutputCapAtEightCharactersPerToken) {
    CouncilSeams seams;
    // 2048 characters at 256 tokens pass; the token that reaches 2049 fails the call.
    seams.brains.local_generation = sending({std::string(2000, 'a'), std::string(48, 'b')});
    auto in = input_for(local_gguf_brain("/models/tiny.gguf"));
    // The cap follows from this value: 256 tokens times 8 characters is 2048. The first run sends
    // 2000 + 48, exactly the limit, and the second adds one more character.
    in.max_output_tokens = 256;
    auto ok = council_seat_call(in, seams);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->size(), 2048u);

    seams.brains.local_generation =
        sending({std::string(2000, 'a'), std::string(48, 'b'), "c", "never read"});
    // Going over the cap fails the whole call. The text is not shortened to fit, so a position
    // cannot lose its closing vote line unnoticed.
    EXPECT_EQ(error_of(council_seat_call(in, seams)), "brain local excedeu o budget de saída");

    // Characters, not bytes: 2048 two-byte characters still pass.
    std::string e;
    for (int i = 0; i < 2048; ++i) e += "é";
    // The text is 4096 bytes long and the cut falls after byte 1001. The first 1000 bytes hold 500
    // characters, so byte 1001 is the first half of the next one. The count must neither take the
    // halves for two characters nor damage them when the pieces are joined.
    seams.brains.local_generation = sending({e.substr(0, 1001), e.substr(1001)});  // split é
    auto wide = council_seat_call(in, seams);
    ASSERT_TRUE(wide) << wide.error();
    EXPECT_EQ(*wide, e);
}

TEST(LocalCall, StreamFailuresBlankAnswersAndTheDeadline) {
    CouncilSeams seams;
    auto in = input_for(local_gguf_brain("/models/tiny.gguf"));
    // Each piece is blank and so is the joined text, so tokens did arrive but there is no answer.
    seams.brains.local_generation = sending({"  ", "\n"});
    EXPECT_EQ(error_of(council_seat_call(in, seams)), "resposta vazia");

    seams.brains.local_generation = [](const std::filesystem::path&, const ChatRequest&,
                                       gguf::OutputLimit, const gguf::ProgressSink&,
                                       const runtime::CancelHandle&,
                                       const runtime::Sender<ChatStreamEvent>&) {
        return gguf::LocalGenerationResult{gguf::outcome::Error{"modelo GGUF quebrado"}};
    };
    // The text of a generation error comes back unchanged, with no prefix.
    EXPECT_EQ(error_of(council_seat_call(in, seams)), "modelo GGUF quebrado");

    // A brain that never finishes is cut at the deadline, and told to stop.
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    seams.brains.local_generation = [stopped](const std::filesystem::path&, const ChatRequest&,
                                              gguf::OutputLimit, const gguf::ProgressSink&,
                                              const runtime::CancelHandle& cancel,
                                              const runtime::Sender<ChatStreamEvent>& tx) {
        tx.send(event::Token{"começo"});
        // This blocks until the handle is triggered, and the test never does so itself. The flag
        // can therefore be set only if the call passes the stop on to the generation.
        cancel.wait();
        *stopped = true;
        return gguf::LocalGenerationResult{gguf::outcome::Stopped{}};
    };
    in.remaining = 200ms;
    // The token "começo" had been sent, but text received before the deadline is dropped in favour
    // of the error.
    EXPECT_EQ(error_of(council_seat_call(in, seams)), "brain local excedeu o budget de tempo");
    // The worker may stop slightly after the call returns, so the flag is polled for up to 500
    // times 10 ms, about 5 seconds. Waiting on a fresh handle that nobody triggers serves as the
    // sleep.
    for (int i = 0; i < 500 && !*stopped; ++i) {
        runtime::CancelHandle().wait_for(10ms);
    }
    EXPECT_TRUE(*stopped);
}

// An answer the stream marks as cut off is no answer: it would count as whole, vote included.
TEST(LocalCall, AnAnswerCutOffMidStreamFails) {
    // All three cases send the same two tokens, a complete position with its vote, so the closing
    // event alone decides the outcome. Both kinds of cut-off give one message, and the detail
    // "expected value" is not part of it.
    const struct {
        event::Done done;
        const char* outcome;
    } cases[] = {
        {event::Done{}, "ok: Posição.\nCONCORDANCIA: 90"},
        {event::Done{CutOff::StreamEnded, {}}, "resposta interrompida antes do fim"},
        {event::Done{CutOff::ChunkRefused, "expected value"}, "resposta interrompida antes do fim"},
    };
    for (const auto& c : cases) {
        CouncilSeams seams;
        // The closing event is copied into the lambda, and the stream replays fixed events without
        // any model, so the path need not exist.
        seams.open_stream = [done = c.done](const BrainRoute&, ChatRequest, runtime::CancelHandle) {
            return events_stream(
                {event::Token{"Posição.\n"}, event::Token{"CONCORDANCIA: 90"}, done});
        };
        EXPECT_EQ(error_of(council_seat_call(input_for(local_gguf_brain("/m.gguf")), seams)),
                  c.outcome);
    }
}

TEST(LocalCall, CompactStudentGetsOnePromptAndNoSystemSection) {
    BrainRoute route;
    route.provider = ProviderKind::compact_student();
    route.model = "nimbrel";
    // No model exists at this path, so the real stream fails. The request is recorded before that,
    // which is enough to check its shape.
    route.model_path = "/nonexistent/student";
    auto brain =
        BrainEntry{"local:nimbrel", "Nimbrel Local", "nimbrel", "nimbrel", transport::Route{route}};
    CouncilSeams seams;
    // The vector is shared by both lambdas below and keeps growing, so the second check reads
    // back() and not the first entry.
    auto seen = std::make_shared<std::vector<ChatRequest>>();
    // Records the request, then opens the real stream.
    seams.open_stream = [seen](const BrainRoute& r, ChatRequest req, runtime::CancelHandle c) {
        // The request is copied here before it is moved into the real stream. In the other order
        // an emptied request would be recorded.
        seen->push_back(req);
        return open_brain_stream(r, std::move(req), std::move(c));
    };
    auto result = council_seat_call(input_for(brain), seams);
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_EQ((*seen)[0].system, "");
    // The student receives the system and user texts as one prompt with a blank line between them,
    // the same joining as in the Gemini format.
    EXPECT_EQ((*seen)[0].user, "SISTEMA\n\nUSUÁRIO \"aspas\"\n");
    // The remaining sections must be empty too, so nothing but the joined prompt reaches the
    // student.
    EXPECT_TRUE((*seen)[0].memory.empty() && (*seen)[0].recency.empty() &&
                (*seen)[0].attachment.empty() && !(*seen)[0].image);
    // The student's own failure comes back as it came.
    EXPECT_EQ(error_of(result), "artifact not found: /nonexistent/student");

    // Any other local route keeps the two texts apart.
    seams.open_stream = [seen](const BrainRoute&, ChatRequest req, runtime::CancelHandle) {
        seen->push_back(req);
        return events_stream({event::Token{"ok"}, event::Done{}});
    };
    // The id and path play no part in this. The route's provider kind decides whether the two
    // texts are joined or kept apart.
    EXPECT_EQ(error_of(council_seat_call(input_for(local_gguf_brain("/m.gguf")), seams)), "ok: ok");
    EXPECT_EQ(seen->back().system, "SISTEMA");
    EXPECT_EQ(seen->back().user, "USUÁRIO \"aspas\"\n");
}

}  // namespace
}  // namespace tarnvik::ai::council::test
