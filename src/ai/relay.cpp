/*
 * Streams one chat turn to a consumer that pulls events, and replaces a brain that produced
 * nothing with a local model. chat_with_local_fallback opens the primary and, when armed, the
 * local stream, and hands both to a relay that reads one at a time. The local stream submits its
 * generation to the blocking pool on the first pull; the worker sends events into a channel that
 * later pulls drain. A cancel handle shared by the relay, the streams and the worker is checked
 * around each blocking step, and a cancelled turn usually ends without a closing event.
 */
#include "ai/relay.hpp"

#include <condition_variable>
#include <mutex>

#include "ai/endpoint/text.hpp"
#include "ai/routes.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "process_security/redact/redact.hpp"
#include "runtime/pool.hpp"

namespace tarnvik::ai {
namespace {

// Decides whether the relay may still switch. A blank token is passed on to the consumer but does
// not count, so a primary that sent nothing but white space can still be replaced.
bool is_content(const ChatStreamEvent& ev) {
    auto* t = std::get_if<event::Token>(&ev);
    return t != nullptr && !endpoint::is_blank(t->text);
}

// Endpoint and key stay empty because open_brain_stream uses just the model path for a local GGUF
// route.
BrainRoute local_route_for(const std::filesystem::path& path) {
    return BrainRoute{"", "", gguf::model_display_name(path), path.string(),
                      ProviderKind::local_gguf()};
}

// Moves from primary to fallback to ended and never back, so there is at most one switch. Once the
// primary has produced content the switch is ruled out, which keeps two models' answers from being
// mixed in one turn.
class RelayStream final : public BrainStream {
  public:
    // A null fallback means that none is armed.
    RelayStream(BrainStreamPtr primary, BrainStreamPtr fallback, std::string label,
                std::string model, runtime::CancelHandle cancel)
        : primary_(std::move(primary)),
          fallback_(std::move(fallback)),
          label_(std::move(label)),
          model_(std::move(model)),
          cancel_(std::move(cancel)) {}

    // The loop is needed because an empty result from a relay step has two meanings: the stream
    // ended, which also sets ended_, or an event was swallowed and the next one must be pulled.
    std::optional<ChatStreamEvent> next() override {
        while (!ended_) {
            if (cancel_.is_cancelled()) return end();
            auto out = in_fallback_ ? relay_fallback() : relay_primary();
            if (out) return out;
        }
        return std::nullopt;
    }

  private:
    // Drops both streams at once, so their resources do not wait for the relay itself to be
    // destroyed. Later pulls return nothing.
    std::optional<ChatStreamEvent> end() {
        ended_ = true;
        primary_.reset();
        fallback_.reset();
        return std::nullopt;
    }
    // Takes the event by value, so it stays valid after the streams are dropped.
    std::optional<ChatStreamEvent> end_with(ChatStreamEvent ev) {
        end();
        return ev;
    }

    std::optional<ChatStreamEvent> relay_primary() {
        auto ev = primary_->next();
        // Checked again because the pull may have blocked for a while; an event that arrives after
        // the cancel is discarded.
        if (cancel_.is_cancelled()) return end();
        // A primary that just stops gets a Done supplied if it had content; without content it is
        // treated like a failure.
        if (!ev) return content_seen_ ? end_with(event::Done{}) : switch_point();
        if (is_content(*ev)) content_seen_ = true;
        if (std::holds_alternative<event::Done>(*ev))
            return content_seen_ ? end_with(std::move(*ev)) : switch_point();
        if (auto* f = std::get_if<event::Failed>(&*ev)) {
            // After content, the failure reaches the consumer unchanged and the turn ends there.
            if (content_seen_) return end_with(std::move(*ev));
            primary_failed_ = true;
            // The operator sees a fixed text or the switch instead: the log keeps the cause.
            log::warn(log::targets::kAi, "brain falhou antes de produzir conteúdo",
                      {log::text("model", model_), log::flag("fallback", fallback_ != nullptr),
                       log::text("error", process_security::mask_secrets_in_text(f->text))});
            return switch_point();
        }
        return ev;  // tokens (blank ones too), load progress, plans, metrics, fallbacks
    }

    // Reached only while the primary has produced no content. Either the turn ends with the text
    // for a failed or an empty primary, or the consumer gets a Fallback event and the next pull
    // reads the local model.
    std::optional<ChatStreamEvent> switch_point() {
        if (cancel_.is_cancelled()) return end();
        if (!fallback_) {
            return end_with(event::Failed{
                std::string(primary_failed_ ? kPrimaryFailedText : kPrimaryEmptyText)});
        }
        primary_.reset();  // closes the primary's connection before the local model starts
        in_fallback_ = true;
        content_seen_ = false;
        return ChatStreamEvent(event::Fallback{label_});
    }

    // Mirrors relay_primary, but with nothing left to switch to: an ending without content becomes
    // a Failed event here.
    std::optional<ChatStreamEvent> relay_fallback() {
        auto ev = fallback_->next();
        if (!ev) {
            if (content_seen_) return end_with(event::Done{});
            if (cancel_.is_cancelled()) return end();
            return end_with(event::Failed{std::string(kFallbackEmptyText)});
        }
        if (cancel_.is_cancelled()) return end();
        if (is_content(*ev)) content_seen_ = true;
        // Returns nothing without setting ended_, so the loop in next pulls again.
        if (std::holds_alternative<event::Fallback>(*ev))
            return std::nullopt;  // the fallback never falls back
        if (std::holds_alternative<event::Done>(*ev)) {
            return end_with(content_seen_
                                ? std::move(*ev)
                                : ChatStreamEvent(event::Failed{std::string(kFallbackEmptyText)}));
        }
        if (auto* f = std::get_if<event::Failed>(&*ev)) {
            // The prefix tells the operator that it was the local model that failed, after the
            // primary already had.
            return end_with(event::Failed{std::string(kFallbackFailedPrefix) + f->text});
        }
        return ev;
    }

    BrainStreamPtr primary_;
    BrainStreamPtr fallback_;
    std::string label_;
    std::string model_;  // the primary's, for the log
    runtime::CancelHandle cancel_;
    bool content_seen_ = false;
    bool primary_failed_ = false;
    bool in_fallback_ = false;
    bool ended_ = false;
};

// Set by the blocking worker once it has returned and dropped its senders.
struct WorkerDone {
    std::mutex mu;
    std::condition_variable cv;
    // Guarded by mu.
    bool done = false;
    void set() {
        {
            // The lock is released before the notify, so a woken waiter does not immediately block
            // on it.
            std::lock_guard lock(mu);
            done = true;
        }
        cv.notify_all();
    }
    void wait() {
        std::unique_lock lock(mu);
        // The predicate covers a worker that finished before the wait began, as well as spurious
        // wake-ups.
        cv.wait(lock, [&] { return done; });
    }
};

// One local generation seen as a stream. started_ marks the worker as submitted, stopped_ means
// that the channel has nothing more to give, and ended_ means that each further pull returns
// nothing.
class LocalGgufStream final : public BrainStream {
  public:
    LocalGgufStream(std::filesystem::path path, ChatRequest request, uint64_t output_default,
                    runtime::CancelHandle cancel, LocalGenerationFn generate)
        : path_(std::move(path)),
          request_(std::move(request)),
          output_default_(output_default),
          cancel_(std::move(cancel)),
          generate_(std::move(generate)) {}

    std::optional<ChatStreamEvent> next() override {
        if (ended_) return std::nullopt;
        if (!started_) {
            started_ = true;
            // A turn cancelled before its first pull never reaches the pool, so no model is
            // loaded.
            if (cancel_.is_cancelled()) return end();
            auto ch = runtime::unbounded_channel<ChatStreamEvent>();
            rx_ = std::move(ch.rx);
            worker_ = std::make_shared<WorkerDone>();
            // The job owns what it uses, including a share of the WorkerDone, because after a
            // cancel this stream may be destroyed while the worker still runs. The request is
            // moved out, which is fine since started_ prevents a second submission.
            runtime::blocking_pool().submit([path = path_, request = std::move(request_),
                                             limit = output_default_, tx = std::move(ch.tx),
                                             cancel = cancel_, generate = generate_,
                                             done = worker_]() mutable {
                // The sender is moved into the bridge, so it is gone before set announces that the
                // worker is done.
                local_chat_bridge(path, request, limit, std::move(tx), cancel, generate);
                done->set();
            });
        }
        if (!stopped_) {
            auto r = rx_.recv(cancel_);
            switch (r.status) {
                case runtime::RecvStatus::Item:
                    // The terminal event is delivered first; the wait for the worker happens on
                    // the pull after it.
                    if (is_terminal(*r.item)) stopped_ = true;
                    return std::move(*r.item);
                case runtime::RecvStatus::Cancelled:
                    return end();  // without waiting for the worker
                default:
                    // The channel closed without a terminal event, as when the generation did not
                    // complete.
                    stopped_ = true;
                    break;
            }
        }
        // After the last event: a stream that ends normally has released the runtime.
        if (!cancel_.is_cancelled()) worker_->wait();
        return end();
    }

  private:
    std::optional<ChatStreamEvent> end() {
        ended_ = true;
        rx_.close();
        return std::nullopt;
    }

    std::filesystem::path path_;
    ChatRequest request_;
    uint64_t output_default_;
    runtime::CancelHandle cancel_;
    LocalGenerationFn generate_;
    bool started_ = false, stopped_ = false, ended_ = false;
    runtime::Receiver<ChatStreamEvent> rx_;
    std::shared_ptr<WorkerDone> worker_;
};

}  // namespace

// A false result means either cancelled or not accepted by the channel; the generation receives it
// as the return value of its progress callback.
bool emit_load_progress(const LoadProgressSink& sink, const GgufLoadProgress& progress) {
    if (sink.cancel.is_cancelled()) return false;
    return sink.sender.try_send(event::LoadProgress{progress}) == runtime::TrySend::Sent;
}

void local_chat_bridge(const std::filesystem::path& model_path, const ChatRequest& request,
                       uint64_t output_tokens_default, runtime::Sender<ChatStreamEvent> sender,
                       const runtime::CancelHandle& cancel, const LocalGenerationFn& generate) {
    gguf::LocalGenerationResult result;
    {
        // The sink holds its own copy of the sender; the block ends that copy's life before the
        // result is reported.
        LoadProgressSink sink{cancel, sender};
        gguf::ProgressSink progress = [&sink](const GgufLoadProgress& p) {
            return emit_load_progress(sink, p);
        };
        gguf::OutputLimit limit{output_tokens_default, /*is_default=*/true};
        // An empty function selects the real runtime; a caller can supply another through
        // BrainSeams.
        result = generate ? generate(model_path, request, limit, progress, cancel, sender)
                          : gguf::run_local_generation_blocking(model_path, request, limit,
                                                                progress, cancel, sender);
    }
    if (auto* err = std::get_if<gguf::outcome::Error>(&result)) {
        if (!cancel.is_cancelled()) sender.send(event::Failed{err->text});
    } else if (auto* fin = std::get_if<gguf::outcome::Finished>(&result)) {
        // A generation that finished without completing sends nothing, and the consumer just sees
        // the channel close.
        if (fin->completed && !cancel.is_cancelled()) {
            // Metrics go first because the relay stops reading at Done.
            sender.send(event::Metrics{fin->metrics});
            sender.send(event::Done{});
        }
    }
    // The sender goes with this frame; the channel closes with its last sender.
}

BrainStreamPtr local_gguf_stream(std::filesystem::path model_path, ChatRequest request,
                                 uint64_t output_tokens_default, runtime::CancelHandle cancel,
                                 const BrainSeams& seams) {
    return std::make_unique<LocalGgufStream>(std::move(model_path), std::move(request),
                                             output_tokens_default, std::move(cancel),
                                             seams.local_generation);
}

BrainStreamPtr chat_with_local_fallback(const BrainRoute& route, ChatRequest request,
                                        runtime::CancelHandle cancel, bool allow_fallback,
                                        const BrainSeams& seams) {
    // Opened first with a copy of the request, because the fallback below takes the original by
    // move.
    BrainStreamPtr primary = open_brain_stream(route, request, cancel, seams);
    BrainStreamPtr fallback;
    std::string label;
    if (allow_fallback && route.provider.is_cloud()) {
        if (auto path = gguf::gguf_model_path_from_env()) {
            BrainRoute local = local_route_for(*path);
            label = local.model + " · fallback local";
            // Arming is cheap: the local stream starts its worker on the first pull, so no model
            // is loaded unless the relay switches.
            fallback = open_brain_stream(local, std::move(request), cancel, seams);
        }
    }
    return std::make_unique<RelayStream>(std::move(primary), std::move(fallback), std::move(label),
                                         route.model, std::move(cancel));
}

}  // namespace tarnvik::ai
