#pragma once
// The one way the system starts external programs: one prepared command run to completion
// under a wall-clock limit, in its own process group (so the whole tree can be killed),
// with no input, an environment without secret-like variables, optionally a cap on its
// address space, and both outputs captured up to 64 KiB each (standard output up to the
// command's own cap when it sets one). Synchronous: call it from a blocking-pool thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace tarnvik::process_security {

// Bytes kept of each output stream; the rest is read and dropped so the child never blocks.
inline constexpr size_t kPipeCaptureLimit = 65536;

struct Command {
    // A path, or a name looked up in the PATH of the child's environment.
    std::string program;
    std::vector<std::string> args;
    std::optional<std::filesystem::path> working_dir;
    // Set on top of the inherited environment; secret-like names are dropped here too.
    std::map<std::string, std::string> env;
    // When set, the child inherits nothing but the process variables whose names, upper-cased
    // in ASCII, are listed here (names and values unchanged), then `env`. For programs that
    // must not see HOME, PATH or anything else of the operator's session.
    std::optional<std::vector<std::string>> inherit_only;
    // When set, the child's address space (RLIMIT_AS, soft and hard) is capped at this many
    // bytes before its program starts, so an allocation beyond it fails in the child. Mind
    // that the mapped libraries and thread stacks of the program count.
    std::optional<uint64_t> address_space_limit;
    // Bytes kept of standard output, for a program whose answer is larger than the usual cap.
    size_t stdout_capture_limit = kPipeCaptureLimit;
    // When set, the child is killed (SIGKILL) as soon as this process ends, however it ends:
    // the wall-clock limit lives in this process, so an orphan would have none. The child
    // checks after asking for it that this process is still its parent, and ends itself
    // otherwise. The signal follows the thread that started the child, which
    // run_bounded_process keeps waiting until the child ends.
    bool end_with_parent = false;
    // When set, the child's CPU time (RLIMIT_CPU) is capped at this many seconds, its own
    // bound that holds even where nothing is left to enforce the wall-clock limit: past the
    // soft limit it gets SIGXCPU, one second later SIGKILL.
    std::optional<uint64_t> cpu_time_limit_secs;
};

struct ProcessOutput {
    int status = 0;  // the wait status as waitpid reports it
    std::string stdout_bytes;
    std::string stderr_bytes;

    std::optional<int> exit_code() const;    // when the child exited
    std::optional<int> term_signal() const;  // when a signal ended it
    bool success() const { return exit_code() == 0; }
};

// Runs `command` for at most `limit_secs` seconds. Errors: "não foi possível iniciar
// processo: {}", "processo excedeu o limite de {}s", "falha ao aguardar processo: {}".
// A non-zero exit status is no error: it comes back in the output.
Result<ProcessOutput> run_bounded_process(const Command& command, uint64_t limit_secs);

// Whether an error of run_bounded_process is the time limit (the child was killed at it).
bool is_time_limit_error(const Error& error);

// The child's environment ("NAME=value" entries): the process environment (or only its
// `inherit_only` names) and the command's own variables, without any secret-like name.
std::vector<std::string> scrubbed_child_env(const Command& command);

// Names that hint at a key, token, password, session, licence or proxy/database URL.
bool is_secret_like_env_name(std::string_view name);

}  // namespace tarnvik::process_security
