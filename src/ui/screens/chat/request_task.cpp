/*
 * Takes one chat request from its stored prompt to its closing event, handing blocking steps to
 * the pool and waiting for each in turn. The job is the shared state: the row wait may give it a
 * session, the model check may swap its route, and the prompt build may replace its system text,
 * all before its sections are moved into the brain's request. The stream's events then pass a
 * throttle whose callbacks turn them into messages for the sink. The cancel is looked at after
 * each wait, because the pool helper returns the same empty value for a cancel and for a failure.
 */
#include "ui/screens/chat/request_task.hpp"

#include <algorithm>
#include <memory>
#include <mutex>

#include "ai/gguf/settings.hpp"
#include "ai/relay.hpp"
#include "runtime/channel.hpp"
#include "runtime/pool.hpp"
#include "runtime/stream_pump.hpp"
#include "runtime/throttle.hpp"
#include "ui/screens/chat/chat_text.hpp"
#include "ui/screens/chat/system_prompt.hpp"
#include "ui/services/recall.hpp"

namespace tarnvik::ui::chat {
namespace {

namespace msg = chat_msg;
// The test is "greater than": 4095 pending bytes still wait for the tick, 4096 go at once.
constexpr size_t kFlushBytes = 4095;
constexpr size_t kPumpCapacity = 64;
constexpr std::string_view kNoTerminalEvent = "AI stream ended without a terminal event";

// Runs `f` on the blocking pool and waits for its value; none when the job failed (it threw
// or was dropped) or the cancel came first. A job that outlives the wait is left to finish.
template <class T, class F>
std::optional<T> on_blocking_pool(F f, const runtime::CancelHandle& cancel) {
    // Room for the one value, so a job whose waiter has left on a cancel can still send and end.
    // Because such a job outlives the caller's frame, `f` must own what it captures; a reference
    // to a local would dangle.
    auto ch = runtime::bounded_channel<T>(1);
    // A job that throws sends nothing: the pool reports it and the channel closes with the
    // job, so the waiter reads a failure.
    runtime::blocking_pool().submit(
        [tx = std::move(ch.tx), f = std::move(f)]() mutable { tx.send(f()); });
    auto r = ch.rx.recv(cancel);
    if (r.status != runtime::RecvStatus::Item) return std::nullopt;
    return std::move(r.item);
}

// The local runtime's own failure text, which the relay replaces by its fixed text when
// the local model was the chosen brain.
struct LocalFailure {
    std::mutex mu;
    std::optional<std::string> text;
};

// Wraps the local generation so that an Error outcome leaves its text in the slot; the result
// itself passes through unchanged. The wrapper shares ownership of the slot, so a generation that
// outlasts the request still has somewhere to write.
ai::BrainSeams capturing_local_failures(ai::BrainSeams seams, std::shared_ptr<LocalFailure> slot) {
    // Copied before the member is overwritten: the wrapper must call the earlier function, not
    // itself. An empty one means the built-in local generation.
    auto inner = seams.local_generation;
    seams.local_generation =
        [inner, slot](const std::filesystem::path& path, const ai::ChatRequest& request,
                      ai::gguf::OutputLimit limit, const ai::gguf::ProgressSink& progress,
                      const runtime::CancelHandle& cancel,
                      const runtime::Sender<ai::ChatStreamEvent>& events) {
            auto result = inner ? inner(path, request, limit, progress, cancel, events)
                                : ai::gguf::run_local_generation_blocking(path, request, limit,
                                                                          progress, cancel, events);
            if (const auto* e = std::get_if<ai::gguf::outcome::Error>(&result)) {
                std::lock_guard lock(slot->mu);
                slot->text = e->text;
            }
            return result;
        };
    return seams;
}

// Swaps in the captured text only when the route is local and the relay sent its fixed text. A
// cloud route keeps the relay's wording even if its local fallback left a text in the slot, and
// with an empty slot the fixed text stays.
std::string failure_text(std::string text, const ai::BrainRoute& route, LocalFailure& local) {
    if (route.provider.is_cloud() || text != ai::kPrimaryFailedText) return text;
    std::lock_guard lock(local.mu);
    return local.text ? *local.text : text;
}

// The local model the send was routed by was last read before the send: a file removed
// since takes the request to the brain the send would have taken without it. False when
// there is none (the failure is sent).
bool reroute_if_local_model_gone(ChatRequestJob& job, const ChatEventSink& send,
                                 const runtime::CancelHandle& cancel) {
    if (!job.if_local_model_gone) return true;
    const auto present = on_blocking_pool<bool>(
        [model = job.if_local_model_gone->model] {
            return ai::gguf::is_regular_file_following_links(model);
        },
        cancel);
    // Only a definite "not there" reroutes. A check that failed or was cancelled keeps the route,
    // and the caller looks at the cancel next.
    if (!present || *present) return true;
    LocalModelGone& gone = *job.if_local_model_gone;
    const uint64_t id = job.request_id;
    // The notice closes the request here: on false the caller returns without opening a stream.
    if (!gone.next_route) {
        send(msg::AiRouteGone{id, std::move(gone.notice), gone.picked_gone});
        return false;
    }
    // Compared before the route is overwritten. When the missing file was only the fallback, the
    // next route can name the same model, and then no AiFallback is sent.
    const bool relabel = gone.next_route->model != job.route.model;
    job.route = std::move(*gone.next_route);
    job.fallback_armed = gone.next_fallback_armed;
    if (relabel) send(msg::AiFallback{id, job.route.model});
    return true;
}

}  // namespace

ChatMessage run_chat_request(ChatRequestJob job, const ChatEventSink& send,
                             const ChatRequestSeams& seams) {
    // The id, the completion message and the cancel handle are copied out first, since later steps
    // move parts of the job away.
    const uint64_t id = job.request_id;
    const ChatMessage finished = msg::AiForwarderFinished{id};
    const runtime::CancelHandle cancel = job.cancel;
    // 0. The prompt's rows, written by the job before this one in the lane.
    if (job.rows) {
        // The stored prompt is read only after this wait, or its ids might not be recorded yet.
        // The wait takes no cancel handle, and ChatPromptStored goes out even for a cancelled
        // request; the cancel is checked after both.
        job.rows->lane->wait_for(job.rows_before);
        if (auto stored = stored_prompt_of(*job.rows, id)) {
            // A session given at the send wins; otherwise the one just stored serves the prompt
            // build, the recall and the savings.
            if (!job.session_id) job.session_id = stored->session_id;
            send(msg::ChatPromptStored{id, stored->session_id, stored->message_id,
                                       stored->not_stored, stored->retried});
        }
    }
    if (cancel.is_cancelled()) return finished;
    if (!reroute_if_local_model_gone(job, send, cancel)) return finished;
    if (cancel.is_cancelled()) return finished;
    if (job.system_inputs) {
        auto built = on_blocking_pool<std::string>(
            [in = std::move(*job.system_inputs), pool = job.pool, session = job.session_id] {
                // Without a pool, a session or a free connection the prompt is still built, with a
                // null connection.
                std::optional<db::DbConn> conn;
                if (pool && session) {
                    if (auto c = db::pool_checkout(*pool)) conn.emplace(std::move(c).value());
                }
                return build_chat_system_prompt(conn ? &*conn : nullptr, session, in.continuation,
                                                in.mode, in.picked_brain_label, in.economy_output,
                                                in.credentials);
            },
            cancel);
        if (cancel.is_cancelled()) return finished;
        // A failed build keeps the system prompt the job arrived with.
        if (built) job.system_prompt = std::move(*built);
    }

    // 1. Recall.
    auto recall = on_blocking_pool<services::RecallOutcome>(
        [text = job.recall_text, session = job.session_id, pool = job.pool,
         previous = job.previous_conversation] {
            return services::zuveza_recall_blocking(text, session, pool, previous);
        },
        cancel);
    if (cancel.is_cancelled()) return finished;
    // A failed recall does not stop the request: it goes on with an empty outcome.
    services::RecallOutcome recalled = recall ? std::move(*recall) : services::RecallOutcome{};

    // 2. What the context sections cost against the whole session.
    const auto sent = static_cast<int64_t>(count_scalars(recalled.block) + job.recent_chars +
                                           count_scalars(job.attachment_section) +
                                           count_scalars(job.prompt_section));
    std::optional<std::pair<uint64_t, uint64_t>> receipt;
    if (job.pool && job.session_id) {
        auto baseline = on_blocking_pool<std::optional<int64_t>>(
            [pool = *job.pool, session = *job.session_id, sent] {
                return services::record_context_savings(pool, session, sent);
            },
            cancel);
        if (cancel.is_cancelled()) return finished;
        // Three cases give no receipt: the job failed, it found no baseline, or the baseline is
        // not positive, which also keeps the unsigned casts below in range.
        if (baseline && *baseline && **baseline > 0) {
            // Both sides are quartered with a floor of 1: sent 10 and baseline 4000 give 2 and
            // 1000, while sent 3 gives 1 instead of 0.
            receipt = std::make_pair(static_cast<uint64_t>(std::max<int64_t>(sent / 4, 1)),
                                     static_cast<uint64_t>(std::max<int64_t>(**baseline / 4, 1)));
        }
    }

    // 3. Announce.
    send(msg::CouncilRecall{id, recalled.count});
    if (receipt) send(msg::ZuvezaReceipt{id, receipt->first, receipt->second});

    // 4. The brain stream, pulled by a pump of its own so that pending text leaves on the
    //    tick even while the brain is silent.
    ai::ChatRequest request;
    // The sections are moved from here on, so their lengths had to be counted above. `job.route`
    // is only read, as the failure branch below needs it.
    request.system = std::move(job.system_prompt);
    request.memory = std::move(recalled.block);
    request.recency = std::move(job.recent_section);
    request.attachment = std::move(job.attachment_section);
    request.user = std::move(job.prompt_section);
    request.image = std::move(job.image);
    auto local_failure = std::make_shared<LocalFailure>();
    const ai::BrainSeams brains = capturing_local_failures(seams.brains, local_failure);
    std::shared_ptr<ai::BrainStream> stream =
        seams.open_stream
            ? seams.open_stream(job.route, std::move(request), cancel, job.fallback_armed, brains)
            : ai::chat_with_local_fallback(job.route, std::move(request), cancel,
                                           job.fallback_armed, brains);
    // 5. Forward: token text merges into one AiToken per tick (or at once past the size
    //    bound); every other event sends the merged text first.
    runtime::Throttle<ai::ChatStreamEvent, std::string> throttle;
    throttle.tick = seams.tick;
    // Returning false marks the event as not mergeable, which sends it to `pass` once the pending
    // text is out.
    throttle.merge = [](ai::ChatStreamEvent& ev, std::string& pending) {
        auto* token = std::get_if<ai::event::Token>(&ev);
        if (!token) return false;
        pending += token->text;
        return true;
    };
    throttle.full = [](const std::string& pending) { return pending.size() > kFlushBytes; };
    throttle.flush = [&](std::string text) {
        if (!text.empty()) send(msg::AiToken{id, std::move(text)});
    };
    // Returns true for Done and Failed, the two events that end the turn. An event type without a
    // branch sends nothing.
    throttle.pass = [&](ai::ChatStreamEvent ev) {
        bool terminal = false;
        std::visit(
            [&](auto&& e) {
                using T = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<T, ai::event::LoadProgress>) {
                    send(msg::AiLoadProgress{id, std::move(e.progress)});
                } else if constexpr (std::is_same_v<T, ai::event::ContextPlanned>) {
                    send(msg::AiContextPlanned{id, e.plan});
                } else if constexpr (std::is_same_v<T, ai::event::Metrics>) {
                    send(msg::AiMetrics{id, e.metrics});
                } else if constexpr (std::is_same_v<T, ai::event::Fallback>) {
                    send(msg::AiFallback{id, std::move(e.label)});
                } else if constexpr (std::is_same_v<T, ai::event::Done>) {
                    std::optional<std::string> cut;
                    if (e.cut_off) cut = chat::cut_off_reason_text(*e.cut_off, e.detail);
                    send(msg::AiDone{id, std::move(cut)});
                    terminal = true;
                } else if constexpr (std::is_same_v<T, ai::event::Failed>) {
                    // Judged by the route in use after any reroute, not by the one the send chose.
                    send(msg::AiFailed{id,
                                       failure_text(std::move(e.text), job.route, *local_failure)});
                    terminal = true;
                }
            },
            std::move(ev));
        return terminal;
    };
    const auto end =
        runtime::pump_throttled([stream = std::move(stream)] { return stream->next(); },
                                [](const ai::ChatStreamEvent& ev) { return ai::is_terminal(ev); },
                                cancel, throttle, kPumpCapacity);
    // Closed means the stream ended with neither Done nor Failed, so a failure is sent to give the
    // turn an ending. Any other end adds no message here.
    if (end == runtime::ForwardEnd::Closed) send(msg::AiFailed{id, std::string(kNoTerminalEvent)});
    return finished;
}

runtime::Task<ChatMessage> ai_stream_relay(ChatRequestJob job, ChatEventSink send,
                                           ChatRequestSeams seams) {
    // Held by pointer so that the closure, whose call operator is const, can still move the job
    // out. The body can therefore run only once: a second run would find a moved-from job.
    auto shared = std::make_shared<ChatRequestJob>(std::move(job));
    return runtime::Task<ChatMessage>::perform(
        "chat.request", runtime::PoolKind::Io,
        [shared, send = std::move(send), seams = std::move(seams)]() -> ChatMessage {
            return run_chat_request(std::move(*shared), send, seams);
        });
}

}  // namespace tarnvik::ui::chat
