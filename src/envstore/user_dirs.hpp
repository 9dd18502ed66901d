#pragma once
// The user's home and per-user data folders, read through the environment store.
#include <filesystem>
#include <optional>

namespace tarnvik::envstore {

// HOME when set and not empty, else the password database's entry for this user; none when
// neither is known.
std::optional<std::filesystem::path> home_dir();

// XDG_DATA_HOME when it is an absolute path, else ".local/share" below the home folder.
std::optional<std::filesystem::path> user_data_dir();

}  // namespace tarnvik::envstore
