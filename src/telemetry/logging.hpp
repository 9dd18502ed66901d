#pragma once
// The process-wide log pipeline: the filter from TARNVIK_LOG (else the default), coloured
// lines on standard output (plain when NO_COLOR holds a non-empty value) and plain lines in
// "tarnvik.log" in the logs folder beside the database file.
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "log/log.hpp"
#include "telemetry/log_file.hpp"

namespace tarnvik::telemetry {

// The log filter variable: comma-separated directives, "level" or "target_prefix=level".
inline constexpr std::string_view kLogFilterVar = "TARNVIK_LOG";

// How to find the database file; start-up passes the database module's resolver, which
// also creates the file's parent folder.
using DbPathResolver = std::function<Result<std::filesystem::path>()>;

// The logs folder: "logs" beside the database file, made safe with ensure_log_dir_safely.
// Computed by the first call and kept for the process; later calls (and the crash report)
// get the kept value whatever resolver they pass. None when the database path cannot be
// resolved, has no parent or the folder cannot be made safe.
std::optional<std::filesystem::path> init_logs_dir(const DbPathResolver& resolve_db_path);

// The kept logs folder; none before init_logs_dir ran or when it found none.
std::optional<std::filesystem::path> logs_dir();

// Installs the pipeline once per process (later calls do nothing) and reports whether the
// file output is in use.
void init_logging(const DbPathResolver& resolve_db_path);

// The pieces of init_logging, for start-up and tests.
log::Filter filter_from_env();
bool terminal_colour_from_env();
std::optional<std::filesystem::path> logs_dir_beside(const std::filesystem::path& db_path);
// Opens "tarnvik.log" in `dir`; null when it is unsafe or cannot be opened.
std::shared_ptr<RotatingLogFile> open_rotating_log(const std::filesystem::path& dir,
                                                   uint64_t rotate_at = kLogRotateAt);
// The file output installed by init_logging (null without one).
std::shared_ptr<RotatingLogFile> installed_log_file();

// Both outputs behind one facade sink: each accepted event is formatted once, credential-like
// words are masked, and the line goes to the terminal (with the level coloured when
// `colour`) and to the file (never coloured).
class LogOutputs final : public log::Sink {
  public:
    LogOutputs(bool colour, std::shared_ptr<RotatingLogFile> file, std::FILE* terminal = stdout);
    ~LogOutputs() override;
    void write(const log::Record& r) override;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace tarnvik::telemetry
