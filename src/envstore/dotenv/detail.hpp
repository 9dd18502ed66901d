#pragma once
// Private to the .env module.
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace tarnvik::envstore::detail {

// The bounded, no-symlink read of read_env_file_bounded without the UTF-8 check: the
// loader checks line by line so that the lines before a bad one still apply.
Result<std::string> read_env_bytes_bounded(const std::filesystem::path& path);

}  // namespace tarnvik::envstore::detail
