// Stand-in for the support report and its export (see support_report.hpp).
#include "ui/diagnostics/support_report.hpp"

namespace tarnvik::ui::diagnostics {

// Reads only `has_value()` from the credentials, so no key text enters the result. The database
// line reflects whether a pool was passed; no query is run. Without a hardware profile the CPU
// line is left out altogether.
std::string build_support_report(const std::optional<db::DbPool>& pool,
                                 const std::optional<state::HardwareProfile>& hardware,
                                 const state::ProviderCredentials& c) {
    auto yes_no = [](bool b) { return b ? "configured" : "missing"; };
    std::string out = "Tarnvik support report\nversion: 1.0.8\n";
    // The label is wrapped in `std::string` because a literal cannot be added to the character
    // pointer that the conditional or `yes_no` yields.
    out += std::string("database: ") + (pool ? "available" : "unavailable") + "\n";
    out += std::string("openai: ") + yes_no(c.openai_key.has_value()) + "\n";
    out += std::string("moonshot: ") + yes_no(c.moonshot_key.has_value()) + "\n";
    out += std::string("zai: ") + yes_no(c.zai_key.has_value()) + "\n";
    if (hardware) out += "cpu cores: " + std::to_string(hardware->cpu_cores) + "\n";
    return out;
}

// Takes the report by value and moves it into the closure, so the task does not depend on the
// caller's string.
runtime::Task<state::Message> export_support_report_task(std::string report) {
    return runtime::Task<state::Message>::perform(
        "diagnostics.export", runtime::PoolKind::Blocking,
        [report = std::move(report)]() -> state::Message {
            return state::msg::DiagnosticsExported{
                Err(std::string("exportação do relatório ainda não disponível"))};
        });
}

}  // namespace tarnvik::ui::diagnostics
