#include "ai/cloud_stream.hpp"

#include <chrono>
#include <deque>
#include <optional>
#include <string>

#include "ai/endpoint/endpoint.hpp"
#include "ai/provider_http.hpp"
#include "ai/sse_parser.hpp"
#include "ai/stream_chunk.hpp"

namespace tarnvik::ai {
namespace {

using namespace std::chrono_literals;

constexpr auto kChatTimeLimit = 180s;

class CloudChatStream final : public BrainStream {
  public:
    CloudChatStream(std::string endpoint, std::string key, std::string model, std::string system,
                    std::string user, runtime::CancelHandle cancel, bool hosted,
                    CloudStreamOptions options)
        : endpoint_(std::move(endpoint)),
          key_(std::move(key)),
          model_(std::move(model)),
          system_(std::move(system)),
          user_(std::move(user)),
          cancel_(std::move(cancel)),
          hosted_(hosted),
          options_(std::move(options)) {}

    std::optional<ChatStreamEvent> next() override {
        if (ended_) return std::nullopt;
        if (!started_) {
            started_ = true;
            if (auto ev = start()) return ev;
            if (ended_) return std::nullopt;
        }
        return stream();
    }

  private:
    std::optional<ChatStreamEvent> end() {
        ended_ = true;
        response_.reset();  // closes the connection
        return std::nullopt;
    }
    std::optional<ChatStreamEvent> end_with(ChatStreamEvent ev) {
        end();
        return ev;
    }
    std::optional<ChatStreamEvent> fail(std::string text) {
        return end_with(event::Failed{std::move(text)});
    }

    // Validation, the request and the response head. An event or none; `ended_` tells
    // whether the stream is over.
    std::optional<ChatStreamEvent> start() {
        if (cancel_.is_cancelled()) return end();
        auto validated = endpoint::validate_endpoint_base_url(endpoint_);
        if (!validated) return fail(validated.error());
        if (key_.empty() && !validated->is_loopback) return fail("endpoint remoto sem credencial");
        auto client = endpoint::build_http_client(kChatTimeLimit, options_.http);
        if (!client) return fail(client.error());

        auto request = endpoint::HttpRequest::post(
            validated->url, chat_completion_body(model_, system_, user_), "application/json");
        if (!key_.empty()) request.headers.emplace_back("Authorization", "Bearer " + key_);
        auto sent = client->send(request, &cancel_);
        if (!sent) {
            if (sent.error().kind == endpoint::SendError::Kind::Cancelled) return end();
            return fail("falha de conexão com o provider");
        }
        const int status = sent->status();
        if (status < 200 || status > 299) {
            // The body of a refused request is not read.
            if (hosted_ && status == 429) return fail("nimbrel_capacity");
            return fail(endpoint::http_status_text(status));
        }
        response_.emplace(std::move(*sent));
        return std::nullopt;
    }

    std::optional<ChatStreamEvent> stream() {
        for (;;) {
            if (cancel_.is_cancelled()) return end();
            while (!events_.empty()) {
                SseEvent ev = std::move(events_.front());
                events_.pop_front();
                if (auto out = on_event(ev)) return out;
                if (ended_) return std::nullopt;
                if (cancel_.is_cancelled()) return end();
            }
            if (pending_failure_) return fail(std::move(*pending_failure_));
            auto chunk = response_->next_chunk();
            if (!chunk) {
                if (chunk.error().kind == endpoint::BodyError::Kind::Cancelled) return end();
                return fail("Transport error: " + chunk.error().message);
            }
            if (!chunk->has_value()) {
                if (auto err = parser_.finish()) return fail(failure_text(*err));
                if (cancel_.is_cancelled()) return end();
                // No "[DONE]": a peer that named a finish reason has ended its answer; one
                // that did not dropped the connection in the middle of it.
                if (content_sent_ && !finish_seen_)
                    return end_with(event::Done{CutOff::StreamEnded, {}});
                return end_with(event::Done{});
            }
            std::vector<SseEvent> parsed;
            if (auto err = parser_.feed(**chunk, parsed)) pending_failure_ = failure_text(*err);
            for (auto& e : parsed) events_.push_back(std::move(e));
        }
    }

    static std::string failure_text(const SseError& e) {
        return (e.kind == SseError::Kind::Utf8 ? "UTF8 error: " : "Parse error: ") + e.message;
    }

    // The event for one server-sent event, or none when it yields nothing.
    std::optional<ChatStreamEvent> on_event(const SseEvent& ev) {
        if (ev.data == "[DONE]") return end_with(event::Done{});
        auto chunk = decode_stream_chunk(ev.data);
        if (!chunk) {
            // Once the answer has begun, a chunk that does not decode ends it: what arrived
            // is kept and marked as cut off (or whole, when a finish reason came first).
            if (finish_seen_) return end_with(event::Done{});
            if (content_sent_)
                return end_with(event::Done{CutOff::ChunkRefused, std::move(chunk).error()});
            // Before any content it is reported and the stream goes on.
            return ChatStreamEvent(event::Failed{std::move(chunk).error()});
        }
        if (chunk->error) return fail(chunk->error->message.value_or("provider stream failed"));
        if (!chunk->choices.empty()) {
            auto& choice = chunk->choices.front();
            if (choice.finish_reason) finish_seen_ = true;
            auto& content = choice.delta.content;
            // A NUL ("\u0000") is no text of an answer: it would be kept in the stored row.
            if (content) std::erase(*content, '\0');
            if (content && !content->empty()) {
                content_sent_ = true;
                return ChatStreamEvent(event::Token{std::move(*content)});
            }
        }
        return std::nullopt;
    }

    std::string endpoint_, key_, model_, system_, user_;
    runtime::CancelHandle cancel_;
    bool hosted_;
    CloudStreamOptions options_;

    bool started_ = false;
    bool ended_ = false;
    std::optional<endpoint::HttpResponse> response_;
    SseParser parser_;
    std::deque<SseEvent> events_;
    std::optional<std::string> pending_failure_;
    bool content_sent_ = false;  // a Token was emitted
    bool finish_seen_ = false;   // a choice named its finish reason
};

}  // namespace

BrainStreamPtr stream_chat_completion(std::string endpoint, std::string key, std::string model,
                                      std::string system, std::string user,
                                      runtime::CancelHandle cancel, bool hosted,
                                      CloudStreamOptions options) {
    return std::make_unique<CloudChatStream>(std::move(endpoint), std::move(key), std::move(model),
                                             std::move(system), std::move(user), std::move(cancel),
                                             hosted, std::move(options));
}

}  // namespace tarnvik::ai
