#pragma once
// The folders of the image features under the user's data directory (XDG_DATA_HOME when it
// is absolute, else ~/.local/share), each created (0700) with its missing parents on every call.
#include <filesystem>
#include <optional>

namespace tarnvik::ai::imagegen {

// data directory + "tarnvik-ruvuze", or none when the data directory is unknown.
std::optional<std::filesystem::path> product_data_dir();

// Generated works: product folder + "obras"; "obras" when the data directory is unknown.
std::filesystem::path obras_dir();
// LoRA files: product folder + "loras"; "loras" when unknown.
std::filesystem::path loras_dir();
// Downloaded model files: the models folder of the downloads (see local_catalog/paths).
std::filesystem::path models_dir();

}  // namespace tarnvik::ai::imagegen
