/*
 * Fits a chat request into the model's context window and reports what had to be cut. The context
 * is split into an output reserve and a prompt budget; the request is then rendered through the
 * chat template, tokenised and measured as a whole, and its sections are shortened in a fixed
 * order until the total fits. Text and multimodal prompts share this fitting and differ only in
 * the measuring function they pass in. The fitted request is measured once more at the end, and
 * that last count goes into the plan.
 */
#include "ai/gguf/planner.hpp"

#include <climits>
#include <functional>

#include <fmt/format.h>
#include <llama.h>
#include <mtmd-helper.h>
#include <mtmd.h>

#include "ai/gguf/chat_template.hpp"
#include "ai/gguf/llama_util.hpp"
#include "ai/gguf/utf8/utf8.hpp"
#include "base/text/text.hpp"

namespace tarnvik::ai::gguf {
namespace {

// A measurement of one candidate request: its prompt size or the error that ends the plan.
using Measure = std::function<Result<uint64_t, std::string>(const ChatRequest&)>;

// The slots of `dropped` follow the section order in fit_context: memory, recency, attachment,
// user. make_plan reads them by index, so the two must change together.
struct Fitted {
    ChatRequest request;
    uint64_t original = 0;
    uint64_t dropped[4] = {0, 0, 0, 0};
};

// How much of a section survives, by binary search over kept characters.
Result<std::pair<std::string, uint64_t>, std::string> shrink_section(
    ChatRequest& current, std::string ChatRequest::*field, KeepPart part, uint64_t budget,
    const Measure& measure) {
    const std::string section = current.*field;
    const size_t n = utf8::count_chars(section);
    // An empty section has nothing to give up, so it costs no measurement.
    if (n == 0) return std::make_pair(section, uint64_t{0});
    // Each candidate is measured inside the complete request, because the template and the joining
    // of sections add tokens of their own and token counts of separate pieces don't simply add up.
    auto fits = [&](const std::string& candidate) -> Result<bool, std::string> {
        ChatRequest probe = current;
        probe.*field = candidate;
        auto size = measure(probe);
        if (!size) return Err(size.error());
        return *size <= budget;
    };
    auto whole = fits(section);
    if (!whole) return Err(whole.error());
    if (*whole) return std::make_pair(section, uint64_t{0});
    auto empty = fits(std::string());
    if (!empty) return Err(empty.error());
    // Even without this section the request is too large, so all of it goes and the caller moves
    // on to the next one.
    if (!*empty) return std::make_pair(std::string(), static_cast<uint64_t>(n));
    // `low` is a length measured to fit (0 was checked just above) and lengths above `high` are
    // taken as too long. With n = 10 and room for 6 characters, mid runs 5 (fits), 8 (no), 6
    // (fits), 7 (no), and the search ends at 6 with 4 dropped.
    size_t low = 0, high = n;
    while (low < high) {
        // Rounding up is what ends the loop: with low = 3 and high = 4, rounding down would give 3
        // again and `low = mid` would make no progress.
        const size_t mid = (low + high + 1) / 2;
        auto ok = fits(truncate_chars_with_marker(section, mid, part));
        if (!ok) return Err(ok.error());
        if (*ok) {
            low = mid;
        } else {
            high = mid - 1;
        }
    }
    // The kept length was itself measured with its marker, so the result fits even if token counts
    // don't grow evenly with length. The dropped count covers the section's own characters, not
    // the marker.
    return std::make_pair(truncate_chars_with_marker(section, low, part),
                          static_cast<uint64_t>(n - low));
}

Result<Fitted, std::string> fit_context(const ChatRequest& request, uint64_t budget,
                                        const Measure& measure) {
    Fitted f;
    f.request = request;
    auto original = measure(f.request);
    if (!original) return Err(original.error());
    f.original = *original;
    struct Section {
        std::string ChatRequest::*field;
        KeepPart part;
    };
    // Sections are sacrificed from first to last, so the user's text is touched only when emptying
    // the other three was not enough. The system prompt is not in the list and is never shortened.
    const Section order[4] = {{&ChatRequest::memory, KeepPart::Head},
                              {&ChatRequest::recency, KeepPart::Tail},
                              {&ChatRequest::attachment, KeepPart::HeadAndTail},
                              {&ChatRequest::user, KeepPart::HeadAndTail}};
    // The measurement of the request as it stands, reused while nothing changed.
    uint64_t current_size = f.original;
    for (size_t i = 0; i < 4; ++i) {
        // Once the request fits, the remaining sections pass through whole with a dropped count of
        // 0.
        if (current_size <= budget) continue;
        auto shrunk = shrink_section(f.request, order[i].field, order[i].part, budget, measure);
        if (!shrunk) return Err(shrunk.error());
        f.request.*(order[i].field) = std::move(shrunk->first);
        f.dropped[i] = shrunk->second;
        // The next section's decision needs the size after this cut, marker included.
        auto size = measure(f.request);
        if (!size) return Err(size.error());
        current_size = *size;
    }
    // Getting here over budget means that all four sections are already empty, so what remains is
    // the system prompt and the template's own text.
    if (current_size > budget) {
        return Err(
            fmt::format("system prompt e chat template usam {} tokens, acima do orçamento de {}; "
                        "aumente TARNVIK_GGUF_CONTEXT_SIZE",
                        current_size, budget));
    }
    return f;
}

GgufContextPlan make_plan(uint64_t context_size, uint64_t reserve, const Fitted& f,
                          uint64_t final_size) {
    GgufContextPlan p;
    p.context_size = context_size;
    p.original_prompt_tokens = f.original;
    p.prompt_tokens = final_size;
    p.reserved_output_tokens = reserve;
    p.dropped_memory_chars = f.dropped[0];
    p.dropped_recency_chars = f.dropped[1];
    p.dropped_attachment_chars = f.dropped[2];
    p.dropped_user_chars = f.dropped[3];
    return p;
}

Result<std::vector<int32_t>, std::string> tokenize(const llama_model* model,
                                                   const std::string& text) {
    const llama_vocab* vocab = llama_model_get_vocab(model);
    // A model whose metadata turns BOS off gets no automatic special tokens; the template's text
    // then has to supply them.
    const bool add_special = !model_disables_bos(model);
    // llama_tokenize takes the length as int32_t, so a longer text must be refused before the
    // cast.
    if (text.size() > static_cast<size_t>(INT32_MAX))
        return Err(std::string("tokenização GGUF: prompt too long"));
    // One slot per byte plus a few for special tokens is normally enough, which makes the second
    // call below rare.
    std::vector<llama_token> tokens(text.size() + 8);
    int32_t n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                               static_cast<int32_t>(tokens.size()), add_special, true);
    // A negative result is the needed token count with its sign flipped, so -900 asks for 900
    // slots. INT32_MIN signals overflow instead and can't be negated, so it falls through to the
    // error.
    if (n < 0 && n != INT32_MIN) {
        tokens.resize(static_cast<size_t>(-n));
        n = llama_tokenize(vocab, text.data(), static_cast<int32_t>(text.size()), tokens.data(),
                           static_cast<int32_t>(tokens.size()), add_special, true);
    }
    if (n < 0) return Err(fmt::format("tokenização GGUF: llama_tokenize returned {}", n));
    tokens.resize(static_cast<size_t>(n));
    return tokens;
}

}  // namespace

// Only an explicit "0" or "false", in either letter case, disables it; a missing key or another
// value leaves BOS on.
bool model_disables_bos(const llama_model* model) {
    auto v = model_meta(model, "tokenizer.ggml.add_bos_token");
    if (!v) return false;
    auto w = text::ascii_lower(*v);
    return w == "0" || w == "false";
}

// Used both for measuring candidates and for producing the final tokens, so the measured size and
// the real prompt come from the same rendering.
Result<std::vector<int32_t>, std::string> tokenize_text_prompt(
    const llama_model* model, const std::filesystem::path& model_path, const ChatRequest& request,
    const GgufEnv& env) {
    auto prompt =
        render_chat_prompt(model, model_path, request.system, join_prompt_sections(request), env);
    if (!prompt) return Err(prompt.error());
    auto tokens = tokenize(model, *prompt);
    if (!tokens) return Err(tokens.error());
    if (tokens->empty()) return Err(std::string("chat template produziu prompt vazio"));
    return tokens;
}

Result<ChunksPtr, std::string> tokenize_multimodal_prompt(
    const llama_model* model, const std::filesystem::path& model_path, const ChatRequest& request,
    mtmd_context* projector, const mtmd_bitmap* bitmap, const GgufEnv& env) {
    std::string marker = mtmd_default_marker();
    // The marker is formatted into text that the chat template processes, so one that isn't valid
    // UTF-8 is replaced by a fixed spelling.
    if (!utf8::is_valid(marker)) marker = "<__media__>";
    auto prompt =
        render_chat_prompt(model, model_path, request.system,
                           fmt::format("{}\n\n{}", marker, join_prompt_sections(request)), env);
    if (!prompt) return Err(prompt.error());
    ChunksPtr chunks(mtmd_input_chunks_init());
    // This struct only points into `prompt`, which must stay alive and unchanged until
    // mtmd_tokenize returns.
    mtmd_input_text text{prompt->c_str(), prompt->size(), !model_disables_bos(model), true};
    // One bitmap goes with the one marker placed ahead of the sections; mtmd_tokenize fails when
    // the two counts differ.
    const mtmd_bitmap* bitmaps[1] = {bitmap};
    const int32_t status = mtmd_tokenize(projector, chunks.get(), &text, bitmaps, 1);
    if (status != 0)
        return Err(fmt::format("pré-processamento multimodal: mtmd_tokenize returned {}", status));
    if (mtmd_input_chunks_size(chunks.get()) == 0 || mtmd_helper_get_n_pos(chunks.get()) <= 0) {
        return Err(std::string("chat template multimodal produziu prompt vazio"));
    }
    return chunks;
}

// The chunks are freed on return and only their sizes survive, so a caller that wants to evaluate
// the prompt has to tokenise it again.
Result<MultimodalShape, std::string> measure_multimodal_prompt(
    const llama_model* model, const std::filesystem::path& model_path, const ChatRequest& request,
    mtmd_context* projector, const mtmd_bitmap* bitmap, const GgufEnv& env) {
    auto chunks = tokenize_multimodal_prompt(model, model_path, request, projector, bitmap, env);
    if (!chunks) return Err(chunks.error());
    return multimodal_shape(chunks->get());
}

// A context of 4096 with 512 planned tokens gives a reserve of 512 and a budget of 3584. With 8000
// planned, the reserve stops at 3968 and leaves 128 for the prompt. A context of 100 has no such
// room, so the reserve falls to 1 and the budget is 99.
std::pair<uint64_t, uint64_t> reserve_and_budget(uint64_t context_size,
                                                 int64_t plan_output_tokens) {
    // Raising the value to at least 1 before the cast keeps a negative setting from turning into a
    // huge unsigned number.
    const uint64_t m = static_cast<uint64_t>(std::max<int64_t>(plan_output_tokens, 1));
    const uint64_t room = context_size > 128 ? context_size - 128 : 0;
    uint64_t reserve = std::min(m, room);
    if (reserve == 0) reserve = 1;
    const uint64_t budget = context_size > reserve ? context_size - reserve : 0;
    return {reserve, budget};
}

Result<TextPlan, std::string> plan_text_prompt(const LoadedGgufModel& model,
                                               const ChatRequest& request,
                                               const GgufSamplingConfig& sampling,
                                               const GgufEnv& env) {
    const auto [reserve, budget] =
        reserve_and_budget(model.context_size, sampling.plan_output_tokens);
    Measure measure = [&](const ChatRequest& r) -> Result<uint64_t, std::string> {
        auto t = tokenize_text_prompt(model.model.get(), model.model_path, r, env);
        if (!t) return Err(t.error());
        return static_cast<uint64_t>(t->size());
    };
    auto fitted = fit_context(request, budget, measure);
    if (!fitted) return Err(fitted.error());
    // The fitting step returns only sizes and the trimmed request, so the tokens are produced
    // again here.
    auto tokens = tokenize_text_prompt(model.model.get(), model.model_path, fitted->request, env);
    if (!tokens) return Err(tokens.error());
    TextPlan out;
    // The token count must be read before the vector is moved out on the next line.
    out.plan = make_plan(model.context_size, reserve, *fitted, tokens->size());
    out.tokens = std::move(tokens.value());
    return out;
}

Result<MultimodalPlan, std::string> plan_multimodal_prompt(
    const LoadedGgufModel& model, const ChatRequest& request, const GgufSamplingConfig& sampling,
    mtmd_context* projector, const mtmd_bitmap* bitmap, const GgufEnv& env) {
    const auto [reserve, budget] =
        reserve_and_budget(model.context_size, sampling.plan_output_tokens);
    Measure measure = [&](const ChatRequest& r) -> Result<uint64_t, std::string> {
        auto s = measure_multimodal_prompt(model.model.get(), model.model_path, r, projector,
                                           bitmap, env);
        if (!s) return Err(s.error());
        // The budget is compared with tokens, not positions, since the two can differ for images.
        return static_cast<uint64_t>(s->total_tokens);
    };
    auto fitted = fit_context(request, budget, measure);
    if (!fitted) return Err(fitted.error());
    auto shape = measure_multimodal_prompt(model.model.get(), model.model_path, fitted->request,
                                           projector, bitmap, env);
    if (!shape) return Err(shape.error());
    MultimodalPlan out;
    out.plan = make_plan(model.context_size, reserve, *fitted, shape->total_tokens);
    out.shape = *shape;
    // The trimmed request is handed back so that the caller can tokenise exactly what was
    // measured. It is moved out last, after the final measurement has read it.
    out.request = std::move(fitted->request);
    return out;
}

// Cutting 120 characters of memory and 30 of the user's text gives "Zuveza: -120 caracteres;
// prompt atual: -30 caracteres" after the reserve. With nothing cut there is no report at all.
std::optional<std::string> context_trim_report(const GgufContextPlan& plan) {
    const std::pair<const char*, uint64_t> items[4] = {{"Zuveza", plan.dropped_memory_chars},
                                                       {"recência", plan.dropped_recency_chars},
                                                       {"anexo", plan.dropped_attachment_chars},
                                                       {"prompt atual", plan.dropped_user_chars}};
    std::string joined;
    for (const auto& [label, count] : items) {
        if (count == 0) continue;
        if (!joined.empty()) joined += "; ";
        joined += fmt::format("{}: -{} caracteres", label, count);
    }
    if (joined.empty()) return std::nullopt;
    return fmt::format("Contexto ajustado para preservar a resposta ({} tokens reservados): {}.",
                       plan.reserved_output_tokens, joined);
}

std::string truncate_chars_with_marker(const std::string& text, size_t keep, KeepPart part) {
    // There is one more boundary than there are characters, the last being the end of the text.
    // Cutting at these byte offsets never splits a multi-byte character.
    const auto bounds = utf8::char_boundaries(text);
    const size_t n = bounds.size() - 1;
    if (keep >= n) return text;
    // Keeping nothing yields an empty string without a marker, which shrink_section relies on when
    // its search ends at 0.
    if (keep == 0) return std::string();
    auto head = [&](size_t k) { return text.substr(0, bounds[k]); };
    auto tail = [&](size_t k) { return text.substr(bounds[n - k]); };
    switch (part) {
        case KeepPart::Head:
            return fmt::format("{}\n{}", head(keep), kCutMarker);
        case KeepPart::Tail:
            return fmt::format("{}\n{}", kCutMarker, tail(keep));
        case KeepPart::HeadAndTail: {
            // An odd count favours the end: keeping 5 characters of "abcdefgh" leaves "ab" and
            // "fgh" around the marker. The marker and line breaks come on top of `keep`.
            const size_t h = keep / 2;
            return fmt::format("{}\n{}\n{}", head(h), kCutMarker, tail(keep - h));
        }
    }
    return text;
}

}  // namespace tarnvik::ai::gguf
