// The local models section: what a scan of this computer found, and the scan button.
#include "ui/screens/panels/view/parts.hpp"

namespace tarnvik::ui::panels::view {
namespace {

using common::tr;
namespace pm = panels::panels_msg;

// Builds the section that lists local models: a header with the scan button, then any directory
// error, then either an explanatory card or one row per entry in panels.local_models. Everything
// is rebuilt from PanelsState on each call and nothing is stored here, so state changes go out
// only as messages. result_row picks badge and detail from the variant in the model's kind, and
// its button sends back the row's index, not the model. That index is meaningful only against the
// same list in the same order.
El result_row(const ThemePalette& p, const LocalModel& m, size_t index) {
    std::string badge, detail;
    if (std::holds_alternative<common::local_model_source::NimbrelArtifact>(m.kind.v)) {
        // The size is printed as held, in MB: a path /m/a with size_mb 700 reads "/m/a · 700 MB".
        badge = "NIMBREL · NATIVO";
        detail = m.path + " · " + std::to_string(m.size_mb) + " MB";
    } else if (const auto* served =
                   std::get_if<common::local_model_source::ServedModel>(&m.kind.v)) {
        // A served model is identified by the address that answers for it, so its path and size
        // are left out of the detail.
        badge = "SERVIDOR LOCAL";
        detail = std::string(tr({"já servido em", "already served at", "已在此提供："})) + " " +
                 served->base_url;
    } else {
        // This branch takes every kind the two tests above did not match, so a new alternative
        // added to the variant would be shown as a GGUF until it gets its own branch.
        badge = "GGUF · EMBUTIDO";
        detail =
            m.path + " · " + std::to_string(m.size_mb) + " MB · " +
            std::string(tr({"pronto para llama.cpp", "ready for llama.cpp", "可用于 llama.cpp"}));
    }
    // Every row shows the same button text, so the name set further down adds the model's name to
    // tell the buttons apart.
    const std::string use_text(tr({"USAR + TESTAR", "USE + TEST", "使用 + 测试"}));
    return kit::container(
               kit::row(
                   icon_tile(p, icons::kChip, true),
                   kit::column(
                       kit::row(label(m.name, 13, heading(kit::FontWeight::Bold), p.text),
                                origin_badge(p, true),
                                kit::container(
                                    label(badge, 10, mono(kit::FontWeight::Medium), p.text_muted)
                                        .wrap(false))
                                    .padding({3, 8})
                                    .style(look::fit_badge))
                           .spacing(8)
                           .align_items(kit::Align::Center),
                       label(detail, 11, mono(), p.text_soft))
                       .spacing(2)
                       .width(kit::Fill),
                   text_button(use_text, {6, 12}, look::accent_button, pm::UseLocalModel{index})
                       .name(use_text + " " + m.name))
                   .spacing(12)
                   .align_items(kit::Align::Center)
                   .width(kit::Fill))
        .padding({12, 16})
        .width(kit::Fill)
        .style(look::model_card);
}

}  // namespace

// Assembles the section from top to bottom as optional parts, so whatever is absent takes no space
// in the column. The scan flag changes the caption and hides the explanatory card, while rows
// already found stay visible during a new scan.
El local_models_section(const ThemePalette& p, const PanelsState& panels) {
    const std::string scan_text =
        panels.local_scan_running
            ? std::string("PROCURANDO…")
            : std::string(tr({"PROCURAR NO MEU PC", "SCAN MY COMPUTER", "扫描我的电脑"}));
    std::vector<El> parts;
    parts.push_back(kit::row(label(std::string(tr({"IAs NO SEU COMPUTADOR", "AIS ON YOUR COMPUTER",
                                                   "您计算机上的 AI"})),
                                   11, mono(kit::FontWeight::Medium), p.text_soft),
                             kit::horizontal_space(),
                             text_button(scan_text, {7, 14}, look::accent_outline_button,
                                         pm::ScanLocalModels{}))
                        .align_items(kit::Align::Center)
                        .width(kit::Fill));
    // Shown whether or not the list has entries, since the error is independent of what a scan
    // found.
    if (panels.student_dir_error)
        parts.push_back(label(panels.student_dir_error->str(), 12, mono(), p.danger));
    if (panels.local_models.empty()) {
        // While a scan runs with no results yet, only the header and a possible error remain, so
        // the invitation to scan is not shown beside a scan in progress.
        if (!panels.local_scan_running) {
            parts.push_back(
                kit::container(
                    label(std::string(tr(
                              {"Varre o disco (modelos GGUF, Nimbrel) e servidores locais (Ollama, "
                               "llama.cpp). O que for utilizável entra com a etiqueta LOCAL — e só "
                               "fica verde depois do teste real.",
                               "Scans the disk (GGUF models, Nimbrel) and local servers (Ollama, "
                               "llama.cpp). Whatever is usable gets a LOCAL tag — green only after "
                               "a real test.",
                               "扫描磁盘（GGUF 模型、Nimbrel）和本地服务器（Ollama、llama.cpp）。"
                               "可用的将获得 LOCAL 标签 — 仅在实际测试后变为绿色。"})),
                          12, prose(), p.text_muted))
                    .padding({14, 16})
                    .width(kit::Fill)
                    .style(look::card));
        }
    } else {
        std::vector<El> rows;
        // The index must stay the position in panels.local_models: the third row carries 2.
        // Filtering or sorting here without keeping the original index would make the button pick
        // another model.
        for (size_t i = 0; i < panels.local_models.size(); ++i)
            rows.push_back(result_row(p, panels.local_models[i], i));
        parts.push_back(kit::column(std::move(rows)).spacing(10).width(kit::Fill));
    }
    return kit::column(std::move(parts)).spacing(10).width(kit::Fill);
}

}  // namespace tarnvik::ui::panels::view
