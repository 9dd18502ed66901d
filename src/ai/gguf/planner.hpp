#pragma once
// Fitting a chat request into the model's context window: render, tokenise (text, or
// text with one image through the projector), and when the prompt is too long cut the
// four context sections one after the other, each only as far as needed, measured by
// real rendering and tokenisation.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>
#include "ai/stream/prompt_sections.hpp"

#include "ai/gguf/loader.hpp"
#include "ai/gguf/multimodal.hpp"
#include "ai/gguf/settings.hpp"
#include "ai/stream/chat_types.hpp"
#include "base/result.hpp"

namespace tarnvik::ai::gguf {

enum class KeepPart : uint8_t { Head, Tail, HeadAndTail };

inline constexpr const char* kCutMarker = "[... contexto reduzido ...]";

bool model_disables_bos(const llama_model* model);

Result<std::vector<int32_t>, std::string> tokenize_text_prompt(
    const llama_model* model, const std::filesystem::path& model_path, const ChatRequest& request,
    const GgufEnv& env);

Result<ChunksPtr, std::string> tokenize_multimodal_prompt(
    const llama_model* model, const std::filesystem::path& model_path, const ChatRequest& request,
    mtmd_context* projector, const mtmd_bitmap* bitmap, const GgufEnv& env);

Result<MultimodalShape, std::string> measure_multimodal_prompt(
    const llama_model* model, const std::filesystem::path& model_path, const ChatRequest& request,
    mtmd_context* projector, const mtmd_bitmap* bitmap, const GgufEnv& env);

struct TextPlan {
    std::vector<int32_t> tokens;
    GgufContextPlan plan;
};
Result<TextPlan, std::string> plan_text_prompt(const LoadedGgufModel& model,
                                               const ChatRequest& request,
                                               const GgufSamplingConfig& sampling,
                                               const GgufEnv& env);

struct MultimodalPlan {
    ChatRequest request;  // the request as cut; tokenise it again for evaluation
    GgufContextPlan plan;
    MultimodalShape shape;
};
Result<MultimodalPlan, std::string> plan_multimodal_prompt(
    const LoadedGgufModel& model, const ChatRequest& request, const GgufSamplingConfig& sampling,
    mtmd_context* projector, const mtmd_bitmap* bitmap, const GgufEnv& env);

// Nothing when no section lost characters.
std::optional<std::string> context_trim_report(const GgufContextPlan& plan);

// `keep` scalar values of `text` with the cut marker where the rest was.
std::string truncate_chars_with_marker(const std::string& text, size_t keep, KeepPart part);

// (reserve, budget) for a context size C and an output size M.
std::pair<uint64_t, uint64_t> reserve_and_budget(uint64_t context_size, int64_t plan_output_tokens);

}  // namespace tarnvik::ai::gguf
