// Local generation against real llama.cpp on small fixture models.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <llama.h>

#include "ai/gguf/chat_template.hpp"
#include "ai/gguf/generation.hpp"
#include "ai/gguf/kept_context.hpp"
#include "ai/gguf/loader.hpp"
#include "ai/gguf/planner.hpp"
#include "ai/gguf/prefix_cache.hpp"
#include "ai/gguf/status.hpp"
#include "ai/gguf/utf8/utf8.hpp"
#include "ai/stream/brain_stream.hpp"
#include "runtime/pool.hpp"
#include "runtime_support.hpp"

namespace tarnvik::ai::gguf::test {
namespace {

using tarnvik::testing::byte_token;
using tarnvik::testing::GgufFixture;

const std::string kSpace = "\xE2\x96\x81";
const std::string kReplacement = "\xEF\xBF\xBD";

class GenerationTest : public tarnvik::testing::TempDirTest {
  protected:
    std::filesystem::path write(const GgufFixture& f, const std::string& name = "tiny.gguf") {
        auto p = tmp / name;
        EXPECT_TRUE(tarnvik::testing::write_gguf_fixture(p, f));
        return p;
    }
    // A model that says the listed tokens in order under greedy sampling with the
    // strongest repetition penalty: each said token drops below the next one.
    std::filesystem::path scripted(const std::vector<std::string>& sequence) {
        GgufFixture f;
        f.weights = GgufFixture::Weights::Scripted;
        float logit = 10.0f;
        for (const auto& t : sequence) {
            f.scripted_logits.emplace_back(t, logit);
            logit -= 1.0f;
        }
        env.set("TARNVIK_GGUF_TEMPERATURE", "0");
        env.set("TARNVIK_GGUF_REPEAT_PENALTY", "4");
        return configure(write(f, "scripted.gguf"));
    }
    std::filesystem::path configure(std::filesystem::path p) {
        env.set("TARNVIK_GGUF_MODEL", p.string());
        return p;
    }
    std::filesystem::path random_model() {
        env.set("TARNVIK_GGUF_TEMPERATURE", "0");
        return configure(write(GgufFixture{}));
    }
    static ChatRequest short_request() {
        ChatRequest r;
        r.user = "Q";
        return r;
    }
    static std::vector<std::string> tokens(const Collected& c) {
        std::vector<std::string> out;
        for (const auto& e : c.events) {
            if (auto* t = std::get_if<event::Token>(&e)) out.push_back(t->text);
        }
        return out;
    }
    std::string error_of(const Collected& c) {
        auto* e = std::get_if<outcome::Error>(&c.result);
        return e ? e->text : std::string("(no error)");
    }
    RuntimeEnv env;
};

TEST_F(GenerationTest, StreamsPlanTokensAndMetrics) {
    auto model = random_model();
    env.set("TARNVIK_GGUF_MAX_TOKENS", "12");
    auto c = generate(model, long_request("hello"));
    const auto& f = finished(c);
    EXPECT_TRUE(f.completed);
    ASSERT_FALSE(c.events.empty());
    // ContextPlanned comes first, then only tokens.
    ASSERT_TRUE(std::holds_alternative<event::ContextPlanned>(c.events.front()));
    for (size_t i = 1; i < c.events.size(); ++i)
        EXPECT_TRUE(std::holds_alternative<event::Token>(c.events[i]));
    const auto* plan = c.plan();
    EXPECT_EQ(plan->context_size, 4096u);
    EXPECT_EQ(plan->prompt_tokens, plan->original_prompt_tokens);
    EXPECT_EQ(plan->reserved_output_tokens, 12u);
    EXPECT_EQ(f.plan, *plan);
    EXPECT_EQ(f.metrics.output_limit_tokens, 12u);
    EXPECT_EQ(f.metrics.prompt_tokens, plan->prompt_tokens);
    EXPECT_GT(f.metrics.generated_tokens, 0u);
    EXPECT_LE(f.metrics.generated_tokens, 12u);
    EXPECT_EQ(f.metrics.hit_output_limit, f.metrics.generated_tokens == 12u);
    ASSERT_TRUE(f.metrics.ttft_ms);
    EXPECT_GE(f.metrics.total_ms, *f.metrics.ttft_ms);
    EXPECT_GT(f.metrics.tokens_per_second, 0.0);
    EXPECT_FALSE(c.text().empty());
    // Progress: Queued, Inspecting, Fitting, Loading…, Ready.
    ASSERT_GE(c.progress.size(), 4u);
    EXPECT_EQ(c.progress.front().phase, load_phase::kQueued);
    EXPECT_EQ(c.progress.front().detail, "aguardando acesso exclusivo ao runtime");
    EXPECT_EQ(c.progress.back().phase, load_phase::kReady);
    // A finished generation marks the model verified.
    EXPECT_TRUE(gguf_runtime_status().verified);
}

// The stream as the brain layer builds it: a producer on the blocking pool around the
// blocking generation, Metrics and Done after a completed outcome.
TEST_F(GenerationTest, ProducerStreamAroundTheGeneration) {
    auto model = random_model();
    env.set("TARNVIK_GGUF_MAX_TOKENS", "6");
    runtime::CancelHandle cancel;
    auto stream = producer_stream(
        runtime::PoolKind::Blocking, cancel,
        [model](runtime::Sender<ChatStreamEvent> tx, runtime::CancelHandle c) {
            ProgressSink sink = [&](const GgufLoadProgress& p) {
                return !c.is_cancelled() &&
                       tx.try_send(event::LoadProgress{p}) == runtime::TrySend::Sent;
            };
            auto r =
                run_local_generation_blocking(model, long_request("hi"), {512, true}, sink, c, tx);
            if (auto* e = std::get_if<outcome::Error>(&r)) {
                if (!c.is_cancelled()) tx.send(event::Failed{e->text});
            } else if (auto* f = std::get_if<outcome::Finished>(&r)) {
                if (f->completed && !c.is_cancelled()) {
                    tx.send(event::Metrics{f->metrics});
                    tx.send(event::Done{});
                }
            }
        });
    auto events = drain(*stream);
    ASSERT_GE(events.size(), 4u);
    size_t planned = 0, tokens = 0, progress = 0;
    for (const auto& e : events) {
        planned += std::holds_alternative<event::ContextPlanned>(e);
        tokens += std::holds_alternative<event::Token>(e);
        progress += std::holds_alternative<event::LoadProgress>(e);
    }
    EXPECT_EQ(planned, 1u);
    EXPECT_GT(tokens, 0u);
    EXPECT_GT(progress, 0u);
    ASSERT_TRUE(std::holds_alternative<event::Metrics>(events[events.size() - 2]));
    EXPECT_TRUE(std::holds_alternative<event::Done>(events.back()));
}

// A cancel is seen before the next decode step: nothing after the token that triggered it.
TEST_F(GenerationTest, CancelStopsWithinOneDecodeStep) {
    auto model = random_model();
    env.set("TARNVIK_GGUF_MAX_TOKENS", "200");
    env.set("TARNVIK_GGUF_PREFIX_CACHE", "off");
    runtime::CancelHandle cancel;
    auto ch = runtime::unbounded_channel<ChatStreamEvent>();
    int sends = 0;
    // Runs on the generating thread right after each send: the second send is the first token.
    ch.rx.set_waker([&] {
        if (++sends == 2) cancel.trigger();
    });
    auto r = run_local_generation_blocking(model, long_request("hello"), {512, true}, nullptr,
                                           cancel, ch.tx);
    auto* f = std::get_if<outcome::Finished>(&r);
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->completed);
    EXPECT_EQ(f->metrics.generated_tokens, 1u);
    size_t token_events = 0;
    while (auto e = ch.rx.try_recv()) token_events += std::holds_alternative<event::Token>(*e);
    EXPECT_LE(token_events, 1u);
    EXPECT_FALSE(gguf_runtime_status().verified);  // a cancelled answer proves nothing
}

// Cancelled before the lock: nothing is reported at all.
TEST_F(GenerationTest, CancelledRequestDoesNotRun) {
    auto model = random_model();
    runtime::CancelHandle cancel;
    cancel.trigger();
    auto c = generate(model, long_request("x"), {512, true}, cancel);
    EXPECT_TRUE(std::holds_alternative<outcome::Stopped>(c.result));
    EXPECT_TRUE(c.events.empty());
    auto refuse = [](const GgufLoadProgress&) { return false; };
    auto ch = runtime::unbounded_channel<ChatStreamEvent>();
    EXPECT_TRUE(std::holds_alternative<outcome::Stopped>(
        run_local_generation_blocking(model, long_request("x"), {512, true}, refuse, {}, ch.tx)));
}

TEST_F(GenerationTest, TwoRequestsRunOneAfterTheOther) {
    auto model = random_model();
    env.set("TARNVIK_GGUF_MAX_TOKENS", "40");
    struct Span {
        std::chrono::steady_clock::time_point first, last;
        Collected c;
    };
    Span a, b;
    auto run = [&](Span& s, const std::string& q) {
        auto ch = runtime::unbounded_channel<ChatStreamEvent>();
        ProgressSink sink = [&](const GgufLoadProgress& p) {
            s.c.progress.push_back(p);
            return true;
        };
        ch.rx.set_waker([&] {
            auto now = std::chrono::steady_clock::now();
            if (s.first == std::chrono::steady_clock::time_point{}) s.first = now;
            s.last = now;
        });
        s.c.result =
            run_local_generation_blocking(model, long_request(q), {512, true}, sink, {}, ch.tx);
    };
    std::thread ta([&] { run(a, "first question"); });
    std::thread tb([&] { run(b, "second question"); });
    ta.join();
    tb.join();
    ASSERT_TRUE(finished(a.c).completed);
    ASSERT_TRUE(finished(b.c).completed);
    EXPECT_TRUE(a.last < b.first || b.last < a.first) << "the two generations overlapped";
    EXPECT_EQ(a.c.progress.front().phase, load_phase::kQueued);
    EXPECT_EQ(b.c.progress.front().phase, load_phase::kQueued);
}

// A waiting request leaves as soon as it is cancelled, without any further event.
TEST_F(GenerationTest, CancelWhileWaitingForTheRuntime) {
    auto model = random_model();
    env.set("TARNVIK_GGUF_MAX_TOKENS", "4");
    std::mutex mu;
    std::condition_variable cv;
    bool holding = false, release = false;
    std::thread holder([&] {
        ProgressSink sink = [&](const GgufLoadProgress& p) {
            if (p.phase == load_phase::kReady) {
                std::unique_lock lock(mu);
                holding = true;
                cv.notify_all();
                cv.wait(lock, [&] { return release; });
            }
            return true;
        };
        auto ch = runtime::unbounded_channel<ChatStreamEvent>();
        run_local_generation_blocking(model, long_request("a"), {512, true}, sink, {}, ch.tx);
    });
    {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return holding; });
    }
    runtime::CancelHandle cancel;
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel.trigger();
    });
    auto t0 = std::chrono::steady_clock::now();
    auto c = generate(model, long_request("b"), {512, true}, cancel);
    auto waited = std::chrono::steady_clock::now() - t0;
    canceller.join();
    EXPECT_TRUE(std::holds_alternative<outcome::Stopped>(c.result));
    EXPECT_TRUE(c.events.empty());
    ASSERT_EQ(c.progress.size(), 1u);
    EXPECT_EQ(c.progress.front().phase, load_phase::kQueued);
    EXPECT_LT(waited, std::chrono::seconds(10));
    {
        std::lock_guard lock(mu);
        release = true;
    }
    cv.notify_all();
    holder.join();
}

// A failing generation leaves the runtime usable: the lock is free and the slot works.
TEST_F(GenerationTest, FailureReleasesTheRuntime) {
    auto model = random_model();
    env.set("TARNVIK_GGUF_MAX_TOKENS", "3");
    auto ch = runtime::unbounded_channel<ChatStreamEvent>();
    ProgressSink throwing = [](const GgufLoadProgress& p) -> bool {
        if (p.phase == load_phase::kReady) throw std::runtime_error("sink broke");
        return true;
    };
    auto r =
        run_local_generation_blocking(model, long_request("a"), {512, true}, throwing, {}, ch.tx);
    ASSERT_TRUE(std::holds_alternative<outcome::Error>(r));
    EXPECT_EQ(std::get<outcome::Error>(r).text, "falha interna da geração local: sink broke");
    // The lock is free and the model loaded before the failure is reused.
    ASSERT_TRUE(exclusive_runtime_lock().try_lock());
    exclusive_runtime_lock().unlock();
    auto c = generate(model, long_request("b"));
    EXPECT_TRUE(finished(c).completed);
    EXPECT_EQ(c.progress.back().detail, "pesos reutilizados do cache");

    // A failure inside planning does the same.
    ChatRequest huge;
    huge.system = std::string(20000, 'x');
    env.set("TARNVIK_GGUF_CONTEXT_SIZE", "512");
    auto over = generate(model, huge);
    EXPECT_EQ(error_of(over).rfind("system prompt e chat template usam ", 0), 0u);
    env.unset("TARNVIK_GGUF_CONTEXT_SIZE");
    EXPECT_TRUE(finished(generate(model, long_request("c"))).completed);
}

TEST_F(GenerationTest, FirstTokenEndingTheAnswerIsAnError) {
    auto model = scripted({"</s>"});
    auto c = generate(model, short_request());
    EXPECT_EQ(error_of(c), "modelo GGUF não emitiu texto");
    EXPECT_EQ(c.count_tokens(), 0u);
    env.set("TARNVIK_GGUF_MAX_TOKENS", "5");
    auto m = generate(model, short_request());
    EXPECT_EQ(error_of(m), "modelo GGUF não emitiu texto");
}

TEST_F(GenerationTest, SplitCharacterIsEmittedOnceWhole) {
    auto model = scripted({byte_token(0xC3), byte_token(0xA9), "</s>"});
    auto c = generate(model, short_request());
    EXPECT_TRUE(finished(c).completed);
    EXPECT_EQ(tokens(c), (std::vector<std::string>{"\xC3\xA9"}));
    EXPECT_EQ(finished(c).metrics.generated_tokens, 2u);
    EXPECT_FALSE(finished(c).metrics.hit_output_limit);
}

// An invalid byte is replaced where it stands; the text after it is not held back.
TEST_F(GenerationTest, InvalidByteDoesNotHoldBackTheAnswer) {
    auto model =
        scripted({kSpace + "world", byte_token(0xFF), kSpace + "model", kSpace + "ok", "</s>"});
    auto c = generate(model, short_request());
    EXPECT_TRUE(finished(c).completed);
    EXPECT_EQ(tokens(c), (std::vector<std::string>{" world", kReplacement, " model", " ok"}));
}

TEST_F(GenerationTest, UnfinishedCharacterAtTheEndIsReplaced) {
    auto model = scripted({kSpace + "ok", byte_token(0xE2), "</s>"});
    auto c = generate(model, short_request());
    EXPECT_TRUE(finished(c).completed);
    EXPECT_EQ(tokens(c), (std::vector<std::string>{" ok", kReplacement}));
}

TEST_F(GenerationTest, OutputLimits) {
    auto model = scripted({kSpace + "world", kSpace + "model", kSpace + "ok", "</s>"});
    env.set("TARNVIK_GGUF_MAX_TOKENS", "1");
    auto one = generate(model, short_request());
    EXPECT_EQ(tokens(one), (std::vector<std::string>{" world"}));
    EXPECT_EQ(finished(one).metrics.generated_tokens, 1u);
    EXPECT_TRUE(finished(one).metrics.hit_output_limit);

    // Unset on the chat route: the answer may use the whole context after the prompt.
    env.unset("TARNVIK_GGUF_MAX_TOKENS");
    env.set("TARNVIK_GGUF_CONTEXT_SIZE", "512");
    auto open = generate(model, short_request());
    const auto& f = finished(open);
    EXPECT_EQ(f.metrics.output_limit_tokens, 512u - f.plan.prompt_tokens);
    EXPECT_FALSE(f.metrics.hit_output_limit);
    // A fixed cap (not a default) limits the answer even without the variable.
    auto capped = generate(model, short_request(), {2, false});
    EXPECT_EQ(finished(capped).metrics.output_limit_tokens, 2u);
}

// The receiver going away stops the generation at the next token; it still counts as a
// completed answer.
TEST_F(GenerationTest, VanishedReceiverEndsTheGenerationAsCompleted) {
    auto model = random_model();
    env.set("TARNVIK_GGUF_MAX_TOKENS", "100");
    auto ch = runtime::unbounded_channel<ChatStreamEvent>();
    int sends = 0;
    ch.rx.set_waker([&] {
        if (++sends == 2) ch.rx.close();
    });
    auto r =
        run_local_generation_blocking(model, long_request("x"), {512, true}, nullptr, {}, ch.tx);
    auto* f = std::get_if<outcome::Finished>(&r);
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(f->completed);
    EXPECT_LE(f->metrics.generated_tokens, 2u);
    EXPECT_TRUE(gguf_runtime_status().verified);
}

// The settings of one generation come from one reading: a change made while it runs
// applies to the next one.
TEST_F(GenerationTest, SettingsChangedDuringAGenerationApplyToTheNext) {
    auto model = scripted({kSpace + "world", kSpace + "model", kSpace + "ok", "</s>"});
    env.set("TARNVIK_GGUF_MAX_TOKENS", "3");
    auto ch = runtime::unbounded_channel<ChatStreamEvent>();
    ProgressSink sink = [&](const GgufLoadProgress& p) {
        if (p.phase == load_phase::kInspecting) env.set("TARNVIK_GGUF_MAX_TOKENS", "1");
        return true;
    };
    auto r = run_local_generation_blocking(model, short_request(), {512, true}, sink, {}, ch.tx);
    ASSERT_TRUE(std::holds_alternative<outcome::Finished>(r));
    EXPECT_EQ(std::get<outcome::Finished>(r).metrics.output_limit_tokens, 3u);
    EXPECT_EQ(finished(generate(model, short_request())).metrics.output_limit_tokens, 1u);
}

TEST_F(GenerationTest, PrefixCacheReusesARepeatedPrompt) {
    auto model = random_model();
    env.set("TARNVIK_GGUF_MAX_TOKENS", "4");
    auto first = generate(model, long_request("hello there"));
    EXPECT_EQ(finished(first).metrics.prefix_cache_tokens, 0u);
    auto again = generate(model, long_request("hello there"));
    const auto& f = finished(again);
    EXPECT_EQ(f.metrics.prefix_cache_tokens, f.plan.prompt_tokens - 1);

    // A prompt that shares its beginning reuses exactly that part.
    ChatRequest longer = long_request("hello there, and tell me more about the sea");
    auto loaded = try_peek_model_slot();
    ASSERT_TRUE(loaded);
    const auto env_now = GgufEnv::capture();
    auto a = tokenize_text_prompt(loaded->model.get(), loaded->model_path,
                                  long_request("hello there"), env_now);
    auto b = tokenize_text_prompt(loaded->model.get(), loaded->model_path, longer, env_now);
    size_t common = 0;
    while (common < a->size() && common < b->size() && (*a)[common] == (*b)[common]) ++common;
    ASSERT_GE(common, 33u);
    auto third = generate(model, longer);
    EXPECT_EQ(finished(third).metrics.prefix_cache_tokens, common - 1);

    // Sharing only a few leading tokens: no reuse; the new prompt's state replaces the entry.
    ChatRequest other;
    other.system = "Different.";
    other.user = "hello there, and tell me more about the sea";
    auto fourth = generate(model, other);
    EXPECT_EQ(finished(fourth).metrics.prefix_cache_tokens, 0u);
    EXPECT_EQ(prefix_cache_info().prompt_tokens, finished(fourth).plan.prompt_tokens);
}

// The context stays with the loaded model between generations, with the prompt it holds:
// a prefix shared with the next prompt is kept in place, not restored from the saved state.
TEST_F(GenerationTest, ContextIsKeptAndItsPrefixReusedInPlace) {
    auto model = random_model();
    env.set("TARNVIK_GGUF_MAX_TOKENS", "4");
    const ChatRequest first = long_request("hello there");
    const ChatRequest next = long_request("hello there, and tell me more about the sea");
    const auto& a = finished(generate(model, first));
    const auto kept = kept_context_info();
    ASSERT_TRUE(kept.present);
    // The prompt and the generated tokens that were decoded (the last one never is).
    EXPECT_EQ(kept.tokens, a.plan.prompt_tokens + a.metrics.generated_tokens - 1);

    // Without the saved state the shared prefix is still there to reuse.
    clear_prefix_cache();
    const auto& b = finished(generate(model, next));
    EXPECT_GT(b.metrics.prefix_cache_tokens, 32u);
    EXPECT_EQ(kept_context_info().ctx, kept.ctx) << "a new context was made";
    const std::string reused_text = [&] {
        clear_prefix_cache();
        return generate(model, next).text();
    }();

    // The same answer as from a fresh context: nothing stale past the shared prefix.
    env.set("TARNVIK_GGUF_THREADS", "3");  // other settings: a reload and a new context
    auto fresh = generate(model, next);
    EXPECT_EQ(finished(fresh).metrics.prefix_cache_tokens, 0u);
    EXPECT_EQ(fresh.text(), reused_text);

    // With the cache switched off nothing is reused, kept context or not.
    env.set("TARNVIK_GGUF_PREFIX_CACHE", "off");
    EXPECT_EQ(finished(generate(model, next)).metrics.prefix_cache_tokens, 0u);
    EXPECT_EQ(finished(generate(model, next)).metrics.prefix_cache_tokens, 0u);
}

// An answer holding U+0000 goes into the next turn's history (and the recalled memory):
// that turn must still be prompted.
TEST_F(GenerationTest, AnswerHoldingANulCharacterDoesNotBreakLaterTurns) {
    auto model = scripted({byte_token(0), kSpace + "ok", "</s>"});
    env.set("TARNVIK_GGUF_MAX_TOKENS", "3");
    auto first = generate(model, short_request());
    const std::string answer = first.text();
    ASSERT_NE(answer.find('\0'), std::string::npos) << "the fixture's answer holds no NUL";
    for (int turn = 0; turn < 2; ++turn) {
        ChatRequest next = long_request("and then?");
        next.recency = "USER: Q\nNIMBREL: " + answer;
        next.memory += std::string("\0", 1) + " recalled " + answer;
        next.system = std::string("Be brief.\0", 10);
        auto c = generate(model, next);
        EXPECT_FALSE(c.text().empty()) << error_of(c);
        finished(c);
    }
}

// A failed generation leaves no context behind whose cache holds an unknown state.
TEST_F(GenerationTest, FailedGenerationDropsTheKeptContext) {
    auto model = scripted({"</s>"});  // ends at once: "modelo GGUF não emitiu texto"
    auto c = generate(model, long_request("x"));
    EXPECT_EQ(error_of(c), "modelo GGUF não emitiu texto");
    EXPECT_FALSE(kept_context_info().present);
}

TEST_F(GenerationTest, PrefixCacheSwitchesAndLimits) {
    auto model = random_model();
    env.set("TARNVIK_GGUF_MAX_TOKENS", "2");
    env.set("TARNVIK_GGUF_PREFIX_CACHE", " Off ");
    generate(model, long_request("x"));
    EXPECT_FALSE(prefix_cache_info().present);
    EXPECT_EQ(finished(generate(model, long_request("x"))).metrics.prefix_cache_tokens, 0u);

    env.set("TARNVIK_GGUF_PREFIX_CACHE", "disabled");  // not an off word: on
    env.set("TARNVIK_GGUF_PREFIX_CACHE_MIN_TOKENS", "100000");
    generate(model, long_request("x"));
    EXPECT_FALSE(prefix_cache_info().present);  // the prompt is shorter than the minimum

    env.unset("TARNVIK_GGUF_PREFIX_CACHE_MIN_TOKENS");
    generate(model, short_request());  // under 32 tokens: never saved
    EXPECT_FALSE(prefix_cache_info().present);
    generate(model, long_request("x"));
    EXPECT_TRUE(prefix_cache_info().present);

    // Another model file: its first restore finds nothing to reuse.
    auto other = configure(write(GgufFixture{}, "other.gguf"));
    EXPECT_EQ(finished(generate(other, long_request("x"))).metrics.prefix_cache_tokens, 0u);
}

TEST_F(GenerationTest, ContextIsPlannedByCuttingSections) {
    auto model = random_model();
    env.set("TARNVIK_GGUF_CONTEXT_SIZE", "512");
    env.set("TARNVIK_GGUF_MAX_TOKENS", "64");
    std::string words;
    for (int i = 0; words.size() < 3000; ++i) words += "word" + std::to_string(i) + " ";
    ChatRequest r;
    r.system = "Be brief.";
    r.memory = "MEMSTART " + words + " MEMEND";
    r.user = "the question";
    auto c = generate(model, r);
    const auto& f = finished(c);
    EXPECT_EQ(f.plan.reserved_output_tokens, 64u);
    EXPECT_GT(f.plan.original_prompt_tokens, 448u);
    EXPECT_LE(f.plan.prompt_tokens, 448u);
    EXPECT_GT(f.plan.dropped_memory_chars, 0u);
    EXPECT_EQ(
        f.plan.dropped_recency_chars + f.plan.dropped_attachment_chars + f.plan.dropped_user_chars,
        0u);
    auto report = context_trim_report(f.plan);
    ASSERT_TRUE(report);
    EXPECT_NE(report->find("Zuveza: -"), std::string::npos);

    // With the real planner directly: what survives of each section.
    auto loaded = try_peek_model_slot();
    ASSERT_TRUE(loaded);
    const auto e = GgufEnv::capture();
    auto sampling = gguf_sampling_config_from_env(e, 512, true);
    r.recency = "RECSTART " + words + " RECEND";
    r.attachment = "ATTSTART " + words + " ATTEND";
    auto plan = plan_text_prompt(*loaded, r, sampling, e);
    ASSERT_TRUE(plan) << plan.error();
    // Memory could not fit even alone with the others at full length: emptied entirely.
    EXPECT_EQ(plan->plan.dropped_memory_chars, utf8::count_chars(r.memory));
    EXPECT_EQ(plan->plan.dropped_recency_chars, utf8::count_chars(r.recency));
    EXPECT_GT(plan->plan.dropped_attachment_chars, 0u);
    EXPECT_LE(plan->plan.prompt_tokens, 448u);

    ChatRequest tail = r;
    tail.memory.clear();
    tail.attachment.clear();
    auto tail_plan = plan_text_prompt(*loaded, tail, sampling, e);
    ASSERT_TRUE(tail_plan);
    EXPECT_GT(tail_plan->plan.dropped_recency_chars, 0u);
    EXPECT_LT(tail_plan->plan.dropped_recency_chars, utf8::count_chars(tail.recency));
}

TEST_F(GenerationTest, SystemPromptOverTheBudget) {
    auto model = random_model();
    env.set("TARNVIK_GGUF_CONTEXT_SIZE", "512");
    env.set("TARNVIK_GGUF_MAX_TOKENS", "64");
    ChatRequest r;
    r.system = std::string(3000, 'z');
    r.memory = "some memory";
    auto c = generate(model, r);
    const auto text = error_of(c);
    EXPECT_EQ(text.rfind("system prompt e chat template usam ", 0), 0u) << text;
    EXPECT_NE(text.find(", acima do orçamento de 448; aumente TARNVIK_GGUF_CONTEXT_SIZE"),
              std::string::npos);
}

TEST_F(GenerationTest, TokenisingFollowsTheModelsBosSetting) {
    GgufFixture no_bos;
    no_bos.add_bos_token = false;
    auto p = configure(write(no_bos, "nobos.gguf"));
    ProgressSink none;
    auto loaded = load_gguf_model(p, none, GgufEnv::capture());
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(model_disables_bos(loaded->model.get()));
    auto t = tokenize_text_prompt(loaded->model.get(), loaded->model_path, short_request(),
                                  GgufEnv::capture());
    ASSERT_TRUE(t);
    EXPECT_NE(t->front(), 1);

    auto q = configure(write(GgufFixture{}, "bos.gguf"));
    auto with = load_gguf_model(q, none, GgufEnv::capture());
    ASSERT_TRUE(with);
    EXPECT_FALSE(model_disables_bos(with->model.get()));
    auto u = tokenize_text_prompt(with->model.get(), with->model_path, short_request(),
                                  GgufEnv::capture());
    ASSERT_TRUE(u);
    EXPECT_EQ(u->front(), 1);

    ChatRequest bad;
    bad.user = std::string("abc\0def", 7);
    auto v = tokenize_text_prompt(with->model.get(), with->model_path, bad, GgufEnv::capture());
    EXPECT_EQ(v.error(), "mensagem user inválida: nul byte found in provided data at position: 3");
}

TEST_F(GenerationTest, ThinkingBlockIsClosedWhenThinkingIsOff) {
    GgufFixture f;
    f.chat_template =
        std::string(tarnvik::testing::kChatmlTemplate) + "{# enable_thinking <think></think> #}";
    auto p = configure(write(f, "think.gguf"));
    ProgressSink none;
    auto loaded = load_gguf_model(p, none, GgufEnv::capture());
    ASSERT_TRUE(loaded) << loaded.error();
    auto off = render_chat_prompt(loaded->model.get(), p, "", "hi", GgufEnv::capture());
    ASSERT_TRUE(off);
    EXPECT_EQ(off->substr(off->size() - 19), "<think>\n\n</think>\n\n");
    env.set("TARNVIK_GGUF_ENABLE_THINKING", "true");
    auto on = render_chat_prompt(loaded->model.get(), p, "", "hi", GgufEnv::capture());
    ASSERT_TRUE(on);
    EXPECT_EQ(on->find("<think>"), std::string::npos);
    // A blank override is ignored: the embedded template renders.
    env.set("TARNVIK_GGUF_CHAT_TEMPLATE", "   ");
    EXPECT_TRUE(render_chat_prompt(loaded->model.get(), p, "", "hi", GgufEnv::capture()));
}

TEST_F(GenerationTest, ImageRequestsNeedAProjector) {
    auto model = random_model();
    ChatRequest r = short_request();
    r.image = CompletionImage{"x.png", std::make_shared<const std::string>("not an image")};
    auto c = generate(model, r);
    EXPECT_EQ(error_of(c),
              "projetor multimodal ausente; configure TARNVIK_GGUF_MMPROJ ou baixe o mmproj");
    // A file that is no projector (here a text model) is refused by the projector library.
    auto not_projector = write(GgufFixture{}, "mmproj-F16.gguf");
    env.set("TARNVIK_GGUF_MMPROJ", not_projector.string());
    auto d = generate(model, r);
    EXPECT_EQ(error_of(d),
              "projetor multimodal incompatível: MTMD context initialization returned null");
    // The text path is untouched by these failures.
    env.set("TARNVIK_GGUF_MAX_TOKENS", "2");
    EXPECT_TRUE(finished(generate(model, short_request())).completed);
}

TEST_F(GenerationTest, SamplerChainOrder) {
    GgufSamplingConfig s;
    s.temperature = 0;
    auto* greedy = build_sampler_chain(s, 300);
    EXPECT_EQ(llama_sampler_chain_n(greedy), 2);
    llama_sampler_free(greedy);
    s.temperature = 0.7f;
    s.top_k = 0;
    s.top_p = 1.0f;
    s.min_p = 0.05f;
    auto* chain = build_sampler_chain(s, 300);
    ASSERT_EQ(llama_sampler_chain_n(chain), 4);
    EXPECT_STREQ(llama_sampler_name(llama_sampler_chain_get(chain, 0)), "penalties");
    EXPECT_STREQ(llama_sampler_name(llama_sampler_chain_get(chain, 1)), "min-p");
    EXPECT_STREQ(llama_sampler_name(llama_sampler_chain_get(chain, 2)), "temp");
    EXPECT_STREQ(llama_sampler_name(llama_sampler_chain_get(chain, 3)), "dist");
    llama_sampler_free(chain);
}

}  // namespace
}  // namespace tarnvik::ai::gguf::test
