/*
 * Carries out the support report's export, from the suggested file name to the text shown at the
 * end. The task fixes one name from the current UTC time, waits for the chooser's answer and hands
 * both to finish_export. That function turns a cancel or a missing dialog into its message without
 * building the report; for a picked path it builds the report, writes it and names the saved file.
 */
#include "ui/diagnostics/report_export.hpp"

#include <ctime>

#include "base/fs.hpp"
#include "base/text/text.hpp"
#include "ui/common/language.hpp"

namespace tarnvik::ui::diagnostics {
namespace {

std::string failure_prefix() {
    return std::string(
        common::tr({"Falha ao salvar relatório:", "Failed to save report:", "保存报告失败："}));
}

// The system's description at the end of a write error ("Permission denied (os error 13)"),
// without the path in front of it.
std::string os_description(const std::string& error) {
    // Cuts after the last ": ", so a path that contains the same separator is removed too:
    // "/tmp/a: b.txt: Permission denied (os error 13)" becomes "Permission denied (os error 13)".
    // A text without the separator is returned whole.
    const auto cut = error.rfind(": ");
    return cut == std::string::npos ? error : error.substr(cut + 2);
}

}  // namespace

std::string suggested_report_name(std::chrono::system_clock::time_point utc) {
    const std::time_t t = std::chrono::system_clock::to_time_t(utc);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    char buf[32];
    // The pattern gives 15 characters, as in 20260501-102030, well within the buffer. Its finest
    // unit is the second, so two exports within one second suggest the same name.
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return "tarnvik-support-" + std::string(buf) + ".txt";
}

common::TextResult<std::string> finish_export(const SaveChoice& choice,
                                              std::string_view suggested_name,
                                              const std::function<std::string()>& report) {
    switch (choice.kind) {
        case SaveChoice::Kind::Cancelled:
            return std::string(
                common::tr({"Exportação cancelada", "Export cancelled", "导出已取消"}));
        case SaveChoice::Kind::CouldNotShow:
            return Err(failure_prefix() + " " +
                       std::string(common::tr({"não foi possível abrir o diálogo",
                                               "could not open the dialog", "无法打开对话框"})));
        case SaveChoice::Kind::Picked:
            break;
    }
    // The report is built only here, after the switch has returned for the other answers.
    if (auto written = fs::write_file_atomic(choice.path, report()); !written) {
        return Err(failure_prefix() + " " + os_description(written.error().text()));
    }
    const auto name = choice.path.filename().string();
    // Shows the file name without its folder, made valid UTF-8 because a name on disk may hold
    // other bytes. The suggested name stands in when the path has no file part.
    return "Relatório salvo: " +
           (name.empty() ? std::string(suggested_name) : text::lossy_utf8(name));
}

runtime::Task<state::Message> export_support_report_task(ReportSources sources,
                                                         SaveFileChooser chooser) {
    return runtime::Task<state::Message>::perform(
        "diagnostics.export", runtime::PoolKind::Blocking,
        [sources = std::move(sources), chooser = std::move(chooser)]() -> state::Message {
            const std::string suggested = suggested_report_name(std::chrono::system_clock::now());
            // Calling an empty std::function would throw, so a missing chooser is treated as a
            // dialog that could not be shown.
            const SaveChoice choice = chooser ? chooser(kExportDialogTitle, suggested)
                                              : SaveChoice{SaveChoice::Kind::CouldNotShow, {}};
            return state::msg::DiagnosticsExported{finish_export(
                choice, suggested, [&sources] { return build_support_report(sources); })};
        });
}

}  // namespace tarnvik::ui::diagnostics
