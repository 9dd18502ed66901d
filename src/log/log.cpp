/*
 * Filters log events and hands those that pass to the installed sinks. An event fetches the
 * current pipeline, stops if the filter refuses its level and target, and otherwise is stamped
 * with the time and written to the sinks in turn on the caller's thread. Installing or removing a
 * pipeline swaps it as a whole, so an event already under way finishes with the one it fetched.
 * Turning a record into a line is left to the sink.
 */
#include "log/log.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>

#include <fmt/format.h>

#include "base/time.hpp"

namespace tarnvik::log {

Field text(std::string_view name, std::string_view value) {
    return Field{std::string(name), FieldKind::Text, std::string(value)};
}
Field display(std::string_view name, std::string_view value) {
    return Field{std::string(name), FieldKind::Display, std::string(value)};
}
// Numbers are stored as Display and so print without quotes: num("n", 5) gives n=5, while
// text("n", "5") gives n="5".
Field num(std::string_view name, int64_t value) {
    return display(name, fmt::format("{}", value));
}
Field unum(std::string_view name, uint64_t value) {
    return display(name, fmt::format("{}", value));
}
Field fnum(std::string_view name, double value) {
    return display(name, fmt::format("{}", value));
}
Field flag(std::string_view name, bool value) {
    return display(name, value ? "true" : "false");
}

std::string_view level_text(Level l) {
    switch (l) {
        case Level::Trace:
            return "TRACE";
        case Level::Debug:
            return "DEBUG";
        case Level::Info:
            return " INFO";
        case Level::Warn:
            return " WARN";
        case Level::Error:
            return "ERROR";
    }
    return " INFO";
}

std::string quote_text(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    // Unsigned, so that UTF-8 bytes from 0x80 up do not compare as negative and land in the
    // control range; they pass through unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    out.push_back(static_cast<char>(c));
                }
        }
    }
    out.push_back('"');
    return out;
}

std::string format_line(const Record& r) {
    std::string out;
    out.reserve(96 + r.message.size());
    out += format_utc_micros(r.time);
    out.push_back(' ');
    out += level_text(r.level);
    out.push_back(' ');
    out += r.target;
    out += ": ";
    out += r.message;
    if (r.fields) {
        for (const auto& f : *r.fields) {
            out.push_back(' ');
            // A field named "message" prints its value alone, without a name or '='.
            if (f.name != "message") {
                out += f.name;
                out.push_back('=');
            }
            out += f.kind == FieldKind::Text ? quote_text(f.value) : f.value;
        }
    }
    return out;
}

namespace {
// The numbers equal the Level values so that allows can compare them directly; "off" is 5, above
// Error's 4, so no level reaches it.
std::optional<int> parse_level(std::string_view s) {
    std::string l(s);
    std::transform(l.begin(), l.end(), l.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (l == "trace") return 0;
    if (l == "debug") return 1;
    if (l == "info") return 2;
    if (l == "warn" || l == "warning") return 3;
    if (l == "error") return 4;
    if (l == "off") return 5;
    return std::nullopt;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}
}  // namespace

std::optional<Filter> Filter::parse(std::string_view spec) {
    Filter f;
    bool any = false;
    size_t start = 0;
    // The bound includes the end, so a trailing comma yields one last empty part, which is skipped
    // like other empty parts.
    while (start <= spec.size()) {
        size_t comma = spec.find(',', start);
        std::string_view part = trim(spec.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!part.empty()) {
            auto eq = part.find('=');
            if (eq == std::string_view::npos) {
                auto lv = parse_level(part);
                // With several bare levels the last one wins. A word that is no level becomes a
                // target at 0, so "warn,db" sets the default to 3 and lets everything of "db"
                // through.
                if (lv) {
                    f.default_level_ = *lv;
                } else {
                    // A bare target means "everything of that target".
                    if (part.find_first_of(" \t") != std::string_view::npos) return std::nullopt;
                    f.directives_.push_back({std::string(part), 0});
                }
            } else {
                std::string_view target = trim(part.substr(0, eq));
                auto lv = parse_level(trim(part.substr(eq + 1)));
                // One bad directive rejects the whole spec, for example "=debug" or "db=loud".
                if (!lv || target.empty()) return std::nullopt;
                f.directives_.push_back({std::string(target), *lv});
            }
            any = true;
        }
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // A spec of only blanks and commas gives none, not a filter with defaults.
    if (!any) return std::nullopt;
    // allows stops at the first match, so longer prefixes must come first:
    // "app=warn,app::db=debug" puts "app::db" ahead of "app". The stable sort keeps the written
    // order among equal lengths, so of two directives for the same prefix the first wins.
    std::stable_sort(
        f.directives_.begin(), f.directives_.end(),
        [](const Directive& a, const Directive& b) { return a.prefix.size() > b.prefix.size(); });
    return f;
}

Filter Filter::default_filter() {
    Filter f;
    f.default_level_ = static_cast<int>(Level::Info);
    f.directives_ = {{"tarnvik_ruvuze", static_cast<int>(Level::Debug)},
                     {"gpu", static_cast<int>(Level::Warn)},
                     {"qt", static_cast<int>(Level::Warn)}};
    std::stable_sort(
        f.directives_.begin(), f.directives_.end(),
        [](const Directive& a, const Directive& b) { return a.prefix.size() > b.prefix.size(); });
    return f;
}

bool Filter::allows(Level level, std::string_view target) const {
    int lv = static_cast<int>(level);
    for (const auto& d : directives_) {
        // A plain text prefix, not a module boundary: "gpu" also matches "gpu_x". substr clamps at
        // the end, so a target shorter than the prefix simply does not match.
        if (target.substr(0, d.prefix.size()) == d.prefix) return lv >= d.level;
    }
    return lv >= default_level_;
}

namespace {
// Held as const once installed, so threads read it without a lock after fetching the pointer.
struct Pipeline {
    Filter filter;
    std::vector<std::shared_ptr<Sink>> sinks;
};

std::shared_mutex g_mu;
std::shared_ptr<const Pipeline> g_pipeline;
std::atomic<bool> g_installed{false};

std::shared_ptr<const Pipeline> current() {
    // Lets events return without touching the lock while nothing is installed. The pointer can
    // still be null below if uninstall runs in between, so callers test the result.
    if (!g_installed.load(std::memory_order_acquire)) return nullptr;
    std::shared_lock lock(g_mu);
    return g_pipeline;
}
}  // namespace

void install(Filter filter, std::vector<std::shared_ptr<Sink>> sinks) {
    auto p = std::make_shared<const Pipeline>(Pipeline{std::move(filter), std::move(sinks)});
    std::unique_lock lock(g_mu);
    // The old pipeline may be destroyed here with the lock held, so a sink's destructor must not
    // log.
    g_pipeline = std::move(p);
    g_installed.store(true, std::memory_order_release);
}

void uninstall() {
    std::unique_lock lock(g_mu);
    g_pipeline.reset();
    g_installed.store(false, std::memory_order_release);
}

bool enabled(Level level, std::string_view target) {
    auto p = current();
    return p && p->filter.allows(level, target);
}

// Runs without the pipeline lock, so threads can be inside the same sink at once and each sink
// must guard its own state. The record only refers to the caller's texts and fields; a sink that
// keeps them past write must copy them.
static void dispatch(const Pipeline& p, Level level, std::string_view target,
                     std::string_view message, const std::vector<Field>& fields) {
    Record r{std::chrono::system_clock::now(), level, target, message, &fields};
    for (const auto& s : p.sinks) s->write(r);
}

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
    auto p = current();
    if (!p || !p->filter.allows(level, target)) return;
    // Copied only after the filter has passed the event, because Record points to a vector.
    std::vector<Field> fs(fields);
    dispatch(*p, level, target, message, fs);
}

void event(Level level, std::string_view target, std::string_view message,
           std::vector<Field> fields) {
    auto p = current();
    if (!p || !p->filter.allows(level, target)) return;
    dispatch(*p, level, target, message, fields);
}

// Held through a shared_ptr, so copies of a CaptureSink collect into the same lines.
struct CaptureSink::Impl {
    std::mutex mu;
    std::vector<std::string> lines;
};

std::shared_ptr<CaptureSink::Impl> CaptureSink::make_impl() {
    return std::make_shared<Impl>();
}

void CaptureSink::write(const Record& r) {
    // Formatted before locking, to keep the time under the mutex short.
    std::string line = format_line(r);
    std::lock_guard lock(impl_->mu);
    impl_->lines.push_back(std::move(line));
}

std::vector<std::string> CaptureSink::lines() const {
    std::lock_guard lock(impl_->mu);
    return impl_->lines;
}

bool CaptureSink::contains(std::string_view needle) const {
    std::lock_guard lock(impl_->mu);
    for (const auto& l : impl_->lines) {
        // The needle must lie within a single line; an empty one matches as soon as a line has
        // been collected.
        if (l.find(needle) != std::string::npos) return true;
    }
    return false;
}

}  // namespace tarnvik::log
