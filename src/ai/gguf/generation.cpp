/*
 * Runs one generation on a local GGUF model, either a streamed chat answer or a short model test.
 * Both entry points fill a Job, take the process-wide runtime lock and go through run_guarded into
 * run_locked, which loads the model, plans the prompt, fills the context and samples token by
 * token. The llama.cpp context and the list of tokens in its cache are taken from a shared slot
 * and handed back at the end, so a later run can reuse a common prefix; the lock must be held
 * throughout. Cancellation is polled between steps, and errors travel as text in CoreResult.
 */
#include "ai/gguf/generation.hpp"

#include <climits>
#include <exception>
#include <vector>

#include <fmt/format.h>
#include <llama.h>
#include <mtmd-helper.h>
#include <mtmd.h>

#include "ai/gguf/backend.hpp"
#include "ai/gguf/kept_context.hpp"
#include "ai/gguf/llama_util.hpp"
#include "ai/gguf/loader.hpp"
#include "ai/gguf/local_runtime.hpp"
#include "ai/gguf/multimodal.hpp"
#include "ai/gguf/planner.hpp"
#include "ai/gguf/prefix_cache.hpp"
#include "ai/gguf/utf8/utf8.hpp"

namespace tarnvik::ai::gguf {
namespace {

// How one run behaves: a chat generation streams and obeys its cancel handle; the model
// test streams nothing and stops at the first visible text.
enum class Mode { Chat, Test };

// The result of the shared core.
struct CoreResult {
    // Stopped is the default, so an empty CoreResult means a cancel before there was a plan to
    // report. A cancel after planning gives Finished with completed false, which still carries the
    // plan and metrics.
    enum class Kind { Stopped, Failed, Finished } kind = Kind::Stopped;
    std::string error;
    GgufGenerationMetrics metrics;
    GgufContextPlan plan;
    bool completed = false;
};

CoreResult failed(std::string text) {
    CoreResult r;
    r.kind = CoreResult::Kind::Failed;
    r.error = std::move(text);
    return r;
}

// Holds plain pointers to the caller's objects, which must outlive the run. The sink is called
// without a null check, so both entry points supply one that does nothing when there is no other.
struct Job {
    Mode mode = Mode::Chat;
    const std::filesystem::path* model_path = nullptr;
    const ChatRequest* request = nullptr;
    int32_t default_output_tokens = 512;
    bool adaptive = true;
    const ProgressSink* sink = nullptr;
    const runtime::CancelHandle* cancel = nullptr;
    const runtime::Sender<ChatStreamEvent>* events = nullptr;
    Clock::time_point t0;
    Clock::duration queue{};
};

// Everything after the exclusive runtime lock is held: load, plan, prefill, sample.
CoreResult run_locked(Job& job, const GgufEnv& env) {
    const bool chat = job.mode == Mode::Chat;
    // A test run never counts as cancelled, whatever its handle says.
    auto cancelled = [&] { return chat && job.cancel->is_cancelled(); };

    auto loaded_r = load_gguf_model(*job.model_path, *job.sink, env);
    if (!loaded_r) return failed(loaded_r.error());
    const LoadedGgufModel loaded = std::move(loaded_r.value());
    if (cancelled()) return CoreResult{};

    const GgufSamplingConfig sampling =
        gguf_sampling_config_from_env(env, job.default_output_tokens, job.adaptive);
    const GgufRuntimeConfig config = gguf_runtime_config_from_env(env);
    const auto planning_start = Clock::now();
    const bool image = chat && job.request->image.has_value();
    // Clamped because a batch larger than the context could never be filled: a setting of 2048
    // with a 1024-token context gives 1024.
    const uint32_t batch = std::min(config.batch_size, loaded.context_size);

    GgufContextPlan plan;
    std::vector<int32_t> prompt_tokens;
    ProjectorPtr projector;
    std::optional<MultimodalPlan> mm;
    if (!image) {
        auto p = plan_text_prompt(loaded, *job.request, sampling, env);
        if (!p) return failed(p.error());
        plan = p->plan;
        // The planner's tokens are kept for the prefill, so the text that was measured is exactly
        // the text that is decoded.
        prompt_tokens = std::move(p->tokens);
    } else {
        auto proj = init_multimodal_projector(loaded, config, env);
        if (!proj) return failed(proj.error());
        projector = std::move(proj.value());
        const auto& bytes = job.request->image->bytes;
        // Planning uses the size-only form of the bitmap; the prefill makes the pixel form later
        // and checks that both lead to the same shape.
        auto size_only =
            bitmap_from_image_bytes(projector.get(), bytes ? *bytes : std::string(), true);
        if (!size_only) return failed(size_only.error());
        auto p = plan_multimodal_prompt(loaded, *job.request, sampling, projector.get(),
                                        size_only->get(), env);
        if (!p) return failed(p.error());
        if (batch == 0) return failed("batch multimodal não pode ser zero");
        // This mtmd asks per chunk whether it decodes non-causally; a plan's image chunk
        // is measured again here for that question.
        auto chunks = tokenize_multimodal_prompt(loaded.model.get(), loaded.model_path, p->request,
                                                 projector.get(), size_only->get(), env);
        if (!chunks) return failed(chunks.error());
        bool non_causal = false;
        for (size_t i = 0; i < mtmd_input_chunks_size(chunks->get()); ++i) {
            const auto* c = mtmd_input_chunks_get(chunks->get(), i);
            if (mtmd_input_chunk_get_type(c) != MTMD_INPUT_CHUNK_TYPE_TEXT &&
                mtmd_decode_use_non_causal(projector.get(), c)) {
                non_causal = true;
            }
        }
        // A chunk decoded non-causally has to be in one batch, because its tokens attend to each
        // other in both directions. With 600 media tokens and a batch of 512 the run stops here
        // with advice instead of failing in the prefill.
        if (non_causal && p->shape.max_media_tokens > batch) {
            return failed(fmt::format(
                "o projetor exige {} tokens visuais em um único batch não causal, acima de "
                "TARNVIK_GGUF_BATCH_SIZE={}; aumente o batch ou reduza "
                "TARNVIK_GGUF_IMAGE_MAX_TOKENS",
                p->shape.max_media_tokens, batch));
        }
        plan = p->plan;
        mm = std::move(p.value());
    }
    const auto planning = Clock::now() - planning_start;
    // Sent before the context is touched, so the receiver knows the plan before the first token
    // arrives.
    if (chat) job.events->send(event::ContextPlanned{plan});

    Clock::duration prefill{};
    std::optional<Clock::time_point> sampling_start;
    std::optional<Clock::duration> ttft;
    uint64_t generated = 0, prefix_tokens = 0, limit = 0;
    bool eog = false;
    // The context goes back to its slot on every finished path; a failure drops it, since
    // what its cache then holds is not known.
    KeptContext kept;
    // Captures by reference, so the counters have the values of the moment it is called. It moves
    // the context away, so nothing may use ctx or resident afterwards, and each call is therefore
    // a return.
    auto finish = [&](bool completed) -> CoreResult {
        keep_context(std::move(kept));
        CoreResult r;
        r.kind = CoreResult::Kind::Finished;
        r.completed = completed;
        r.plan = plan;
        r.metrics =
            build_generation_metrics(completed, plan, generated, prefix_tokens, sampling_start,
                                     job.queue, planning, prefill, ttft, job.t0);
        r.metrics.output_limit_tokens = limit;
        r.metrics.hit_output_limit = !eog && generated == limit;
        // Only a completed run marks the model as verified; if that mark cannot be stored, the
        // whole run is reported as failed.
        if (completed) {
            if (auto v = mark_model_verified(loaded.key); !v) return failed(v.error());
        }
        return r;
    };
    if (cancelled()) return finish(false);

    if (auto r = init_llama_backend(); !r) return failed(r.error());
    // Text runs cap the physical batch at 512, so a batch of 2048 is decoded in parts of 512.
    // Image runs use the full batch, since a non-causal image chunk must not be split there
    // either.
    const ContextSettings settings{loaded.context_size, batch,
                                   image ? batch : std::min<uint32_t>(batch, 512), config.threads};
    // Reuse needs the same loaded model and equal settings; a different thread count alone is
    // enough to build a new context.
    if (auto k = take_kept_context(); k && k->model == loaded.model && k->settings == settings) {
        kept = std::move(*k);
    } else {
        k.reset();  // the old context's cache goes before a new one is allocated
        llama_context_params cparams = llama_context_default_params();
        cparams.n_ctx = settings.n_ctx;
        cparams.n_batch = settings.n_batch;
        cparams.n_ubatch = settings.n_ubatch;
        cparams.n_threads = settings.threads;
        cparams.n_threads_batch = settings.threads;
        kept.ctx.reset(llama_init_from_model(loaded.model.get(), cparams));
        if (!kept.ctx) return failed("contexto GGUF: null reference from llama.cpp");
        kept.model = loaded.model;
        kept.settings = settings;
    }
    llama_context* const ctx = kept.ctx.get();
    // The tokens the context's cache holds, in position order. This list must change together with
    // the cache, because the next run trusts it when it looks for a shared prefix.
    std::vector<int32_t>& resident = kept.tokens;
    if (cancelled()) return finish(false);

    const auto prefill_start = Clock::now();
    // At least one slot, since a slice of zero would keep the prefill loop below from advancing.
    Batch b(static_cast<int32_t>(std::max<uint32_t>(batch, 1)), 1);
    const int32_t slice = b.capacity();
    int32_t sample_index = -1;
    uint64_t n_past = 0;
    std::vector<int32_t> history;
    if (!image) {
        // Returns how many leading prompt tokens need no decoding. With 1000 tokens, 600 of them
        // reused and a slice of 256, the loop decodes 600 to 855 and then 856 to 999.
        prefix_tokens = reuse_context_prefix(ctx, resident, loaded, prompt_tokens, env);
        for (size_t pos = prefix_tokens; pos < prompt_tokens.size();
             pos += static_cast<size_t>(slice)) {
            if (cancelled()) return finish(false);
            b.clear();
            const size_t end = std::min(prompt_tokens.size(), pos + static_cast<size_t>(slice));
            for (size_t i = pos; i < end; ++i) {
                if (i > static_cast<size_t>(INT32_MAX))
                    return failed("posição do prompt excede i32");
                // Logits are requested for the last prompt token alone, as the first sample needs
                // no others.
                if (!b.add(prompt_tokens[i], static_cast<llama_pos>(i), 0,
                           i + 1 == prompt_tokens.size())) {
                    return failed(fmt::format("prefill GGUF: {}", batch_full_text(b.capacity())));
                }
            }
            if (int32_t st = llama_decode(ctx, b.get()); st != 0) {
                return failed(fmt::format("decode do prompt GGUF: {}", decode_error_text(st)));
            }
            // Recorded only after the decode succeeded, so a cancel between slices hands back a
            // context whose list matches its cache.
            resident.insert(resident.end(), prompt_tokens.begin() + static_cast<ptrdiff_t>(pos),
                            prompt_tokens.begin() + static_cast<ptrdiff_t>(end));
        }
        if (!cancelled()) save_prefix_cache(ctx, loaded, prompt_tokens, env);
        // The last token's index within the final batch, not within the prompt: 143 when that
        // batch held tokens 856 to 999.
        sample_index = b.size() - 1;
        history = prompt_tokens;
        n_past = prompt_tokens.size();
    } else {
        if (!mm->request.image) return failed("imagem multimodal ausente");
        const auto& bytes = mm->request.image->bytes;
        auto pixels =
            bitmap_from_image_bytes(projector.get(), bytes ? *bytes : std::string(), false);
        if (!pixels) return failed(pixels.error());
        auto chunks = tokenize_multimodal_prompt(loaded.model.get(), loaded.model_path, mm->request,
                                                 projector.get(), pixels->get(), env);
        if (!chunks) return failed(chunks.error());
        auto shape = multimodal_shape(chunks->get());
        if (!shape) return failed(shape.error());
        // The token budget was computed from the planned shape, so a different one now would make
        // the plan wrong.
        if (!(*shape == mm->shape)) {
            return failed(
                fmt::format("orçamento multimodal mudou após decodificar a imagem: {} != {}",
                            debug_text(*shape), debug_text(mm->shape)));
        }
        // Image positions are not tokens: the kept context starts empty and is left with
        // nothing to reuse.
        llama_memory_clear(llama_get_memory(ctx), false);
        // Left empty for the whole image run, so a following text run finds no prefix to reuse in
        // this cache.
        resident.clear();
        if (cancelled()) return finish(false);
        history = chunk_text_tokens(chunks->get());
        if (batch > static_cast<uint32_t>(INT32_MAX)) return failed("batch multimodal excede i32");
        llama_pos new_n_past = 0;
        const int32_t st = mtmd_helper_eval_chunks(projector.get(), ctx, chunks->get(), 0, 0,
                                                   static_cast<int32_t>(batch), true, &new_n_past);
        if (st != 0) return failed(fmt::format("prefill multimodal: {}", st));
        if (new_n_past < 0) return failed("posição multimodal inválida");
        // Generation continues from this position, so a count that differs from the planned one is
        // an error and not something to adjust.
        if (static_cast<size_t>(new_n_past) != shape->total_positions) {
            return failed(fmt::format("prefill multimodal retornou {} posições; esperadas {}",
                                      new_n_past, shape->total_positions));
        }
        // In llama.cpp, -1 means the last logits output, which the helper was asked to produce.
        sample_index = -1;
        n_past = static_cast<uint64_t>(new_n_past);
    }
    prefill = Clock::now() - prefill_start;

    // Image positions and tokens can differ in number, so the larger of the two is taken as
    // occupied. With a context of 4096 and 3900 occupied, 196 remain, and a fixed maximum of 512
    // is cut to 196.
    const uint64_t occupied = std::max<uint64_t>(plan.prompt_tokens, n_past);
    const uint64_t avail = plan.context_size > occupied ? plan.context_size - occupied : 0;
    limit = sampling.max_tokens_fixed
                ? std::min<uint64_t>(static_cast<uint64_t>(sampling.max_tokens), avail)
                : avail;

    const llama_vocab* vocab = llama_model_get_vocab(loaded.model.get());
    SamplerPtr sampler(build_sampler_chain(sampling, llama_vocab_n_tokens(vocab)));
    // The prompt goes into the sampler's history so that the repeat penalty also covers words from
    // the prompt.
    for (int32_t t : history) llama_sampler_accept(sampler.get(), t);
    sampling_start = Clock::now();
    // Bytes of generated text not yet sent. A character may be split over tokens: for "é" the byte
    // C3 waits here until A9 arrives.
    std::string pending;
    bool emitted_any = false;
    std::vector<char> piece(32);

    while (generated < limit) {
        if (cancelled()) return finish(false);
        // This llama.cpp's sample call also feeds the token to the chain's history.
        const llama_token tok = llama_sampler_sample(sampler.get(), ctx, sample_index);
        // The end token is neither counted nor shown.
        if (llama_vocab_is_eog(vocab, tok)) {
            eog = true;
            break;
        }
        // Measured from the start of the request, so waiting for the lock, loading and prefill are
        // included.
        if (!ttft) ttft = Clock::now() - job.t0;
        int32_t n = llama_token_to_piece(vocab, tok, piece.data(),
                                         static_cast<int32_t>(piece.size()), 0, false);
        // A negative result is the size needed: -40 grows the buffer to 40 bytes and the call is
        // repeated. The larger buffer stays for later tokens.
        if (n < 0) {
            piece.resize(static_cast<size_t>(-n));
            n = llama_token_to_piece(vocab, tok, piece.data(), static_cast<int32_t>(piece.size()),
                                     0, false);
        }
        if (n < 0)
            return failed(fmt::format("detokenização GGUF: llama_token_to_piece returned {}", n));
        pending.append(piece.data(), static_cast<size_t>(n));
        // Settled text goes out at once; only an unfinished trailing character waits.
        std::string text = utf8::take_settled(pending);
        if (!text.empty()) {
            emitted_any = true;
            // One piece of visible text is enough to prove that the model works, so the test ends
            // here as completed.
            if (!chat) {
                ++generated;
                return finish(true);
            }
            // A refused send has two causes: after a cancel the run is incomplete, while a
            // receiver that is gone without a cancel counts as completed.
            if (!emit_token(*job.cancel, *job.events, std::move(text)))
                return finish(!job.cancel->is_cancelled());
        }
        ++generated;
        // The last allowed token is not decoded, since nothing will be sampled after it; it is
        // also left out of resident, which keeps that list equal to the cache.
        if (generated == limit) break;
        b.clear();
        if (n_past > static_cast<uint64_t>(INT32_MAX)) return failed("posição gerada excede i32");
        if (!b.add(tok, static_cast<llama_pos>(n_past), 0, true)) {
            return failed(fmt::format("batch de geração GGUF: {}", batch_full_text(b.capacity())));
        }
        if (int32_t st = llama_decode(ctx, b.get()); st != 0) {
            return failed(fmt::format("decode de geração GGUF: {}", decode_error_text(st)));
        }
        // Added only after its decode, so that the next turn of a chat can reuse the answer as
        // part of its prefix.
        if (!image) resident.push_back(tok);
        ++n_past;
        // From here on each batch holds one token, so its logits are at index 0 and no longer at
        // the prompt's last index.
        sample_index = 0;
    }
    if (cancelled()) return finish(false);
    // An unfinished character can remain when the end token or the limit cuts it off; it is sent
    // in lossy form instead of being dropped.
    if (!pending.empty()) {
        std::string text = utf8::lossy(pending);
        pending.clear();
        emitted_any = true;
        if (chat && !emit_token(*job.cancel, *job.events, std::move(text))) {
            return finish(!job.cancel->is_cancelled());
        }
    } else if (!emitted_any) {
        // Reached when no text came out at all, for example when the first sampled token was the
        // end token.
        return failed("modelo GGUF não emitiu texto");
    }
    return finish(true);
}

// A NUL character is valid text (an answer can hold one: a cloud "\u0000", a local
// <0x00> byte token), but the chat template engine takes C strings and refuses it, so a
// conversation that once held one could never be prompted again. It reaches the model as
// U+FFFD.
bool holds_nul(const ChatRequest& r) {
    for (const std::string* s : {&r.system, &r.memory, &r.recency, &r.attachment, &r.user}) {
        if (s->find('\0') != std::string::npos) return true;
    }
    return false;
}

// Works on its own copy, so the caller's request keeps its NULs. The search resumes three bytes
// on, past the replacement just written: "a\0b" grows from 3 to 5 bytes. The field list must match
// the one in holds_nul.
ChatRequest without_nul(ChatRequest r) {
    for (std::string* s : {&r.system, &r.memory, &r.recency, &r.attachment, &r.user}) {
        for (size_t at = s->find('\0'); at != std::string::npos; at = s->find('\0', at + 3))
            s->replace(at, 1, "\xEF\xBF\xBD");
    }
    return r;
}

// Catches anything thrown below: a failed generation must leave the runtime usable.
CoreResult run_guarded(Job& job, const GgufEnv& env) {
    // An exception unwinds run_locked and destroys the context it held, so a half-filled cache
    // does not return to the slot.
    try {
        return run_locked(job, env);
    } catch (const std::exception& e) {
        return failed(fmt::format("falha interna da geração local: {}", e.what()));
    } catch (...) {
        return failed("falha interna da geração local");
    }
}

}  // namespace

// One mutex for the process, created on first use. Chat generations and model tests both hold it
// from loading to the end.
std::mutex& exclusive_runtime_lock() {
    static std::mutex m;
    return m;
}

// Rounds down, so 1999 microseconds give 1; a negative duration gives 0 instead of wrapping to a
// huge unsigned value.
uint64_t whole_ms(Clock::duration d) {
    if (d.count() < 0) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// False means the text was not delivered, either through a cancel or because the send was refused;
// the caller checks the handle to tell which.
bool emit_token(const runtime::CancelHandle& cancel, const runtime::Sender<ChatStreamEvent>& events,
                std::string text) {
    if (cancel.is_cancelled()) return false;
    return events.send(event::Token{std::move(text)});
}

GgufGenerationMetrics build_generation_metrics(bool, const GgufContextPlan& plan,
                                               uint64_t generated, uint64_t prefix_cache_tokens,
                                               std::optional<Clock::time_point> sampling_start,
                                               Clock::duration queue, Clock::duration planning,
                                               Clock::duration prefill,
                                               std::optional<Clock::duration> ttft,
                                               Clock::time_point request_start) {
    // One reading of the clock serves both the generation time and the total, so the two end at
    // the same instant.
    const auto now = Clock::now();
    GgufGenerationMetrics m;
    m.context_size = plan.context_size;
    m.prompt_tokens = plan.prompt_tokens;
    m.reserved_output_tokens = plan.reserved_output_tokens;
    m.generated_tokens = generated;
    m.prefix_cache_tokens = prefix_cache_tokens;
    m.queue_ms = whole_ms(queue);
    m.planning_ms = whole_ms(planning);
    m.prefill_ms = whole_ms(prefill);
    if (ttft) m.ttft_ms = whole_ms(*ttft);
    double seconds = 0;
    if (sampling_start) {
        const auto d = now - *sampling_start;
        m.generation_ms = whole_ms(d);
        seconds = std::chrono::duration<double>(d).count();
    }
    m.total_ms = whole_ms(now - request_start);
    // 120 tokens in 4 seconds give 30. A run stopped before sampling has no start time, and the
    // rate is then 0 instead of a division by zero.
    m.tokens_per_second =
        (generated == 0 || seconds <= 0) ? 0.0 : static_cast<double>(generated) / seconds;
    // The limit is not known here; the caller fills in both fields afterwards.
    m.output_limit_tokens = 0;
    m.hit_output_limit = false;
    return m;
}

// The caller owns the returned chain, and the chain owns the samplers added to it. They run in the
// order added, so the repeat penalty changes the logits before the other steps see them.
llama_sampler* build_sampler_chain(const GgufSamplingConfig& s, int32_t n_vocab) {
    llama_sampler_chain_params params = llama_sampler_chain_default_params();
    params.no_perf = false;
    llama_sampler* chain = llama_sampler_chain_init(params);
    llama_sampler_chain_add(chain, llama_sampler_init_penalties(n_vocab, s.repeat_last_n,
                                                                s.repeat_penalty, 0.0f, 0.0f));
    // At zero temperature the most likely token is taken, so the filters, the temperature and the
    // seed play no part.
    if (s.temperature <= 0.0f) {
        llama_sampler_chain_add(chain, llama_sampler_init_greedy());
        return chain;
    }
    // Values that would filter nothing add no sampler: a top_k of 0, a top_p of 1 or a min_p of 0.
    // The 1 passed to the other two keeps at least one candidate.
    if (s.top_k > 0) llama_sampler_chain_add(chain, llama_sampler_init_top_k(s.top_k));
    if (s.top_p < 1.0f) llama_sampler_chain_add(chain, llama_sampler_init_top_p(s.top_p, 1));
    if (s.min_p > 0.0f) llama_sampler_chain_add(chain, llama_sampler_init_min_p(s.min_p, 1));
    llama_sampler_chain_add(chain, llama_sampler_init_temp(s.temperature));
    llama_sampler_chain_add(chain, llama_sampler_init_dist(s.seed));
    return chain;
}

LocalGenerationResult run_local_generation(const std::filesystem::path& model_path,
                                           const ChatRequest& request, uint64_t requested_limit,
                                           bool adaptive, const ProgressSink& progress,
                                           const runtime::CancelHandle& cancel,
                                           const runtime::Sender<ChatStreamEvent>& events) {
    // Declared here because the job may point into it until the run ends.
    std::optional<ChatRequest> cleaned;
    if (holds_nul(request)) cleaned = without_nul(request);
    Job job;
    job.mode = Mode::Chat;
    job.model_path = &model_path;
    job.request = cleaned ? &*cleaned : &request;
    // Clamped before the cast, since a larger 64-bit limit would not fit the signed 32-bit field.
    job.default_output_tokens =
        static_cast<int32_t>(std::min<uint64_t>(requested_limit, INT32_MAX));
    job.adaptive = adaptive;
    job.cancel = &cancel;
    job.events = &events;
    job.t0 = Clock::now();
    const ProgressSink no_sink = [](const GgufLoadProgress&) { return true; };
    job.sink = progress ? &progress : &no_sink;

    try {
        // A progress sink that returns false stops the request before it joins the wait for the
        // lock.
        if (!(*job.sink)(GgufLoadProgress{load_phase::kQueued, 0.0f,
                                          "aguardando acesso exclusivo ao runtime"})) {
            return outcome::Stopped{};
        }
    } catch (const std::exception& e) {
        return outcome::Error{fmt::format("falha interna da geração local: {}", e.what())};
    }
    if (cancel.is_cancelled()) return outcome::Stopped{};
    // A plain mutex cannot be woken by a cancel, so the lock is tried about every 10 ms with the
    // wait on the cancel handle in between.
    std::unique_lock lock(exclusive_runtime_lock(), std::try_to_lock);
    while (!lock.owns_lock()) {
        // Waiting on the handle: a cancelled request leaves at once instead of after the sleep.
        if (cancel.wait_for(std::chrono::milliseconds(10))) return outcome::Stopped{};
        lock.try_lock();
    }
    // Covers the time since t0, including the first progress call.
    job.queue = Clock::now() - job.t0;
    if (cancel.is_cancelled()) return outcome::Stopped{};

    // One reading of the settings for the whole generation.
    const GgufEnv env = GgufEnv::capture();
    CoreResult r = run_guarded(job, env);
    switch (r.kind) {
        case CoreResult::Kind::Stopped:
            return outcome::Stopped{};
        case CoreResult::Kind::Failed:
            return outcome::Error{std::move(r.error)};
        // Also reached by runs cancelled after planning, so the caller has to look at the
        // completed flag.
        case CoreResult::Kind::Finished:
            break;
    }
    return outcome::Finished{r.metrics, r.completed, r.plan};
}

LocalGenerationResult run_local_generation_blocking(
    const std::filesystem::path& model_path, const ChatRequest& request, OutputLimit limit,
    const ProgressSink& progress, const runtime::CancelHandle& cancel,
    const runtime::Sender<ChatStreamEvent>& events) {
    // A limit the caller did not choose turns on adaptive mode, while an explicit one is passed on
    // as fixed.
    return run_local_generation(model_path, request, limit.tokens, limit.is_default, progress,
                                cancel, events);
}

Result<uint64_t, std::string> run_local_model_test(const std::filesystem::path& model_path) {
    // Waits without a way to cancel, so a running generation delays the test until it ends.
    std::unique_lock lock(exclusive_runtime_lock());
    ChatRequest request;
    request.system = "Reply briefly.";
    request.user = "Reply with OK.";
    const ProgressSink drop = [](const GgufLoadProgress&) { return true; };
    const runtime::CancelHandle never;
    runtime::Sender<ChatStreamEvent> nobody;
    Job job;
    job.mode = Mode::Test;
    job.model_path = &model_path;
    job.request = &request;
    // A budget of two tokens, because the run ends at the first visible text anyway.
    job.default_output_tokens = 2;
    job.adaptive = false;
    job.sink = &drop;
    job.cancel = &never;
    job.events = &nobody;
    // Taken after the lock is held, so the returned milliseconds cover loading and generation but
    // not the wait.
    job.t0 = Clock::now();
    const GgufEnv env = GgufEnv::capture();
    CoreResult r = run_guarded(job, env);
    // Stopped needs no case here, because a test run is never cancelled.
    if (r.kind == CoreResult::Kind::Failed) return Err(std::move(r.error));
    return whole_ms(Clock::now() - job.t0);
}

}  // namespace tarnvik::ai::gguf
