/*
 * Opens an mtmd projector that matches an already loaded model, decodes image bytes into a bitmap,
 * and reads sizes and text tokens out of a tokenised prompt. The projector comes first, because
 * decoding an image takes it as an argument; the chunk readers work on the result of a later
 * tokenisation and only borrow it. Handles from the C library are wrapped in owning pointers as
 * soon as they are known to be non-null, and failures come back as text.
 */
#include "ai/gguf/multimodal.hpp"

#include <fmt/format.h>
#include <mtmd-helper.h>
#include <mtmd.h>

#include "ai/gguf/backend.hpp"
#include "ai/gguf/utf8/utf8.hpp"

namespace tarnvik::ai::gguf {
namespace {
void discard_log(ggml_log_level, const char*, void*) {}
}  // namespace

void MtmdContextDeleter::operator()(mtmd_context* c) const {
    mtmd_free(c);
}
void MtmdChunksDeleter::operator()(mtmd_input_chunks* c) const {
    mtmd_input_chunks_free(c);
}
void MtmdBitmapDeleter::operator()(mtmd_bitmap* b) const {
    mtmd_bitmap_free(b);
}

std::string debug_text(const MultimodalShape& s) {
    return fmt::format(
        "MultimodalShape {{ total_tokens: {}, total_positions: {}, max_media_tokens: {} }}",
        s.total_tokens, s.total_positions, s.max_media_tokens);
}

Result<ProjectorPtr, std::string> init_multimodal_projector(const LoadedGgufModel& model,
                                                            const GgufRuntimeConfig& config,
                                                            const GgufEnv& env) {
    // The log callback belongs to the library, not to one projector, so it is set before the init
    // call in order to silence that call's output too.
    if (!gguf_logs_enabled()) mtmd_helper_log_set(discard_log, nullptr);
    auto path = resolve_mmproj_path(env, model.model_path);
    if (!path) {
        return Err(std::string(
            "projetor multimodal ausente; configure TARNVIK_GGUF_MMPROJ ou baixe o mmproj"));
    }
    if (!utf8::is_valid(path->native()))
        return Err(std::string("caminho do projetor multimodal não é UTF-8"));
    const int32_t min_tokens = env_i32_clamped(env, "TARNVIK_GGUF_IMAGE_MIN_TOKENS", -1, -1, 32768);
    const int32_t max_tokens = env_i32_clamped(env, "TARNVIK_GGUF_IMAGE_MAX_TOKENS", -1, -1, 32768);

    mtmd_context_params params = mtmd_context_params_default();
    // The projector follows the model's placement: with no layers offloaded, as after a CPU load,
    // it stays off the GPU as well.
    params.use_gpu = model.gpu_layers > 0;
    params.print_timings = false;
    params.n_threads = config.threads;
    params.image_min_tokens = min_tokens;
    params.image_max_tokens = max_tokens;
    // The prompt has to carry this same marker, since tokenisation puts the image where it finds
    // it.
    params.media_marker = mtmd_default_marker();
    // The new context refers to the text model without owning it, so the model must outlive the
    // projector.
    mtmd_context* raw = mtmd_init_from_file(path->c_str(), model.model.get(), params);
    if (!raw)
        return Err(std::string(
            "projetor multimodal incompatível: MTMD context initialization returned null"));
    // Ownership is taken before the vision check, so that the error return below frees the
    // context.
    ProjectorPtr ctx(raw);
    if (!mtmd_support_vision(ctx.get())) {
        return Err(std::string("o projetor multimodal não oferece entrada de imagem"));
    }
    return ctx;
}

Result<BitmapPtr, std::string> bitmap_from_image_bytes(mtmd_context* projector,
                                                       const std::string& bytes, bool size_only) {
    auto w = mtmd_helper_bitmap_init_from_buf(
        projector, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), size_only,
        mtmd_helper_init_opt_default());
    // A video context only comes with video input, which this runtime does not take.
    if (w.video_ctx) mtmd_helper_video_free(w.video_ctx);
    if (!w.bitmap) return Err(std::string("imagem inválida: Bitmap creation returned null"));
    return BitmapPtr(w.bitmap);
}

Result<MultimodalShape, std::string> multimodal_shape(const mtmd_input_chunks* chunks) {
    // Positions are counted apart from tokens because some models give an image fewer positions
    // than tokens. A negative count is refused here, which makes the later cast to size_t
    // lossless.
    const llama_pos n_pos = mtmd_helper_get_n_pos(chunks);
    if (n_pos < 0) return Err(std::string("posições multimodais inválidas"));
    size_t largest = 0;
    for (size_t i = 0; i < mtmd_input_chunks_size(chunks); ++i) {
        const auto* c = mtmd_input_chunks_get(chunks, i);
        if (mtmd_input_chunk_get_type(c) == MTMD_INPUT_CHUNK_TYPE_TEXT) continue;
        largest = std::max(largest, mtmd_input_chunk_get_n_tokens(c));
    }
    // Zero covers both a prompt without a media chunk and media chunks that hold no tokens.
    if (largest == 0) return Err(std::string("prompt multimodal não produziu tokens de mídia"));
    // The largest accepted chunk has 2147483647 tokens, the most a signed 32-bit count can hold.
    if (largest >= (size_t{1} << 31))
        return Err(std::string("chunk multimodal excede o limite nativo de tokens"));
    return MultimodalShape{mtmd_helper_get_n_tokens(chunks), static_cast<size_t>(n_pos), largest};
}

// Media chunks have no vocabulary ids, so they leave no gap or placeholder: text chunks of 10 and
// 5 tokens around an image give 15 ids.
std::vector<int32_t> chunk_text_tokens(const mtmd_input_chunks* chunks) {
    std::vector<int32_t> out;
    for (size_t i = 0; i < mtmd_input_chunks_size(chunks); ++i) {
        const auto* c = mtmd_input_chunks_get(chunks, i);
        if (mtmd_input_chunk_get_type(c) != MTMD_INPUT_CHUNK_TYPE_TEXT) continue;
        size_t n = 0;
        const llama_token* t = mtmd_input_chunk_get_tokens_text(c, &n);
        if (!t) continue;
        out.insert(out.end(), t, t + n);
    }
    return out;
}

}  // namespace tarnvik::ai::gguf
