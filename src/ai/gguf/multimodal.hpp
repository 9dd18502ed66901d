#pragma once
// Image input through a multimodal projector (llama.cpp's mtmd library): opening the
// projector for the loaded model, measuring tokenised multimodal prompts, and the text
// tokens of a prompt for the sampler's repetition history.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ai/gguf/loader.hpp"
#include "ai/gguf/settings.hpp"
#include "base/result.hpp"

struct mtmd_context;
struct mtmd_input_chunks;
struct mtmd_bitmap;

namespace tarnvik::ai::gguf {

struct MultimodalShape {
    size_t total_tokens = 0;
    size_t total_positions = 0;
    size_t max_media_tokens = 0;
    bool operator==(const MultimodalShape&) const = default;
};
// "MultimodalShape { total_tokens: …, total_positions: …, max_media_tokens: … }"
std::string debug_text(const MultimodalShape& s);

struct MtmdContextDeleter {
    void operator()(mtmd_context* c) const;
};
using ProjectorPtr = std::unique_ptr<mtmd_context, MtmdContextDeleter>;

struct MtmdChunksDeleter {
    void operator()(mtmd_input_chunks* c) const;
};
using ChunksPtr = std::unique_ptr<mtmd_input_chunks, MtmdChunksDeleter>;

struct MtmdBitmapDeleter {
    void operator()(mtmd_bitmap* b) const;
};
using BitmapPtr = std::unique_ptr<mtmd_bitmap, MtmdBitmapDeleter>;

Result<ProjectorPtr, std::string> init_multimodal_projector(const LoadedGgufModel& model,
                                                            const GgufRuntimeConfig& config,
                                                            const GgufEnv& env);

// A bitmap from an image file's bytes; with `size_only` the pixels are not kept.
// Error: "imagem inválida: Bitmap creation returned null".
Result<BitmapPtr, std::string> bitmap_from_image_bytes(mtmd_context* projector,
                                                       const std::string& bytes, bool size_only);

Result<MultimodalShape, std::string> multimodal_shape(const mtmd_input_chunks* chunks);

std::vector<int32_t> chunk_text_tokens(const mtmd_input_chunks* chunks);

}  // namespace tarnvik::ai::gguf
