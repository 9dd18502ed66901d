/*
 * Sets up the process's log output: finds the logs folder, opens the file in it and installs one
 * facade sink that feeds the terminal and, when there is one, the file. LogOutputs::write formats
 * and masks a record once, then passes the same finished line to two spdlog sinks called directly,
 * without a spdlog logger. The kept folder and file are globals behind g_dir_mu; init_logs_dir and
 * init_logging fill them, and the accessors return whatever is there at that moment.
 */
#include "telemetry/logging.hpp"

#include <sys/stat.h>

#include <mutex>

#include <spdlog/details/log_msg.h>
#include <spdlog/formatter.h>
#include <spdlog/sinks/ansicolor_sink.h>
#include <spdlog/sinks/base_sink.h>

#include "envstore/envstore.hpp"
#include "log/targets.hpp"
#include "process_security/redact/redact.hpp"

namespace tarnvik::telemetry {
namespace {

// The line arrives formatted; the formatter only copies it and marks the level (the word
// after the time stamp) as the range the terminal sink colours.
class LineFormatter final : public spdlog::formatter {
  public:
    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        dest.append(msg.payload.data(), msg.payload.data() + msg.payload.size());
        std::string_view line(msg.payload.data(), msg.payload.size());
        // The first space ends the time stamp. In "2024-01-02T03:04:05Z ERROR x" it is at 20, so
        // the range is 21 to 26 (end excluded), the five letters of the level. A line too short
        // for that gets no range and stays plain.
        size_t sp = line.find(' ');
        if (sp != std::string_view::npos && sp + 6 <= line.size()) {
            msg.color_range_start = sp + 1;
            msg.color_range_end = sp + 6;
        }
    }
    std::unique_ptr<spdlog::formatter> clone() const override {
        return std::make_unique<LineFormatter>();
    }
};

// The file output as a spdlog sink; rotation, safe reopening and the write lock live in
// RotatingLogFile, so the sink itself needs no mutex of its own.
class RotatingFileSink final : public spdlog::sinks::base_sink<spdlog::details::null_mutex> {
  public:
    explicit RotatingFileSink(std::shared_ptr<RotatingLogFile> file) : file_(std::move(file)) {
        set_formatter_(std::make_unique<LineFormatter>());
    }

  protected:
    // The payload already ends in a newline, so it goes to the file as it stands, without running
    // the formatter.
    void sink_it_(const spdlog::details::log_msg& msg) override {
        // A failed write loses this line from the file only.
        (void)write_rotating_log(*file_, std::string_view(msg.payload.data(), msg.payload.size()));
    }
    // Nothing is buffered on this side: each line has already gone out through write().
    void flush_() override {}

  private:
    std::shared_ptr<RotatingLogFile> file_;
};

// The result picks the terminal colour and filters nothing, because the sinks are called directly
// and level checks belong to a spdlog logger. The last return covers a value outside the
// enumerators.
spdlog::level::level_enum to_spdlog(log::Level l) {
    switch (l) {
        case log::Level::Trace:
            return spdlog::level::trace;
        case log::Level::Debug:
            return spdlog::level::debug;
        case log::Level::Info:
            return spdlog::level::info;
        case log::Level::Warn:
            return spdlog::level::warn;
        case log::Level::Error:
            return spdlog::level::err;
    }
    return spdlog::level::info;
}

// Guards the three variables below. It is not recursive, so no code may call the accessors while
// holding it.
std::mutex g_dir_mu;
bool g_dir_computed = false;
std::optional<std::filesystem::path> g_logs_dir;
std::shared_ptr<RotatingLogFile> g_file;

}  // namespace

struct LogOutputs::Impl {
    std::unique_ptr<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>> terminal;
    std::unique_ptr<RotatingFileSink> file;
};

LogOutputs::LogOutputs(bool colour, std::shared_ptr<RotatingLogFile> file, std::FILE* terminal)
    : impl_(std::make_unique<Impl>()) {
    // The mode is forced either way, so spdlog's own terminal detection plays no part in the
    // choice.
    impl_->terminal =
        std::make_unique<spdlog::sinks::ansicolor_sink<spdlog::details::console_mutex>>(
            terminal, colour ? spdlog::color_mode::always : spdlog::color_mode::never);
    impl_->terminal->set_formatter(std::make_unique<LineFormatter>());
    if (file) impl_->file = std::make_unique<RotatingFileSink>(std::move(file));
}

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
LogOutputs::~LogOutputs() = default;

void LogOutputs::write(const log::Record& r) {
    // Masking comes before either sink sees the line, so terminal and file get the same masked
    // text.
    std::string line = process_security::mask_secrets_in_text(log::format_line(r));
    line.push_back('\n');
    // The message only views `line`, which therefore has to outlive both log calls below.
    spdlog::details::log_msg msg(spdlog::source_loc{}, spdlog::string_view_t(), to_spdlog(r.level),
                                 spdlog::string_view_t(line.data(), line.size()));
    impl_->terminal->log(msg);
    if (impl_->file) impl_->file->log(msg);
}

log::Filter filter_from_env() {
    // A filter that does not parse is treated like an unset one.
    if (auto spec = envstore::get(kLogFilterVar)) {
        if (auto f = log::Filter::parse(*spec)) return *f;
    }
    return log::Filter::default_filter();
}

bool terminal_colour_from_env() {
    return envstore::get_or_empty("NO_COLOR").empty();
}

std::optional<std::filesystem::path> logs_dir_beside(const std::filesystem::path& db_path) {
    // A bare file name has the empty parent ("logs" in the current folder); the root and
    // the empty path have none.
    if (!db_path.has_relative_path()) return std::nullopt;
    // "/data/app/x.db" gives "/data/app/logs", and "x.db" gives "logs".
    return db_path.parent_path() / "logs";
}

std::optional<std::filesystem::path> init_logs_dir(const DbPathResolver& resolve_db_path) {
    std::lock_guard lock(g_dir_mu);
    if (g_dir_computed) return g_logs_dir;
    // Set before the resolver runs, so a failure is kept too and later calls return none without
    // trying again. The resolver runs with g_dir_mu held and must not call back into the functions
    // here that lock it.
    g_dir_computed = true;
    // Calling an empty std::function would throw, so a missing resolver becomes an ordinary error.
    auto db =
        resolve_db_path ? resolve_db_path() : Result<std::filesystem::path>(Err("no resolver"));
    if (!db) return std::nullopt;
    auto dir = logs_dir_beside(*db);
    if (!dir || !ensure_log_dir_safely(*dir)) return std::nullopt;
    g_logs_dir = *dir;
    return g_logs_dir;
}

std::optional<std::filesystem::path> logs_dir() {
    std::lock_guard lock(g_dir_mu);
    return g_logs_dir;
}

std::shared_ptr<RotatingLogFile> open_rotating_log(const std::filesystem::path& dir,
                                                   uint64_t rotate_at) {
    std::filesystem::path path = dir / std::string(kLogFileName);
    auto fd = open_log_file_safely(path);
    if (!fd) return nullptr;
    struct stat st {};
    // Counting starts from the bytes already there, so a file left at the limit by an earlier run
    // rotates on the first write. If fstat fails, counting starts at 0.
    uint64_t size = ::fstat(fd->get(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    return std::make_shared<RotatingLogFile>(std::move(path), std::move(*fd), size, rotate_at);
}

std::shared_ptr<RotatingLogFile> installed_log_file() {
    std::lock_guard lock(g_dir_mu);
    return g_file;
}

void init_logging(const DbPathResolver& resolve_db_path) {
    static std::once_flag once;
    // Concurrent callers wait here until the first one has finished installing.
    std::call_once(once, [&] {
        log::Filter filter = filter_from_env();
        bool colour = terminal_colour_from_env();
        auto dir = init_logs_dir(resolve_db_path);
        std::shared_ptr<RotatingLogFile> file;
        if (dir) file = open_rotating_log(*dir);
        {
            std::lock_guard lock(g_dir_mu);
            g_file = file;
        }
        // The messages below come after the install so that they pass through the new outputs.
        log::install(std::move(filter), {std::make_shared<LogOutputs>(colour, file)});
        if (!dir) {
            log::warn(log::targets::kTelemetry,
                      "Sem registro em arquivo: diretório de dados indisponível");
        } else if (file) {
            log::info(log::targets::kTelemetry, "Registro em arquivo ativo",
                      {log::display("path", dir->string())});
        }
    });
}

}  // namespace tarnvik::telemetry
