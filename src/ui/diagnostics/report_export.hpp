#pragma once
// The support report's export: one task that asks where to save (the dialog itself opens on
// the GUI thread, the task waits for it), builds the report from the copied sources and
// writes it through a private temporary file in the chosen folder (mode 0600, synced, then
// renamed over the target), ending in DiagnosticsExported.
//
// A cancel is a success ("Exportação cancelada"); a dialog that could not be shown is a
// failure ("Falha ao salvar relatório: não foi possível abrir o diálogo"), so the operator
// never takes a missing dialog for a cancel of their own.
#include <chrono>
#include <filesystem>
#include <string>

#include "runtime/task.hpp"
#include "ui/diagnostics/save_choice.hpp"
#include "ui/diagnostics/support_report.hpp"

namespace tarnvik::ui::diagnostics {

inline constexpr std::string_view kExportDialogTitle = "Exportar relatório seguro do Tarnvik";

// "tarnvik-support-20260501-102030.txt" for that UTC time.
std::string suggested_report_name(std::chrono::system_clock::time_point utc);

// The export's outcome for one answer of the dialog, with `report` built only when a path
// was picked.
common::TextResult<std::string> finish_export(const SaveChoice& choice,
                                              std::string_view suggested_name,
                                              const std::function<std::string()>& report);

runtime::Task<state::Message> export_support_report_task(ReportSources sources,
                                                         SaveFileChooser chooser);

}  // namespace tarnvik::ui::diagnostics
