#pragma once
// Finding the multimodal projector that belongs to a model file on disk, and the check
// that model identifiers from a provider's model list must pass.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::ai::gguf {

// The model's companion folder first (any projector there), then projectors in the
// model's folder and the folder above whose name words all occur in the model's name,
// then a generically named projector in the model's folder when that folder holds no
// other model. Reads directory listings only; never fails.
std::optional<std::filesystem::path> find_companion_mmproj(const std::filesystem::path& model_path);

// The id unchanged when 1 to 256 bytes with no control character (below U+0020, U+007F
// to U+009F), else none.
std::optional<std::string> sanitize_model_id(const std::string& id);

// The projector files directly inside `dir`, F16 first, then BF16, then the rest, each
// group by lower-cased name. Unreadable folders give an empty list.
std::vector<std::filesystem::path> projector_files_in(const std::filesystem::path& dir);

// A projector's name words minus the generic ones (f16, f32, bf16, gguf, mmproj, vision,
// projector), in order.
std::vector<std::string> distinguishing_words(std::string_view projector_file_name);

}  // namespace tarnvik::ai::gguf
