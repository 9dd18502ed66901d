#pragma once
// Structured logging: every event has a level, a target (the module path of the code that
// logs, e.g. "tarnvik_ruvuze_lib::desktop"), a message and named fields in declaration
// order. The filter runs before any formatting. Nothing is written until a pipeline is
// installed (start-up's init_logging, or a test's capture).
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::log {

enum class Level : uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// How a field value is rendered: Text in double quotes with escapes, Display as it stands.
enum class FieldKind : uint8_t { Text, Display };

struct Field {
    std::string name;
    FieldKind kind = FieldKind::Display;
    std::string value;
};

Field text(std::string_view name, std::string_view value);
Field display(std::string_view name, std::string_view value);
Field num(std::string_view name, int64_t value);
Field unum(std::string_view name, uint64_t value);
Field fnum(std::string_view name, double value);
Field flag(std::string_view name, bool value);

struct Record {
    std::chrono::system_clock::time_point time;
    Level level = Level::Info;
    std::string_view target;
    std::string_view message;
    const std::vector<Field>* fields = nullptr;
};

// "2026-01-02T03:04:05.123456Z  INFO target: message a=\"x\" b=1" (no line break).
std::string format_line(const Record& r);

// Five characters: "TRACE", "DEBUG", " INFO", " WARN", "ERROR".
std::string_view level_text(Level l);

// A text in double quotes with \" \\ \n \r \t and \u{..} escapes for other control chars.
std::string quote_text(std::string_view s);

// Directives: a bare level (the default), or "target_prefix=level", separated by commas.
// The most specific (longest) prefix that begins a target decides; levels are trace,
// debug, info, warn, error and off.
class Filter {
  public:
    static std::optional<Filter> parse(std::string_view spec);
    // info by default; debug for "tarnvik_ruvuze*"; warn for the GUI toolkit ("qt") and
    // the GPU library ("gpu").
    static Filter default_filter();
    bool allows(Level level, std::string_view target) const;

  private:
    struct Directive {
        std::string prefix;
        int level;  // minimum level that passes; 5 = off
    };
    int default_level_ = static_cast<int>(Level::Info);
    std::vector<Directive> directives_;  // longest prefix first
};

class Sink {
  public:
    virtual ~Sink() = default;
    virtual void write(const Record& r) = 0;
};

// Replaces the process-wide pipeline. Start-up installs it once; tests install captures.
void install(Filter filter, std::vector<std::shared_ptr<Sink>> sinks);
// Removes the pipeline: later events go nowhere.
void uninstall();

bool enabled(Level level, std::string_view target);

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});
void event(Level level, std::string_view target, std::string_view message,
           std::vector<Field> fields);

inline void trace(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
    event(Level::Trace, t, m, f);
}
inline void debug(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
    event(Level::Debug, t, m, f);
}
inline void info(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
    event(Level::Info, t, m, f);
}
inline void warn(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
    event(Level::Warn, t, m, f);
}
inline void error(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) {
    event(Level::Error, t, m, f);
}

// Collects formatted lines; for tests.
class CaptureSink : public Sink {
  public:
    void write(const Record& r) override;
    std::vector<std::string> lines() const;
    bool contains(std::string_view needle) const;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_ = make_impl();
    static std::shared_ptr<Impl> make_impl();
};

}  // namespace tarnvik::log
