#pragma once
// The support report, as the shell calls it. A stand-in until the home issue builds the
// report and its export: the report holds the version and which providers are configured
// (never a key), and the export says that saving is not available yet.
#include <optional>
#include <string>

#include "db/pool.hpp"
#include "runtime/task.hpp"
#include "ui/state/messages/message.hpp"
#include "ui/state/neighbours/brains.hpp"

namespace tarnvik::ui::diagnostics {

std::string build_support_report(const std::optional<db::DbPool>& pool,
                                 const std::optional<state::HardwareProfile>& hardware,
                                 const state::ProviderCredentials& credentials);

// Asks where to save the report, writes it and completes with DiagnosticsExported.
runtime::Task<state::Message> export_support_report_task(std::string report);

}  // namespace tarnvik::ui::diagnostics
