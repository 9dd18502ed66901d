#pragma once
// The .env file: finding it, loading it into the environment at start-up without
// overriding what is already set, and editing it one entry at a time. Every edit reads the
// whole file and writes it back through a private temporary file; provider keys never go
// in (they live in the credential store).
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace tarnvik::envstore {

// Largest .env file read or written.
inline constexpr uint64_t kEnvFileLimit = 1048576;

// Folder under the configuration directory that holds the .env file.
inline constexpr std::string_view kEnvAppDirName = "tarnvik-ruvuze";

// A development checkout: a program built into "<root>/build" (root holding CMakeLists.txt)
// reads the .env beside the checkout, in the root's parent directory.
inline constexpr std::string_view kDevCheckoutRoot = "/workspace/tarnvik-ruvuze";

// The provider keys that the credential store manages, in the order of its start-up
// migration. The .env store refuses them.
inline constexpr std::array<std::string_view, 10> kManagedSecretNames = {
    "OPENAI_PROJECT_API_KEY",
    "OPENAI_API_KEY",
    "ANTHROPIC_API_KEY",
    "GEMINI_API_KEY",
    "MOONSHOT_API_KEY",
    "ZAI_API_KEY",
    "OPENCODE_API_KEY",
    "PERPLEXITY_API_KEY",
    "HF_TOKEN",
    "TARNVIK_NIMBREL_CLOUD_TOKEN"};

// Exact, case-sensitive membership in kManagedSecretNames.
bool is_managed_secret_name(std::string_view name);

// Where locate_env_file looks for a development checkout; tests point it elsewhere.
struct EnvFileLocator {
    std::filesystem::path checkout_root{std::string(kDevCheckoutRoot)};
    // The running program; none means the one the system reports (/proc/self/exe).
    std::optional<std::filesystem::path> executable;
};

// The .env path, evaluated anew at every call, or none. A development checkout's file is
// used only when it is a regular file owned by this user and not writable by group or
// others; otherwise the file is "<config dir>/tarnvik-ruvuze/.env" (the folder is created
// and set to 0700). An existing regular file is set to 0600.
std::optional<std::filesystem::path> locate_env_file();
std::optional<std::filesystem::path> locate_env_file(const EnvFileLocator& where);

// The file's text; empty when it does not exist. Symbolic links, non-regular files,
// files above 1 MiB and invalid UTF-8 are refused.
Result<std::string> read_env_file_bounded(const std::filesystem::path& path);

// Replaces the file with `text` through a 0600 temporary file, fsync and rename.
Status write_env_file_atomic(const std::filesystem::path& path, std::string_view text);

// Removes what rewrites of the file at `path` that were killed half-way left beside it:
// each a whole copy of a .env, so it may hold a key that the file itself no longer has.
// Only the writer's own temporaries that this user owns and no running rewrite holds.
size_t remove_stale_env_temporaries(const std::filesystem::path& path);

// Sets NAME=value in the .env file (and then in the environment). The value is written so
// that load_env_file reads back exactly the same text: bare when it holds only plain
// printable ASCII, else in single quotes. The first line that assigns NAME, in any form
// the loader reads ("export NAME=", indented, "NAME = v", a quote over several lines),
// is replaced in place and every later one dropped; without one the entry is appended.
// Refuses bad names, line breaks, NUL bytes, invalid UTF-8 and managed credential names.
Status set_env_value(std::string_view name, std::string_view value);

// Removes NAME from the file and the environment; refuses managed credential names.
Status remove_env_value(std::string_view name);

// Removes NAME's lines from the file (also for managed names): every line that the loader
// reads as an assignment of NAME, in any form, also past a line it cannot parse, and
// every "NAME=" entry and removal marker. Whatever the write did, NAME then leaves the
// environment, and no stale temporary copy of the file is left beside it.
Status rewrite_env_without_key(std::string_view name);

// First character an ASCII letter or "_", the rest ASCII letters, digits or "_".
bool is_valid_env_name(std::string_view name);

// "••••" and the last four characters of `value` (the bullets alone for four or fewer).
std::string mask_secret_for_display(std::string_view value);

// Substitution bounds of the start-up loading: one value may grow to 1 MiB, and all values
// of one file together to 8 MiB (a few lines that each double the one before would
// otherwise take the whole memory).
inline constexpr size_t kEnvValueLimit = 1048576;
inline constexpr size_t kEnvExpansionLimit = 8 * kEnvValueLimit;

// Why start-up loading stopped. The text names the line, never its content.
struct EnvLoadError {
    enum class Kind {
        Unreadable,      // the file could not be read
        NotRegular,      // a FIFO, a folder, a device or a symbolic link stands there
        TooLarge,        // larger than kEnvFileLimit
        BadLine,         // a line that does not parse or is not UTF-8
        ExpansionLimit,  // a substitution would pass kEnvValueLimit or kEnvExpansionLimit
    };
    Kind kind = Kind::BadLine;
    std::string message;
    const std::string& text() const { return message; }
};

// Start-up loading: applies each assignment of the file as soon as it is parsed, only
// where the environment has no variable of that name, and stops at the first line that
// cannot be read or parsed, or whose substitutions pass the bounds above (earlier
// assignments stay). Returns how many variables were set now.
Result<size_t, EnvLoadError> load_env_file(const std::filesystem::path& path);

// The .env that start-up found but could not take at all: not a regular file, or too
// large. The window says so (its settings do not apply, and the panels cannot write it).
struct EnvFileSkipped {
    std::filesystem::path path;
    bool too_large = false;  // else not a regular file
};
// Start-up records it once; the window reads it when it opens (none: read as ever).
void record_env_file_skipped(std::optional<EnvFileSkipped> skipped);
std::optional<EnvFileSkipped> env_file_skipped_at_start();
Result<size_t, EnvLoadError> load_env_text(std::string_view text);

}  // namespace tarnvik::envstore
