// Local generation through the runtime against llama.cpp's own decode loop, on the same
// model, threads and prompt, in one run.
//
//   bench_local_generation MODEL.gguf [--threads N] [--tokens N] [--prompt-words N] [--runs N]
//                          [--ctx N]
//   bench_local_generation --make-model OUT.gguf [--layers N] [--embd N] [--ff N] [--type
//   q8_0|f16|f32]
//
// Figures: the model load, the time to first token of a long prompt, generated tokens per
// second (best of the runs) and the baseline loop's, their ratio, and the time to first
// token of a second request that shares the long prompt's prefix (a prefix-cache hit), with
// the context size of --ctx (default 4096).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <llama.h>

#include "ai/gguf/backend.hpp"
#include "ai/gguf/generation.hpp"
#include "ai/gguf/loader.hpp"
#include "ai/gguf/local_runtime.hpp"
#include "ai/gguf/planner.hpp"
#include "envstore/envstore.hpp"
#include "support/gguf/gguf_fixture.hpp"

namespace gguf = tarnvik::ai::gguf;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The first match wins, and a flag in last place has no value and is passed over. The result
// points into argv or at `def`, so nothing has to be freed.
const char* arg(int argc, char** argv, const char* name, const char* def) {
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == name) return argv[i + 1];
    }
    return def;
}

// Needs argv[2], which main checks before calling. The result is the exit status of the process.
int make_model(int argc, char** argv) {
    tarnvik::testing::GgufFixture f;
    f.name = "bench-llama";
    f.n_layer = static_cast<uint32_t>(std::atoi(arg(argc, argv, "--layers", "12")));
    f.n_embd = static_cast<uint32_t>(std::atoi(arg(argc, argv, "--embd", "1024")));
    f.n_ff = static_cast<uint32_t>(std::atoi(arg(argc, argv, "--ff", "2816")));
    // One head for each 64 of width: 1024 gives 16 heads and 4 key/value heads. The max matters
    // for narrow models: a width of 128 gives 2 heads, and 2 / 4 would round down to 0.
    f.n_head = f.n_embd / 64;
    f.n_head_kv = std::max<uint32_t>(1, f.n_head / 4);
    f.never_ends = true;
    std::string type = arg(argc, argv, "--type", "q8_0");
    // Every word other than f32 and f16 selects Q8_0.
    f.type = type == "f32"   ? tarnvik::testing::GgufFixture::Type::F32
             : type == "f16" ? tarnvik::testing::GgufFixture::Type::F16
                             : tarnvik::testing::GgufFixture::Type::Q8_0;
    const char* out = argv[2];
    if (!tarnvik::testing::write_gguf_fixture(out, f)) {
        std::fprintf(stderr, "could not write %s\n", out);
        return 1;
    }
    std::printf("wrote %s: %u layers, %u wide, %s\n", out, f.n_layer, f.n_embd, type.c_str());
    return 0;
}

// Two requests with the same `words` share the system text and memory and differ only in the
// question, which is what lets the second one hit the prefix cache.
tarnvik::ai::ChatRequest long_request(int words, const std::string& question) {
    tarnvik::ai::ChatRequest r;
    r.system = "You are a helpful assistant.";
    // Each step adds a phrase of two or three words, so 250 steps give 36 * 2 + 214 * 3 = 714
    // words.
    for (int i = 0; i < words; ++i) r.memory += (i % 7 == 0 ? "the sea " : "and the world ");
    r.user = question;
    return r;
}

// The figures main needs from one generation, copied out of the runtime's metrics.
struct Run {
    double ttft_ms = 0;
    double tokens_per_s = 0;
    uint64_t generated = 0;
    uint64_t prefix_tokens = 0;
    uint64_t planning_ms = 0;
    uint64_t prefill_ms = 0;
};

// Nothing here reads the channel; since it is unbounded, the generation can send its events
// without waiting for a reader. They are dropped with `ch` on return, and only the metrics
// survive.
Run run_runtime(const std::string& model, const tarnvik::ai::ChatRequest& request) {
    auto ch = tarnvik::runtime::unbounded_channel<tarnvik::ai::ChatStreamEvent>();
    auto r = gguf::run_local_generation_blocking(model, request, {512, true}, nullptr, {}, ch.tx);
    Run out;
    if (auto* e = std::get_if<gguf::outcome::Error>(&r)) {
        std::fprintf(stderr, "generation failed: %s\n", e->text.c_str());
        std::exit(1);
    }
    // After the error case only Finished is accepted: std::get throws on any other outcome, so no
    // figures are taken from a generation that did not finish.
    const auto& m = std::get<gguf::outcome::Finished>(r).metrics;
    // A metric without a first-token time is reported as 0.
    out.ttft_ms = static_cast<double>(m.ttft_ms.value_or(0));
    out.tokens_per_s = m.tokens_per_second;
    out.generated = m.generated_tokens;
    out.prefix_tokens = m.prefix_cache_tokens;
    out.planning_ms = m.planning_ms;
    out.prefill_ms = m.prefill_ms;
    return out;
}

// llama.cpp's own loop: decode the prompt, then sample and decode one token at a time,
// timed the same way as the runtime's figure (from the first sample to the last token).
double run_baseline(const gguf::LoadedGgufModel& loaded, const std::vector<int32_t>& prompt,
                    int threads, uint64_t tokens, uint32_t batch) {
    llama_context_params cp = llama_context_default_params();
    // The context size comes from the loaded model and the threads from the same flag the
    // runtime's setting uses, so the two loops stay comparable.
    cp.n_ctx = loaded.context_size;
    cp.n_batch = batch;
    cp.n_ubatch = std::min<uint32_t>(batch, 512);
    cp.n_threads = threads;
    cp.n_threads_batch = threads;
    llama_context* ctx = llama_init_from_model(loaded.model.get(), cp);
    // The 0 asks for a batch of token ids and not embeddings; the 1 allows one sequence per token.
    llama_batch b = llama_batch_init(static_cast<int32_t>(batch), 0, 1);
    // The prompt goes in pieces of at most `batch` tokens: 1200 tokens with a batch of 512 are
    // decoded as 512, 512 and 176.
    for (size_t pos = 0; pos < prompt.size(); pos += batch) {
        b.n_tokens = 0;
        for (size_t i = pos; i < std::min(prompt.size(), pos + batch); ++i) {
            b.token[b.n_tokens] = prompt[i];
            // Positions count from the start of the prompt and not of the piece, so later pieces
            // continue where the earlier ones ended.
            b.pos[b.n_tokens] = static_cast<llama_pos>(i);
            b.n_seq_id[b.n_tokens] = 1;
            b.seq_id[b.n_tokens][0] = 0;
            // Only the last prompt token needs logits, as the first sample is drawn from them.
            b.logits[b.n_tokens] = i + 1 == prompt.size();
            ++b.n_tokens;
        }
        if (int32_t st = llama_decode(ctx, b); st != 0) {
            std::fprintf(stderr, "baseline prompt decode failed: %d (prompt %zu tokens)\n", st,
                         prompt.size());
            std::exit(1);
        }
    }
    const llama_vocab* vocab = llama_model_get_vocab(loaded.model.get());
    llama_sampler* smpl = llama_sampler_chain_init(llama_sampler_chain_default_params());
    // The penalties must stand before the greedy step in the chain, because greedy picks the
    // highest score as it finds it. They look back over 128 tokens with a repeat factor of 1.1;
    // the frequency and presence terms are 0.
    llama_sampler_chain_add(
        smpl, llama_sampler_init_penalties(llama_vocab_n_tokens(vocab), 128, 1.1f, 0, 0));
    llama_sampler_chain_add(smpl, llama_sampler_init_greedy());
    // Feeding the prompt to the sampler fills the penalty window, so words of the prompt count as
    // repeats from the first token on. Inside the loop llama_sampler_sample accepts its own pick,
    // so no further accept is needed.
    for (int32_t t : prompt) llama_sampler_accept(smpl, t);
    // An index into the last decoded batch, not into the prompt: if the final piece held 176
    // tokens, this is 175. Each later batch holds one token, so it becomes 0.
    int32_t idx = b.n_tokens - 1;
    llama_pos n_past = static_cast<llama_pos>(prompt.size());
    uint64_t generated = 0;
    const auto t0 = Clock::now();
    while (generated < tokens) {
        llama_token tok = llama_sampler_sample(smpl, ctx, idx);
        // An end token stops the loop before it is counted.
        if (llama_vocab_is_eog(vocab, tok)) break;
        char piece[64];
        // The text is thrown away; the conversion is here so that its time counts.
        llama_token_to_piece(vocab, tok, piece, sizeof(piece), 0, false);
        ++generated;
        // The last token is not decoded, since nothing is sampled after it: 128 tokens take 128
        // samples and 127 decodes.
        if (generated == tokens) break;
        b.n_tokens = 0;
        b.token[0] = tok;
        b.pos[0] = n_past++;
        b.n_seq_id[0] = 1;
        b.seq_id[0][0] = 0;
        b.logits[0] = 1;
        b.n_tokens = 1;
        if (llama_decode(ctx, b) != 0) break;
        idx = 0;
    }
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    llama_sampler_free(smpl);
    llama_batch_free(b);
    llama_free(ctx);
    // Returns 0 when nothing was generated, which also avoids dividing by a zero time.
    return generated == 0 || secs <= 0 ? 0.0 : static_cast<double>(generated) / secs;
}

}  // namespace

int main(int argc, char** argv) {
    // Tested first, because otherwise the flag would be taken for the path of a model.
    if (argc >= 3 && std::string(argv[1]) == "--make-model") return make_model(argc, argv);
    if (argc < 2) {
        std::fprintf(
            stderr,
            "usage: %s MODEL.gguf [--threads N] [--tokens N] [--prompt-words N] [--runs N] "
            "[--ctx N]\n"
            "       %s --make-model OUT.gguf [--layers N] [--embd N] [--ff N] [--type q8_0]\n",
            argv[0], argv[0]);
        return 2;
    }
    const std::string model = argv[1];
    const int threads = std::atoi(arg(argc, argv, "--threads", "4"));
    const int tokens = std::atoi(arg(argc, argv, "--tokens", "128"));
    const int words = std::atoi(arg(argc, argv, "--prompt-words", "250"));
    // At least one run, so both best figures come from a real measurement.
    const int runs = std::max(1, std::atoi(arg(argc, argv, "--runs", "3")));
    const std::string ctx = arg(argc, argv, "--ctx", "4096");

    // These must be set before the first GgufEnv::capture() and before any run: run_runtime passes
    // no thread count, token limit or context size of its own. Temperature 0 goes with the
    // baseline's greedy sampler.
    tarnvik::envstore::set("TARNVIK_GGUF_MODEL", model);
    tarnvik::envstore::set("TARNVIK_GGUF_THREADS", std::to_string(threads));
    tarnvik::envstore::set("TARNVIK_GGUF_MAX_TOKENS", std::to_string(tokens));
    tarnvik::envstore::set("TARNVIK_GGUF_TEMPERATURE", "0");
    tarnvik::envstore::set("TARNVIK_GGUF_CONTEXT_SIZE", ctx);

    auto t_load = Clock::now();
    // This load gives load_ms, and its model serves the tokeniser and the baseline. run_runtime
    // gets the path instead.
    auto loaded = gguf::load_gguf_model(model, nullptr, gguf::GgufEnv::capture());
    const double load_ms = ms_since(t_load);
    if (!loaded) {
        std::fprintf(stderr, "load failed: %s\n", loaded.error().c_str());
        return 1;
    }

    // A long prompt, fresh: full prefill. Then one sharing its prefix: a cache hit.
    const auto request = long_request(words, "What is this about?");
    const Run first = run_runtime(model, request);
    const Run cached = run_runtime(model, long_request(words, "And what else?"));
    // Tokenised from the same request the runtime answers, so the baseline decodes the same prompt
    // text.
    auto prompt = gguf::tokenize_text_prompt(loaded->model.get(), loaded->model_path, request,
                                             gguf::GgufEnv::capture());
    if (!prompt) {
        std::fprintf(stderr, "tokenising failed: %s\n", prompt.error().c_str());
        return 1;
    }

    double best_ours = 0, best_base = 0;
    uint64_t generated = first.generated;
    // Baseline and runtime take turns, so a slow drift of the machine, such as heat, touches both
    // and not just the one that ran last. The best of each is kept.
    for (int i = 0; i < runs; ++i) {
        best_base = std::max(
            best_base, run_baseline(*loaded, *prompt, threads, static_cast<uint64_t>(tokens), 512));
        const Run r = run_runtime(model, request);
        best_ours = std::max(best_ours, r.tokens_per_s);
        generated = r.generated;
    }
    std::printf(
        "model=%s threads=%d context=%u prompt_tokens=%zu generated=%llu "
        "cached_prefix_tokens=%llu\n",
        model.c_str(), threads, loaded->context_size, prompt->size(),
        static_cast<unsigned long long>(generated),
        static_cast<unsigned long long>(cached.prefix_tokens));
    std::printf(
        "first: planning %llu ms, prefill %llu ms; cached: planning %llu ms, prefill %llu ms\n",
        static_cast<unsigned long long>(first.planning_ms),
        static_cast<unsigned long long>(first.prefill_ms),
        static_cast<unsigned long long>(cached.planning_ms),
        static_cast<unsigned long long>(cached.prefill_ms));
    std::printf("load_ms=%.1f\n", load_ms);
    // Taken from the first run alone: the later ones repeat its prompt and may find it in the
    // prefix cache.
    std::printf("ttft_ms=%.1f\n", first.ttft_ms);
    std::printf("tokens_per_s=%.2f\n", best_ours);
    std::printf("baseline_tokens_per_s=%.2f\n", best_base);
    // Above 1 means the runtime is faster than the plain loop; 0 is printed if the baseline
    // produced nothing.
    std::printf("ratio=%.3f\n", best_base > 0 ? best_ours / best_base : 0.0);
    std::printf("cached_ttft_ms=%.1f\n", cached.ttft_ms);
    return 0;
}
