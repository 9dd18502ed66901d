/*
 * Assembles a plain-text report of `key: value` lines grouped under bracketed headings.
 * `report_sources` first reduces the credentials to presence flags and a count, so the later steps
 * work without the keys. `build_support_report` then combines those sources with a
 * `ReportEnvironment`, and the section helpers append to one shared string, so call order is
 * output order. The overload without an environment collects the live one and delegates to the
 * other. Text values from the hardware profile and the runtime status pass through
 * `report_safe_value` before they are appended.
 */
#include "ui/diagnostics/support_report.hpp"

#include <sys/stat.h>

#include <array>

#include "ai/gguf/settings.hpp"
#include "base/text/text.hpp"
#include "base/time.hpp"
#include "base/version.hpp"
#include "db/sessions.hpp"
#include "db/zuvezas/store.hpp"
#include "process_security/redact/redact.hpp"
#include "telemetry/logging.hpp"

namespace tarnvik::ui::diagnostics {
namespace {

// The report's database counts: sessions, messages, live memories.
using CountQuery = db::DbResult<int64_t> (*)(db::DbConn&);
// The order is tied to `database_section`, which prints results 0, 1 and 2 as sessions, messages
// and active memories. Reordering this list alone would put numbers under the wrong labels.
constexpr std::array<CountQuery, 3> kCounts = {
    db::count_all_sessions,
    db::count_all_messages,
    db::zuvezas::count_live_memory_rows,
};

std::string flag(bool b) {
    return b ? "true" : "false";
}

// Reports all three counts or none. If sessions were counted but the message query fails, `ok`
// turns false, the loop ends before the third query, and the section holds only the unavailable
// status. A missing pool or a failed checkout ends the same way, since `ok` starts out false.
void database_section(std::string& out, const std::optional<db::DbPool>& pool) {
    out += "[database]\n";
    std::array<int64_t, 3> counts{};
    bool ok = false;
    if (pool) {
        if (auto conn = db::pool_checkout(*pool)) {
            ok = true;
            for (size_t i = 0; ok && i < kCounts.size(); ++i) {
                auto n = kCounts[i](*conn);
                ok = n.has_value();
                if (n) counts[i] = *n;
            }
        }
    }
    if (!ok) {
        out += "status: unavailable\n";
        return;
    }
    out += "status: available\n";
    out += "sessions: " + std::to_string(counts[0]) + "\n";
    out += "messages: " + std::to_string(counts[1]) + "\n";
    out += "active_memories: " + std::to_string(counts[2]) + "\n";
}

// Gives only the age of the crash file, taken from its modification time; its content and path
// stay out of the report. Without a logs folder, or when `stat` fails for whatever reason, the
// result is `recorded: false`.
void crash_section(std::string& out, const ReportEnvironment& env) {
    out += "[crash]\n";
    if (env.logs_dir) {
        struct stat st {};
        const auto file = *env.logs_dir / "ultimo-crash.txt";
        if (::stat(file.c_str(), &st) == 0) {
            // Seconds plus nanoseconds give a nanosecond duration, which is cast to the clock's
            // own tick so that a time point can be built from it.
            const auto mtime = std::chrono::system_clock::time_point(
                std::chrono::duration_cast<std::chrono::system_clock::duration>(
                    std::chrono::seconds(st.st_mtim.tv_sec) +
                    std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
            // A file stamped later than `env.now` would give a negative age, so it falls through
            // to `recorded: false`. Otherwise the age is cut to whole seconds: 2.7 seconds is
            // written as 2.
            if (mtime <= env.now) {
                const auto age =
                    std::chrono::duration_cast<std::chrono::seconds>(env.now - mtime).count();
                out += "recorded: true\nage_seconds: " + std::to_string(age) + "\n";
                return;
            }
        }
    }
    out += "recorded: false\n";
}

// An empty profile means that no probe result was handed over, and the section then ends after its
// status line.
void hardware_section(std::string& out, const std::optional<common::HardwareProfile>& hw) {
    out += "[hardware]\n";
    if (!hw) {
        out += "status: probe_pending\n";
        return;
    }
    out += "ram_total_mb: " + std::to_string(hw->ram_total_mb) + "\n";
    out += "ram_available_mb: " + std::to_string(hw->ram_available_mb) + "\n";
    out += "cpu_cores: " + std::to_string(hw->cpu_cores) + "\n";
    out += "cpu: " + report_safe_value(hw->cpu_brand) + "\n";
    out += "gpu_count: " + std::to_string(hw->gpus.size()) + "\n";
    // The index becomes part of the key, counting from 0, so two cards yield `gpu_0_name` and
    // `gpu_1_name` and keys stay distinct even for identical models.
    for (size_t i = 0; i < hw->gpus.size(); ++i) {
        const auto& g = hw->gpus[i];
        const std::string n = "gpu_" + std::to_string(i);
        out += n + "_name: " + report_safe_value(g.name) + "\n";
        out += n + "_vram_mb: " + std::to_string(g.vram_mb) + "\n";
        out += n + "_backend: " +
               (g.gguf_backend ? report_safe_value(*g.gguf_backend) : std::string("unavailable")) +
               "\n";
    }
}

}  // namespace

// Masking runs on the whole text before the cut, because a secret split at the limit might no
// longer be recognised. The input is converted to valid UTF-8 first, so the loop below can walk it
// by code points.
std::string report_safe_value(std::string_view value) {
    const std::string masked = process_security::mask_secrets_in_text(text::lossy_utf8(value));
    std::string out;
    size_t kept = 0;
    // `next_scalar` moves `i` forward, which is why the loop header has no increment. The limit
    // counts kept code points, not bytes, so a multi-byte character is not cut in half.
    for (size_t i = 0; i < masked.size() && kept < 160;) {
        const int32_t c = text::next_scalar(masked, i);
        // Drops both control ranges, line feed included, so a name with a line break stays on its
        // own report line: "A", line feed, "B" becomes "AB". Dropped characters do not count
        // towards the 160.
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
        text::append_scalar(out, c);
        ++kept;
    }
    return out;
}

// Tests presence only: a key that is set to an unusable value still counts as configured.
ProviderFlags provider_flags(const common::ProviderCredentials& c) {
    ProviderFlags f;
    f.openai = c.openai_key.has_value();
    f.moonshot = c.moonshot_key.has_value();
    f.zai = c.zai_key.has_value();
    f.opencode = c.opencode_key.has_value();
    f.anthropic = c.anthropic_key.has_value();
    f.gemini = c.gemini_key.has_value();
    f.custom_brains = c.custom_brains.size();
    f.hosted = c.hosted_url.has_value() && c.hosted_token.has_value();
    f.artifact = c.student_artifact_dir.has_value();
    return f;
}

// The returned struct owns its optionals, and the credentials are read only during this call.
ReportSources report_sources(const std::optional<db::DbPool>& pool,
                             const std::optional<common::HardwareProfile>& hardware,
                             const common::ProviderCredentials& credentials) {
    return ReportSources{pool, hardware, provider_flags(credentials)};
}

// Reads the clock through `env.now` alone, so the generation time and the crash age refer to the
// same instant, and a caller can fix the time by passing its own environment.
std::string build_support_report(const ReportSources& src, const ReportEnvironment& env) {
    std::string out;
    out += "TARNVIK SUPPORT REPORT\n";
    out += "schema: tarnvik-support-v1\n";
    out += "generated_utc: " + format_rfc3339_utc(env.now) + "\n";
    out += "app_version: " + std::string(kAppVersion) + "\n";
    out += "platform: linux-x86_64\n";
    out += "privacy: this report holds no secrets, URLs, paths, prompts or memory content\n";
    out += "\n";
    database_section(out, src.pool);
    out += "\n[providers]\n";
    const auto& p = src.providers;
    out += "openai_configured: " + flag(p.openai) + "\n";
    out += "moonshot_configured: " + flag(p.moonshot) + "\n";
    out += "zai_configured: " + flag(p.zai) + "\n";
    out += "opencode_configured: " + flag(p.opencode) + "\n";
    out += "anthropic_configured: " + flag(p.anthropic) + "\n";
    out += "gemini_configured: " + flag(p.gemini) + "\n";
    out += "custom_provider_count: " + std::to_string(p.custom_brains) + "\n";
    out += "nimbrel_hosted_configured: " + flag(p.hosted) + "\n";
    out += "nimbrel_artifact_configured: " + flag(p.artifact) + "\n";
    out += "\n[gguf]\n";
    const auto& r = env.runtime;
    out += "compiled: " + flag(r.compiled) + "\n";
    out += "build_backends: " + report_safe_value(r.build_backends) + "\n";
    out += "model_configured: " + flag(env.model_configured) + "\n";
    // Only whether a value exists is written, not the value itself, unlike the build and active
    // backends below and above, which are printed as text.
    out += "model_loaded: " + flag(r.model_loaded.has_value()) + "\n";
    out += "verified: " + flag(r.verified) + "\n";
    out += "active_backend: " +
           (r.active_backend ? report_safe_value(*r.active_backend) : std::string("none")) + "\n";
    // An absent value prints `none`, which keeps it apart from a real 0.
    out += "gpu_layers: " + (r.gpu_layers ? std::to_string(*r.gpu_layers) : std::string("none")) +
           "\n";
    out += "context_size: " +
           (r.context_size ? std::to_string(*r.context_size) : std::string("none")) + "\n";
    out += "\n";
    crash_section(out, env);
    out += "\n";
    hardware_section(out, src.hardware);
    out += "\n";
    return out;
}

std::string build_support_report(const ReportSources& sources) {
    ReportEnvironment env;
    env.runtime = ai::gguf::gguf_runtime_status();
    // The path is discarded at once; just the fact that one was found reaches the report.
    env.model_configured = ai::gguf::gguf_model_path_from_env().has_value();
    env.logs_dir = telemetry::logs_dir();
    env.now = std::chrono::system_clock::now();
    return build_support_report(sources, env);
}

}  // namespace tarnvik::ui::diagnostics
