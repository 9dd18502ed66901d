// Stand-in for the local runtime until the llama.cpp driver lands: it knows the model
// path rules but has no inference, so every generation reports that no local model runs.
#include <sys/stat.h>

#include "ai/gguf/local_runtime.hpp"
#include "envstore/envstore.hpp"

namespace tarnvik::ai::gguf {

std::optional<std::filesystem::path> gguf_model_path_from_env() {
    auto v = envstore::get("TARNVIK_GGUF_MODEL");
    if (!v || v->empty()) return std::nullopt;
    struct stat st {};
    if (::stat(v->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return std::filesystem::path(*v);
}

std::string model_display_name(const std::filesystem::path& model_path) {
    auto name = model_path.filename().string();
    if (name.empty()) return "sem modelo";
    if (name == "..") return name;
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::optional<std::string> sanitize_model_id(const std::string& id) {
    if (id.empty() || id.size() > 256) return std::nullopt;
    for (unsigned char c : id) {
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    }
    // C1 controls U+0080..U+009F are encoded as C2 80..C2 9F.
    for (size_t i = 0; i + 1 < id.size(); ++i) {
        if (static_cast<unsigned char>(id[i]) == 0xC2 && static_cast<unsigned char>(id[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(id[i + 1]) <= 0x9F) {
            return std::nullopt;
        }
    }
    return id;
}

std::optional<std::filesystem::path> find_companion_mmproj(const std::filesystem::path&) { return std::nullopt; }

LocalGenerationResult run_local_generation_blocking(const std::filesystem::path&, const ChatRequest&, OutputLimit,
                                                    const ProgressSink&, const runtime::CancelHandle&,
                                                    const runtime::Sender<ChatStreamEvent>&) {
    return outcome::Error{"nenhum modelo GGUF local disponível"};
}

}  // namespace tarnvik::ai::gguf
