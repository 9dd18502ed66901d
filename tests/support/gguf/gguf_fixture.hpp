#pragma once
// GGUF model files written at test time with ggml's own gguf API: a small llama-layout
// model with an SPM ("llama") vocabulary of byte tokens, ASCII pieces and chat-template
// control tokens. The weights are random, or "scripted": every position then ends in the
// same hidden state, so the next-token logits are fixed numbers chosen per token, which
// (with greedy sampling and the repetition penalty) makes the model say a chosen sequence.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarnvik::testing {

// A ChatML template: llama.cpp recognises it by its "<|im_start|>" markers.
extern const char* const kChatmlTemplate;

struct GgufFixture {
    enum class Weights { Random, Scripted };
    enum class Type { F32, F16, Q8_0 };

    std::string architecture = "llama";  // "baichuan" has the same tensor layout
    std::string name = "tiny-llama";     // empty: no general.name
    uint32_t n_layer = 2;
    uint32_t n_embd = 64;
    uint32_t n_ff = 128;
    uint32_t n_head = 4;
    uint32_t n_head_kv = 2;
    uint32_t n_ctx_train = 8192;
    std::optional<std::string> chat_template = std::string(kChatmlTemplate);
    std::optional<bool> add_bos_token;
    Weights weights = Weights::Random;
    Type type = Type::F32;
    uint32_t seed = 1234;
    // Scripted weights: the logit of each listed token (by its vocabulary text); all other
    // tokens get `scripted_rest`.
    std::vector<std::pair<std::string, float>> scripted_logits;
    float scripted_rest = -10.0f;
    // Random weights only: end-of-generation tokens get zero logits while the others spread
    // widely, so greedy sampling never ends the answer (for benchmarks of long outputs).
    bool never_ends = false;
    // More whole-word pieces ("▁word" form is added by the writer for each).
    std::vector<std::string> extra_words;
};

// The vocabulary the writer uses, in id order.
std::vector<std::string> fixture_vocabulary(const GgufFixture& f);
// The id of a vocabulary text, or -1.
int32_t fixture_token_id(const GgufFixture& f, const std::string& text);
// "<0xC3>" for a byte token.
std::string byte_token(unsigned char b);

// Writes the model; false when ggml refused to write it.
bool write_gguf_fixture(const std::filesystem::path& path, const GgufFixture& f);

// A tiny LLaVA-style vision projector ("clip" architecture, MLP projector) with random
// weights: 32x32 images in 16x16 patches, giving 4 image tokens of the text model's width.
struct GgufProjectorFixture {
    uint32_t text_embd = 64;  // must equal the text model's n_embd
    uint32_t vision_embd = 32;
    uint32_t image_size = 32;
    uint32_t patch_size = 16;
    bool vision = true;  // false: claims no vision encoder (an audio-only projector's answer)
    uint32_t seed = 99;
};
bool write_gguf_projector(const std::filesystem::path& path, const GgufProjectorFixture& p);

// A small 24-bit BMP image (any image decoder reads it).
std::string bmp_image(int width, int height);

}  // namespace tarnvik::testing
