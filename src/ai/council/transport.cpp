/*
 * Carries out one model call for the council and turns its outcome into an answer or an error
 * text. council_seat_call picks the path by the brain's transport. A local route is read event by
 * event from a brain stream, pumped through a channel so that the waiting thread can also watch
 * the deadline and the cancel handle. The cloud transports share one sequence of request, send,
 * bounded read and parse, and differ in the request they build and in where the answer sits in the
 * JSON.
 */
#include "ai/council/transport.hpp"

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "ai/endpoint/endpoint.hpp"
#include "ai/routes.hpp"
#include "ai/stream_chunk.hpp"
#include "base/json/json.hpp"
#include "base/text/text.hpp"
#include "runtime/channel.hpp"
#include "runtime/pool.hpp"

namespace tarnvik::ai::council {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

std::string cancelled() {
    return std::string(kCallCancelledText);
}

// ---- local brains ------------------------------------------------------------------

bool is_student(const BrainRoute& route) {
    return route.provider.tag == ProviderKind::Tag::CompactStudent;
}

// Scalar values of a piece of text, counted by their lead bytes, so a character split over
// two tokens counts once.
uint64_t lead_bytes(std::string_view s) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so the mask 0xC0 leaves 0x80 for them and
    // they are not counted. The character "é" is C3 A9: C3 counts, A9 does not, which gives 1.
    return static_cast<uint64_t>(std::count_if(
        s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Cancels the call's own handle when the run's is set, for as long as the call lasts; and
// once the call is over, so the brain stops generating for an answer nobody reads.
class LinkedCancel {
  public:
    explicit LinkedCancel(const runtime::CancelHandle& run) : run_(run) {
        // The waker captures a copy of the handle and not the object itself, so it refers to
        // nothing that dies with the object if the run is cancelled while the call is ending.
        runtime::CancelHandle own = own_;
        waker_ = run_.add_waker([own] { own.trigger(); });
    }
    ~LinkedCancel() {
        run_.remove_waker(waker_);
        own_.trigger();
    }
    LinkedCancel(const LinkedCancel&) = delete;
    LinkedCancel& operator=(const LinkedCancel&) = delete;
    const runtime::CancelHandle& handle() const { return own_; }

  private:
    runtime::CancelHandle run_;
    runtime::CancelHandle own_;
    uint64_t waker_ = 0;
};

Result<std::string, std::string> local_call(const SeatCallInput& in, const BrainRoute& route,
                                            const CouncilSeams& seams) {
    ChatRequest request;
    if (is_student(route)) {
        request.user = in.system + "\n\n" + in.user;
    } else {
        request.system = in.system;
        request.user = in.user;
    }
    // Declared before the stream and the channel so that it is destroyed after them. On a return
    // from the loop the receiver goes first, which makes the pump's next send fail, and then the
    // call's own handle is triggered, which tells a brain still generating to stop.
    LinkedCancel call_cancel(in.cancel);
    std::shared_ptr<BrainStream> stream =
        seams.open_stream
            ? seams.open_stream(route, std::move(request), call_cancel.handle())
            : open_brain_stream(route, std::move(request), call_cancel.handle(), seams.brains);
    const auto deadline = seams.now() + in.remaining;

    // The stream's next() waits on its own; a pump turns it into a channel that this thread
    // can wait on together with the deadline and the cancel handle.
    auto [tx, rx] = runtime::unbounded_channel<ChatStreamEvent>();
    // The task keeps its own reference to the stream, because this function can return on a
    // timeout or a cancel while next() is still waiting. It ends after a terminal event, at the
    // end of the stream, or when send reports failure.
    runtime::blocking_pool().submit([stream, tx = std::move(tx)]() mutable {
        while (auto e = stream->next()) {
            const bool last = is_terminal(*e);
            if (!tx.send(std::move(*e)) || last) break;
        }
        tx = runtime::Sender<ChatStreamEvent>();  // the end of the stream closes the channel
    });

    // With the default 2048 tokens the cap is 8 * 2048 = 16384 characters; a total of exactly
    // 16384 passes and one more fails the call. The 64-bit constant keeps the product from
    // overflowing 32 bits.
    const uint64_t max_chars = kLocalCharsPerToken * in.max_output_tokens;
    std::string answer;
    uint64_t chars = 0;
    for (;;) {
        if (in.cancel.is_cancelled()) return Err(cancelled());
        const auto now = seams.now();
        if (now >= deadline) return Err(std::string(kLocalOverTimeText));
        // Rounded up, since truncating a remaining 0.4 ms to 0 would make the loop spin on empty
        // waits until the deadline passes.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        auto got = rx.recv_for(wait, in.cancel);
        if (got.status == runtime::RecvStatus::Cancelled) return Err(cancelled());
        if (got.status == runtime::RecvStatus::TimedOut) continue;  // the loop reads the clock
        if (got.status == runtime::RecvStatus::Closed) break;
        auto& e = *got.item;
        if (auto* t = std::get_if<event::Token>(&e)) {
            answer += t->text;
            chars += lead_bytes(t->text);
            if (chars > max_chars) return Err(std::string(kLocalOverOutputText));
        } else if (auto* f = std::get_if<event::Failed>(&e)) {
            return Err(std::move(f->text));
        } else if (auto* d = std::get_if<event::Done>(&e)) {
            // Part of an answer is no position: it would be read as whole, vote included.
            if (d->cut_off) return Err(std::string(kCutOffAnswerText));
            break;
        }
    }
    // Reached after Done or a closed channel. White space alone counts as no answer, but other
    // text is returned untrimmed, unlike on the cloud path.
    if (text::is_blank(answer)) return Err(std::string(kEmptyAnswerText));
    return answer;
}

// ---- cloud brains ------------------------------------------------------------------

std::string quote(std::string_view s) {
    return json_quote(s);
}

Result<endpoint::HttpRequest, std::string> openai_request(const transport::OpenAiCompatible& t,
                                                          const SeatCallInput& in) {
    auto validated = endpoint::validate_endpoint_base_url(t.base_url);
    if (!validated) return Err(std::move(validated).error());
    // A missing key is accepted on a loopback host alone; elsewhere the call fails here, before a
    // request is built.
    if (t.api_key.empty() && !validated->is_loopback)
        return Err(std::string(kRemoteWithoutKeyText));
    auto url = endpoint::join_endpoint_path(*validated, "chat/completions");
    if (!url) return Err(std::move(url).error());
    // The JSON is put together by hand, so each text must pass through quote(), or a quotation
    // mark or line break in a prompt would break the body. The number goes in bare.
    std::string body =
        R"({"max_tokens":)" + std::to_string(in.max_output_tokens) + R"(,"messages":[{"content":)" +
        quote(in.system) + R"(,"role":"system"},{"content":)" + quote(in.user) +
        R"(,"role":"user"}],"model":)" + quote(in.brain.model) + R"(,"temperature":0.4})";
    auto req = endpoint::HttpRequest::post(std::move(*url), std::move(body), "application/json");
    if (!t.api_key.empty()) req.headers.emplace_back("Authorization", "Bearer " + t.api_key);
    return req;
}

Result<endpoint::HttpRequest, std::string> anthropic_request(const transport::AnthropicNative& t,
                                                             const SeatCallInput& in,
                                                             const CouncilSeams& seams) {
    auto validated = endpoint::validate_endpoint_base_url(seams.anthropic_base);
    if (!validated) return Err(std::move(validated).error());
    auto url = endpoint::join_endpoint_path(*validated, "v1/messages");
    if (!url) return Err(std::move(url).error());
    std::string body = R"({"max_tokens":)" + std::to_string(in.max_output_tokens) +
                       R"(,"messages":[{"content":)" + quote(in.user) +
                       R"(,"role":"user"}],"model":)" + quote(in.brain.model) + R"(,"system":)" +
                       quote(in.system) + "}";
    auto req = endpoint::HttpRequest::post(std::move(*url), std::move(body), "application/json");
    req.headers.emplace_back("x-api-key", t.api_key);
    req.headers.emplace_back("anthropic-version", std::string(kAnthropicVersion));
    return req;
}

Result<endpoint::HttpRequest, std::string> gemini_request(const transport::GeminiNative& t,
                                                          const SeatCallInput& in,
                                                          const CouncilSeams& seams) {
    // Serves as a gate only: the URL below is built from the same base string, and the validated
    // value is not used again.
    auto validated = endpoint::validate_endpoint_base_url(seams.gemini_base);
    if (!validated) return Err(std::move(validated).error());
    auto url = gemini_generate_content_url(in.brain.model, seams.gemini_base);
    if (!url) return Err(std::move(url).error());
    std::string body = R"({"contents":[{"parts":[{"text":)" + quote(in.system + "\n\n" + in.user) +
                       R"(}],"role":"user"}],"generationConfig":{"maxOutputTokens":)" +
                       std::to_string(in.max_output_tokens) + R"(,"temperature":0.4}})";
    auto req = endpoint::HttpRequest::post(std::move(*url), std::move(body), "application/json");
    req.headers.emplace_back("x-goog-api-key", t.api_key);
    return req;
}

// The element at `key` (an object member) or `index` (an array's element), or null.
const json* member(const json* v, const char* key) {
    // Null in gives null out, as in first(), so lookups chain without checks between them: for
    // {"choices":[]} first() yields null and the two member() calls after it pass that on.
    if (!v || !v->is_object()) return nullptr;
    auto it = v->find(key);
    return it == v->end() ? nullptr : &*it;
}
const json* first(const json* v) {
    if (!v || !v->is_array() || v->empty()) return nullptr;
    return &(*v)[0];
}

std::optional<std::string> answer_text(const BrainTransport& transport, const json& doc) {
    const json* text = nullptr;
    if (std::holds_alternative<transport::OpenAiCompatible>(transport)) {
        text = member(member(first(member(&doc, "choices")), "message"), "content");
    } else if (std::holds_alternative<transport::AnthropicNative>(transport)) {
        text = member(first(member(&doc, "content")), "text");
    } else {
        // The path here is candidates[0].content.parts[0].text. Local routes do not arrive in this
        // branch, because cloud_call already fails while building their request.
        text = member(first(member(member(first(member(&doc, "candidates")), "content"), "parts")),
                      "text");
    }
    if (!text || !text->is_string()) return std::nullopt;
    return text->get<std::string>();
}

// "parse error: " and the reader's message, followed by where the error is.
std::string parse_error_text(const JsonParseError& e, std::string_view body) {
    return json_error_at("parse error: " + e.reason, body, e.byte);
}

Result<std::string, std::string> cloud_call(const SeatCallInput& in, const CouncilSeams& seams) {
    auto client = endpoint::build_http_client(cloud_client_timeout(in.remaining), seams.http);
    if (!client) return Err(std::move(client).error());

    Result<endpoint::HttpRequest, std::string> request = std::visit(
        [&](const auto& t) -> Result<endpoint::HttpRequest, std::string> {
            using T = std::decay_t<decltype(t)>;
            if constexpr (std::is_same_v<T, transport::OpenAiCompatible>) {
                return openai_request(t, in);
            } else if constexpr (std::is_same_v<T, transport::AnthropicNative>) {
                return anthropic_request(t, in, seams);
            } else if constexpr (std::is_same_v<T, transport::GeminiNative>) {
                return gemini_request(t, in, seams);
            } else {
                return Err(std::string(kConnectionFailedText));  // local routes never get here
            }
        },
        in.brain.transport);
    if (!request) return Err(std::move(request).error());

    auto response = client->send(*request, &in.cancel);
    if (!response) {
        // The handle is checked besides the error kind, so a send that fails for another reason
        // after a cancel still reports the cancel text.
        if (response.error().kind == endpoint::SendError::Kind::Cancelled ||
            in.cancel.is_cancelled())
            return Err(cancelled());
        return Err(std::string(kConnectionFailedText));
    }
    const int status = response->status();
    auto body = endpoint::read_body_bounded(std::move(*response), kMaxAnswerBodyBytes);
    if (!body) {
        if (in.cancel.is_cancelled()) return Err(cancelled());
        return Err(std::string(kBodyUnreadableText));
    }
    // The body is read before this test, so an unreadable one is reported as such whatever the
    // status. For a status outside 200 to 299 the content is dropped and the error is just, for
    // example, "HTTP 429".
    if (status < 200 || status > 299) return Err("HTTP " + std::to_string(status));

    auto parsed = parse_json(*body);
    if (!parsed) return Err(parse_error_text(parsed.error(), *body));
    const json doc = std::move(parsed).value();
    auto text = answer_text(in.brain.transport, doc);
    if (!text) return Err(std::string(kEmptyAnswerText));
    auto trimmed = text::trim_white_space(*text);
    if (trimmed.empty()) return Err(std::string(kEmptyAnswerText));
    return std::string(trimmed);
}

}  // namespace

Clock::time_point CouncilSeams::now() const {
    return clock ? clock() : Clock::now();
}

std::chrono::nanoseconds cloud_client_timeout(std::chrono::nanoseconds remaining) {
    // With 300 s left the limit is 180 s, with 45 s left it is 45 s. The template argument is
    // needed because the two durations have different types.
    return std::min<std::chrono::nanoseconds>(remaining, std::chrono::seconds(180));
}

Result<std::string, std::string> council_seat_call(const SeatCallInput& input,
                                                   const CouncilSeams& seams) {
    // Checked before the dispatch, so a run that is already cancelled opens no stream and builds
    // no client.
    if (input.cancel.is_cancelled()) return Err(cancelled());
    if (const auto* local = std::get_if<transport::Route>(&input.brain.transport))
        return local_call(input, local->route, seams);
    return cloud_call(input, seams);
}

}  // namespace tarnvik::ai::council
