#pragma once
// Private to the .env module.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "envstore/dotenv/dotenv.hpp"

namespace tarnvik::envstore::detail {

// The bounded, no-symlink read of read_env_file_bounded without the UTF-8 check: the
// loader checks line by line so that the lines before a bad one still apply. A refusal says
// its kind (no regular file, too large, unreadable).
Result<std::string, EnvLoadError> read_env_bytes_bounded(const std::filesystem::path& path);

// One assignment as the start-up loader reads it: its name and the lines it takes
// (0-based indexes of the lines split at LF; more than one when a quote runs on).
struct EnvAssignmentLines {
    std::string name;
    size_t first_line = 0;
    size_t last_line = 0;
};

// Every assignment the loader would read, without expanding values, going on past lines
// it cannot parse.
std::vector<EnvAssignmentLines> scan_env_assignments(std::string_view text);

}  // namespace tarnvik::envstore::detail
