/*
 * Reads model metadata and words the reasons for failed decodes, full batches and strings with NUL
 * bytes.
 */
#include "ai/gguf/llama_util.hpp"

#include <vector>

#include <fmt/format.h>

namespace tarnvik::ai::gguf {

std::optional<std::string> model_meta(const llama_model* model, const char* key) {
    std::vector<char> buf(256);
    int32_t n = llama_model_meta_val_str(model, key, buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // The call returns the full length without the terminator even when it had to cut the text. A
    // 300-byte value returns 300, so the buffer grows to 301 and the value is read again.
    if (static_cast<size_t>(n) >= buf.size()) {
        buf.resize(static_cast<size_t>(n) + 1);
        n = llama_model_meta_val_str(model, key, buf.data(), buf.size());
        if (n < 0) return std::nullopt;
    }
    return std::string(buf.data(), static_cast<size_t>(n));
}

std::string decode_error_text(int32_t status) {
    if (status == 1) return "Decode Error 1: NoKvCacheSlot";
    if (status == -1) return "Decode Error -1: n_tokens == 0";
    return fmt::format("Decode Error {}: unknown", status);
}

std::string batch_full_text(int32_t capacity) {
    return fmt::format("Insufficient Space of {}", capacity);
}

std::optional<std::string> nul_byte_reason(const std::string& s) {
    // The position counts from zero: "ab\0c" gives 2.
    auto pos = s.find('\0');
    if (pos == std::string::npos) return std::nullopt;
    return fmt::format("nul byte found in provided data at position: {}", pos);
}

}  // namespace tarnvik::ai::gguf
