/*
 * Builds small GGUF models, matching vision projectors and BMP images for tests. One deterministic
 * vocabulary builder serves both the model writer and the lookup functions, so an id looked up for
 * a fixture is the id in its file. Each writer first fills a gguf context with metadata, then
 * creates tensors in a ggml context sized beforehand, and registers them. That ggml context must
 * stay alive until the file is written at the end. Random weights come from a seeded generator, so
 * the order of the tensor list affects their values.
 */
#include "support/gguf/gguf_fixture.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>

#include <ggml.h>
#include <gguf.h>

namespace tarnvik::testing {

// The doubled backslash leaves a literal \n in the template text, which the template engine, not
// the C++ compiler, turns into a newline.
const char* const kChatmlTemplate =
    "{% for message in messages %}{{'<|im_start|>' + message['role'] + '\\n' + message['content'] "
    "+ "
    "'<|im_end|>' + '\\n'}}{% endfor %}{% if add_generation_prompt %}{{ '<|im_start|>assistant\\n' "
    "}}{% endif %}";

namespace {

// llama.h's token types.
enum : int32_t { kNormal = 1, kUnknown = 2, kControl = 3, kByte = 6 };

const char* const kSpace = "\xE2\x96\x81";  // U+2581, SPM's word-start mark

// Each word yields two tokens, one with the word-start mark and one without. Inserting or
// reordering words shifts the ids of the tokens after them.
const char* const kWords[] = {
    "the",   "and",   "you",    "is",   "to",        "of",    "in",    "it",    "that",   "for",
    "on",    "with",  "as",     "are",  "this",      "be",    "at",    "or",    "ok",     "OK",
    "Reply", "reply", "system", "user", "assistant", "hello", "world", "model", "answer", "ping"};

// Three parallel arrays indexed by token id; they must stay the same length, which build_vocab
// ensures by appending through one helper.
struct Vocab {
    std::vector<std::string> text;
    std::vector<float> score;
    std::vector<int32_t> type;
};

// The order of the add calls defines the ids: 0 to 4 are special tokens, 5 to 260 bytes, 261 the
// bare space mark, 262 to 355 printable ASCII, 356 to 407 marked letters, and words start at 408.
// Only extra_words changes the result, so fixtures that differ in other fields share a vocabulary.
Vocab build_vocab(const GgufFixture& f) {
    Vocab v;
    auto add = [&](std::string t, float s, int32_t ty) {
        v.text.push_back(std::move(t));
        v.score.push_back(s);
        v.type.push_back(ty);
    };
    // These three must stay first, because the writer stores 0, 1 and 2 as the unknown, begin and
    // end token ids.
    add("<unk>", 0, kUnknown);
    add("<s>", 0, kControl);
    add("</s>", 0, kControl);
    add("<|im_start|>", 0, kControl);
    add("<|im_end|>", 0, kControl);
    // Byte b gets id 5 + b, so 0xC3 (195) is token 200.
    for (int b = 0; b < 256; ++b) add(byte_token(static_cast<unsigned char>(b)), 0, kByte);
    add(kSpace, -90, kNormal);
    for (char c = 0x21; c < 0x7F; ++c) add(std::string(1, c), -95, kNormal);
    for (char c = 'a'; c <= 'z'; ++c) add(std::string(kSpace) + c, -80, kNormal);
    for (char c = 'A'; c <= 'Z'; ++c) add(std::string(kSpace) + c, -80, kNormal);
    std::vector<std::string> words(std::begin(kWords), std::end(kWords));
    // Extra words go last, which keeps the built-in ids stable. With the 30 built-in words taking
    // two ids each, the first extra word starts at 468.
    words.insert(words.end(), f.extra_words.begin(), f.extra_words.end());
    for (const auto& w : words) {
        // SPM prefers pieces with higher scores, so longer words rank higher and the marked form
        // beats the bare one: "the" gets -47 and its marked form -46. Words of ordinary length
        // stay well above the single characters at -80 to -95.
        const float s = -50.0f + static_cast<float>(w.size());
        add(std::string(kSpace) + w, s + 1, kNormal);
        add(w, s, kNormal);
    }
    return v;
}

// Each call advances the shared generator, so adding, removing or resizing a randomly filled
// tensor changes the values of those after it.
void fill_random(std::vector<float>& out, std::mt19937& rng, float scale) {
    std::normal_distribution<float> d(0.0f, scale);
    for (auto& x : out) x = d(rng);
}

}  // namespace

// The result has six characters, such as "<0x0A>", and fits the buffer with its terminator. Two
// uppercase hex digits are the spelling llama.cpp looks for in byte tokens.
std::string byte_token(unsigned char b) {
    char buf[8];
    std::snprintf(buf, sizeof(buf), "<0x%02X>", b);
    return buf;
}

std::vector<std::string> fixture_vocabulary(const GgufFixture& f) {
    return build_vocab(f).text;
}

int32_t fixture_token_id(const GgufFixture& f, const std::string& text) {
    auto v = build_vocab(f).text;
    for (size_t i = 0; i < v.size(); ++i) {
        // The first match wins, so if an extra word repeats a built-in one, the lower id is
        // returned.
        if (v[i] == text) return static_cast<int32_t>(i);
    }
    return -1;
}

// Writes metadata, lists the tensors, sizes one ggml context for them, then fills and registers
// each tensor before saving. n_head must be nonzero and should divide n_embd, since the head size
// is an integer quotient.
bool write_gguf_fixture(const std::filesystem::path& path, const GgufFixture& f) {
    const Vocab vocab = build_vocab(f);
    const int64_t n_vocab = static_cast<int64_t>(vocab.text.size());
    const int64_t n_embd = f.n_embd, n_ff = f.n_ff;
    const int64_t head_dim = n_embd / f.n_head;
    // Key and value projections are narrower when heads are shared: with the defaults, 64 / 4
    // gives 16 per head, and 16 * 2 gives 32.
    const int64_t n_embd_kv = head_dim * f.n_head_kv;

    std::unique_ptr<gguf_context, decltype(&gguf_free)> g(gguf_init_empty(), gguf_free);
    const std::string a = f.architecture;
    gguf_set_val_str(g.get(), "general.architecture", a.c_str());
    if (!f.name.empty()) gguf_set_val_str(g.get(), "general.name", f.name.c_str());
    gguf_set_val_u32(g.get(), (a + ".context_length").c_str(), f.n_ctx_train);
    gguf_set_val_u32(g.get(), (a + ".embedding_length").c_str(), f.n_embd);
    gguf_set_val_u32(g.get(), (a + ".block_count").c_str(), f.n_layer);
    gguf_set_val_u32(g.get(), (a + ".feed_forward_length").c_str(), f.n_ff);
    gguf_set_val_u32(g.get(), (a + ".attention.head_count").c_str(), f.n_head);
    gguf_set_val_u32(g.get(), (a + ".attention.head_count_kv").c_str(), f.n_head_kv);
    gguf_set_val_f32(g.get(), (a + ".attention.layer_norm_rms_epsilon").c_str(), 1e-5f);
    gguf_set_val_u32(g.get(), (a + ".rope.dimension_count").c_str(),
                     static_cast<uint32_t>(head_dim));
    gguf_set_val_u32(g.get(), (a + ".vocab_size").c_str(), static_cast<uint32_t>(n_vocab));

    gguf_set_val_str(g.get(), "tokenizer.ggml.model", "llama");
    std::vector<const char*> texts;
    // These pointers borrow from vocab, which must stay unchanged until the array has been handed
    // to gguf.
    for (const auto& t : vocab.text) texts.push_back(t.c_str());
    gguf_set_arr_str(g.get(), "tokenizer.ggml.tokens", texts.data(), texts.size());
    gguf_set_arr_data(g.get(), "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, vocab.score.data(),
                      vocab.score.size());
    gguf_set_arr_data(g.get(), "tokenizer.ggml.token_type", GGUF_TYPE_INT32, vocab.type.data(),
                      vocab.type.size());
    gguf_set_val_u32(g.get(), "tokenizer.ggml.bos_token_id", 1);
    gguf_set_val_u32(g.get(), "tokenizer.ggml.eos_token_id", 2);
    gguf_set_val_u32(g.get(), "tokenizer.ggml.unknown_token_id", 0);
    // An unset option leaves the key out of the file altogether, which is a different case for the
    // loader from an explicit false.
    if (f.add_bos_token)
        gguf_set_val_bool(g.get(), "tokenizer.ggml.add_bos_token", *f.add_bos_token);
    if (f.chat_template)
        gguf_set_val_str(g.get(), "tokenizer.chat_template", f.chat_template->c_str());

    // One ggml context holds every tensor's data until the file is written.
    struct Spec {
        std::string name;
        int64_t ne0, ne1;
        bool norm;
    };
    // ne0 is the length of a contiguous row and ne1 the number of rows. The embedding and output
    // matrices thus hold one row of n_embd values per token, which the row-wise filling below
    // relies on.
    std::vector<Spec> specs = {{"token_embd.weight", n_embd, n_vocab, false}};
    for (uint32_t i = 0; i < f.n_layer; ++i) {
        const std::string p = "blk." + std::to_string(i) + ".";
        specs.push_back({p + "attn_norm.weight", n_embd, 1, true});
        specs.push_back({p + "attn_q.weight", n_embd, n_embd, false});
        specs.push_back({p + "attn_k.weight", n_embd, n_embd_kv, false});
        specs.push_back({p + "attn_v.weight", n_embd, n_embd_kv, false});
        specs.push_back({p + "attn_output.weight", n_embd, n_embd, false});
        specs.push_back({p + "ffn_norm.weight", n_embd, 1, true});
        specs.push_back({p + "ffn_gate.weight", n_embd, n_ff, false});
        specs.push_back({p + "ffn_down.weight", n_ff, n_embd, false});
        specs.push_back({p + "ffn_up.weight", n_embd, n_ff, false});
    }
    specs.push_back({"output_norm.weight", n_embd, 1, true});
    specs.push_back({"output.weight", n_embd, n_vocab, false});

    // Applies to weight matrices only; norm vectors stay F32. Q8_0 packs values in blocks of 32,
    // so with that type the row lengths n_embd and n_ff must be multiples of 32.
    const ggml_type wtype = f.type == GgufFixture::Type::F32   ? GGML_TYPE_F32
                            : f.type == GgufFixture::Type::F16 ? GGML_TYPE_F16
                                                               : GGML_TYPE_Q8_0;
    size_t bytes = 0;
    for (const auto& s : specs) {
        // Counts the encoded row size times the rows, plus 64 bytes of room for alignment. An F32
        // attn_k with the defaults takes 64 * 4 * 32 = 8192 bytes before that. The type choice
        // must match the one made when the tensor is created.
        bytes +=
            ggml_row_size(s.norm ? GGML_TYPE_F32 : wtype, s.ne0) * static_cast<size_t>(s.ne1) + 64;
        bytes += ggml_tensor_overhead();
    }
    // The last field, no_alloc, is false so that ggml reserves real data memory for each tensor;
    // the copies below write straight into it.
    ggml_init_params params{bytes + (1 << 20), nullptr, false};
    std::unique_ptr<ggml_context, decltype(&ggml_free)> ctx(ggml_init(params), ggml_free);
    if (!ctx) return false;

    std::map<std::string, float> scripted;
    // If a token is listed twice, the later logit replaces the earlier one.
    for (const auto& [t, l] : f.scripted_logits) scripted[t] = l;
    std::mt19937 rng(f.seed);
    const bool script = f.weights == GgufFixture::Weights::Scripted;

    for (const auto& s : specs) {
        std::vector<float> data(static_cast<size_t>(s.ne0 * s.ne1));
        if (s.norm) {
            // Unit weights make the norm layers scale nothing beyond the normalisation itself, in
            // both weight modes.
            std::fill(data.begin(), data.end(), 1.0f);
        } else if (!script) {
            const bool output = s.name == "output.weight";
            // Dividing by the square root of the row length keeps products from growing with
            // width: 64 inputs give 0.125. With never_ends the output matrix gets 1.25 instead,
            // which spreads the logits ten times wider.
            const float scale = s.name == "token_embd.weight" ? 1.0f
                                : output && f.never_ends
                                    ? 10.0f / std::sqrt(static_cast<float>(s.ne0))
                                    : 1.0f / std::sqrt(static_cast<float>(s.ne0));
            fill_random(data, rng, scale);
            if (output && f.never_ends) {
                // A row of zeros gives a logit of 0 whatever the hidden state, while the other
                // logits spread widely around it. The rows are cleared after the random fill, so
                // the clearing does not alter the number sequence. For "</s>", id 2, and width 64
                // this clears values 128 to 191.
                for (const char* end : {"</s>", "<|im_end|>"}) {
                    for (size_t row = 0; row < vocab.text.size(); ++row) {
                        if (vocab.text[row] != end) continue;
                        std::fill(data.begin() + static_cast<std::ptrdiff_t>(row * s.ne0),
                                  data.begin() + static_cast<std::ptrdiff_t>((row + 1) * s.ne0),
                                  0.0f);
                    }
                }
            }
        } else if (s.name == "token_embd.weight") {
            // Every token embeds to the same vector: the hidden state never depends on input.
            std::fill(data.begin(), data.end(), 1.0f);
        } else if (s.name == "output.weight") {
            // The hidden state reaching this matrix is practically all ones, so a row's sum is its
            // token's logit. Spreading the logit evenly does that: 8 over 64 columns is 0.125
            // each, which adds up to 8 again.
            for (int64_t row = 0; row < s.ne1; ++row) {
                auto it = scripted.find(vocab.text[static_cast<size_t>(row)]);
                const float logit = it == scripted.end() ? f.scripted_rest : it->second;
                for (int64_t c = 0; c < s.ne0; ++c)
                    data[static_cast<size_t>(row * s.ne0 + c)] = logit / static_cast<float>(s.ne0);
            }
        } else {
            std::fill(data.begin(), data.end(), 0.0f);  // attention and feed-forward add nothing
        }
        const ggml_type t = s.norm ? GGML_TYPE_F32 : wtype;
        ggml_tensor* tensor = s.ne1 == 1 && s.norm ? ggml_new_tensor_1d(ctx.get(), t, s.ne0)
                                                   : ggml_new_tensor_2d(ctx.get(), t, s.ne0, s.ne1);
        if (!tensor) return false;
        ggml_set_name(tensor, s.name.c_str());
        // The values are prepared as floats and converted only here, straight into the tensor's
        // memory. The quantizer takes the row count before the row length, the reverse of the
        // order used when creating the tensor.
        if (t == GGML_TYPE_F32) {
            std::memcpy(tensor->data, data.data(), data.size() * sizeof(float));
        } else if (t == GGML_TYPE_F16) {
            ggml_fp32_to_fp16_row(data.data(), static_cast<ggml_fp16_t*>(tensor->data),
                                  static_cast<int64_t>(data.size()));
        } else {
            ggml_quantize_chunk(t, data.data(), tensor->data, 0, s.ne1, s.ne0, nullptr);
        }
        gguf_add_tensor(g.get(), tensor);
    }
    std::error_code ec;
    // The error code is ignored on purpose of the final result: if the directory cannot be made,
    // opening the file fails and the write returns false. The false argument below asks for tensor
    // data as well as metadata.
    std::filesystem::create_directories(path.parent_path(), ec);
    return gguf_write_to_file(g.get(), path.c_str(), false);
}

// Writes a one-block vision encoder followed by a two-layer projector, with F32 tensors
// throughout. The vision flag changes only the metadata; the tensors are written either way.
// image_size should be a multiple of patch_size, and vision_embd must be even for its two
// attention heads.
bool write_gguf_projector(const std::filesystem::path& path, const GgufProjectorFixture& p) {
    std::unique_ptr<gguf_context, decltype(&gguf_free)> g(gguf_init_empty(), gguf_free);
    const uint32_t ve = p.vision_embd, ff = 2 * ve, hidden = 2 * p.text_embd;
    // One position per patch: 32 / 16 gives 2 per side, so 4 positions.
    const uint32_t side = p.image_size / p.patch_size, n_pos = side * side;
    gguf_set_val_str(g.get(), "general.architecture", "clip");
    gguf_set_val_str(g.get(), "general.name", "tiny-projector");
    gguf_set_val_bool(g.get(), "clip.has_vision_encoder", p.vision);
    gguf_set_val_bool(g.get(), "clip.has_audio_encoder", false);
    gguf_set_val_str(g.get(), "clip.projector_type", "mlp");
    gguf_set_val_bool(g.get(), "clip.use_gelu", true);
    gguf_set_val_u32(g.get(), "clip.vision.embedding_length", ve);
    gguf_set_val_u32(g.get(), "clip.vision.feed_forward_length", ff);
    gguf_set_val_u32(g.get(), "clip.vision.block_count", 1);
    gguf_set_val_u32(g.get(), "clip.vision.projection_dim", p.text_embd);
    gguf_set_val_u32(g.get(), "clip.vision.attention.head_count", 2);
    gguf_set_val_f32(g.get(), "clip.vision.attention.layer_norm_epsilon", 1e-6f);
    gguf_set_val_u32(g.get(), "clip.vision.image_size", p.image_size);
    gguf_set_val_u32(g.get(), "clip.vision.patch_size", p.patch_size);
    const float mean[3] = {0.5f, 0.5f, 0.5f};
    gguf_set_arr_data(g.get(), "clip.vision.image_mean", GGUF_TYPE_FLOAT32, mean, 3);
    // The same array serves as the deviation, so a channel value from 0 to 1 becomes (x - 0.5) /
    // 0.5, from -1 to 1.
    gguf_set_arr_data(g.get(), "clip.vision.image_std", GGUF_TYPE_FLOAT32, mean, 3);

    struct Spec {
        std::string name;
        std::vector<int64_t> ne;
        bool ones;
    };
    const int64_t ps = p.patch_size;
    // Shapes list the fastest-varying dimension first. The patch kernel covers three colour
    // channels, and the projector widens then narrows: with the defaults, 32 to 128 to 64, ending
    // at the text model's width.
    std::vector<Spec> specs = {
        {"v.patch_embd.weight", {ps, ps, 3, ve}, false},
        {"v.position_embd.weight", {ve, n_pos}, false},
        {"v.blk.0.ln1.weight", {ve}, true},
        {"v.blk.0.ln1.bias", {ve}, false},
        {"v.blk.0.attn_q.weight", {ve, ve}, false},
        {"v.blk.0.attn_k.weight", {ve, ve}, false},
        {"v.blk.0.attn_v.weight", {ve, ve}, false},
        {"v.blk.0.attn_out.weight", {ve, ve}, false},
        {"v.blk.0.ln2.weight", {ve}, true},
        {"v.blk.0.ln2.bias", {ve}, false},
        {"v.blk.0.ffn_up.weight", {ve, ff}, false},
        {"v.blk.0.ffn_down.weight", {ff, ve}, false},
        {"mm.0.weight", {ve, hidden}, false},
        {"mm.0.bias", {hidden}, false},
        {"mm.2.weight", {hidden, p.text_embd}, false},
        {"mm.2.bias", {p.text_embd}, false},
    };
    size_t bytes = 1 << 20;
    for (const auto& s : specs) {
        size_t n = 1;
        for (auto d : s.ne) n *= static_cast<size_t>(d);
        // Each tensor needs its F32 data, ggml's own header and room for alignment; the starting 1
        // MiB is spare.
        bytes += n * sizeof(float) + ggml_tensor_overhead() + 64;
    }
    ggml_init_params params{bytes, nullptr, false};
    std::unique_ptr<ggml_context, decltype(&ggml_free)> ctx(ggml_init(params), ggml_free);
    if (!ctx) return false;
    std::mt19937 rng(p.seed);
    for (const auto& s : specs) {
        // The length of ne decides the rank, so one call makes the vectors, matrices and the
        // four-dimensional patch kernel.
        ggml_tensor* t =
            ggml_new_tensor(ctx.get(), GGML_TYPE_F32, static_cast<int>(s.ne.size()), s.ne.data());
        if (!t) return false;
        ggml_set_name(t, s.name.c_str());
        std::vector<float> data(static_cast<size_t>(ggml_nelements(t)));
        if (s.ones) {
            std::fill(data.begin(), data.end(), 1.0f);
        } else {
            fill_random(data, rng, 0.1f);
        }
        std::memcpy(t->data, data.data(), data.size() * sizeof(float));
        gguf_add_tensor(g.get(), t);
    }
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    return gguf_write_to_file(g.get(), path.c_str(), false);
}

// Builds an uncompressed BMP in memory: 54 bytes of headers, then the pixel rows. Header fields
// that are not set stay zero from the string's initial fill, which includes the compression field,
// where zero means none.
std::string bmp_image(int width, int height) {
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16. The
    // padding stays zero.
    const int row = (width * 3 + 3) & ~3;
    const uint32_t pixels = static_cast<uint32_t>(row * height), size = 54 + pixels;
    std::string out(size, '\0');
    // Writes the low byte first, as BMP requires, independent of the host's byte order.
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    auto put16 = [&](size_t at, uint16_t v) {
        out[at] = static_cast<char>(v & 0xFF);
        out[at + 1] = static_cast<char>(v >> 8);
    };
    out[0] = 'B';
    out[1] = 'M';
    put32(2, size);
    // Pixel data starts at 54, after the 14-byte file header and the 40-byte info header whose
    // size is stored next.
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(width));
    // A positive height means rows run bottom to top, so y = 0 below is the lowest line of the
    // picture.
    put32(22, static_cast<uint32_t>(height));
    put16(26, 1);
    put16(28, 24);
    put32(34, pixels);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const size_t at = 54 + static_cast<size_t>(y * row + x * 3);
            // Channels are stored blue, green, red. Blue grows with x and green with y, so pixels
            // differ across the image; both wrap after 32 steps, since 32 * 8 = 256 keeps only a
            // zero byte.
            out[at] = static_cast<char>(x * 8);
            out[at + 1] = static_cast<char>(y * 8);
            out[at + 2] = static_cast<char>(128);
        }
    }
    return out;
}

}  // namespace tarnvik::testing
