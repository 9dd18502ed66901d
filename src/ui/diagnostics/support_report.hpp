#pragma once
// The support report: a short plain text that states what the installation consists of and
// whether its parts work (database counts, which providers are configured, the local
// runtime, a recorded crash, the hardware) and carries nothing private: no key, URL, path,
// prompt or memory. Names that come from the runtime or the hardware probe are masked for
// secret-looking words, stripped of control characters and cut to 160 characters.
//
// The export builds it off the GUI thread from `ReportSources`, copied on the GUI thread:
// the pool handle, the hardware profile and the providers' presence flags (no key leaves
// the state).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ai/gguf/status.hpp"
#include "db/pool.hpp"
#include "ui/common/brains.hpp"
#include "ui/common/vram_records.hpp"
#include "ui/state/messages/message.hpp"

namespace tarnvik::ui::diagnostics {

struct ProviderFlags {
    bool openai = false;
    bool moonshot = false;
    bool zai = false;
    bool opencode = false;
    bool anthropic = false;
    bool gemini = false;
    size_t custom_brains = 0;
    bool hosted = false;    // both the hosted service's URL and its token
    bool artifact = false;  // the compact student's folder
};

ProviderFlags provider_flags(const common::ProviderCredentials& c);

struct ReportSources {
    std::optional<db::DbPool> pool;
    std::optional<common::HardwareProfile> hardware;
    ProviderFlags providers;
};

ReportSources report_sources(const std::optional<db::DbPool>& pool,
                             const std::optional<common::HardwareProfile>& hardware,
                             const common::ProviderCredentials& credentials);

// What the report reads besides its sources; `build_support_report` takes the live ones.
struct ReportEnvironment {
    ai::gguf::GgufRuntimeStatus runtime;
    bool model_configured = false;
    std::optional<std::filesystem::path> logs_dir;
    std::chrono::system_clock::time_point now;
};

std::string build_support_report(const ReportSources& sources, const ReportEnvironment& env);
std::string build_support_report(const ReportSources& sources);

// A name as the report writes it: secret-looking words masked, control characters removed,
// at most 160 code points.
std::string report_safe_value(std::string_view value);

}  // namespace tarnvik::ui::diagnostics
