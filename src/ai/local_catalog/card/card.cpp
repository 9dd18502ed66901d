/*
 * Turns one catalog entry, its variants and a snapshot of the machine's state into the texts,
 * colours and button state of a model card. model_card_texts drives the rest: it rates the entry
 * when a hardware profile exists, builds a chip for each variant, then the recommendation and disk
 * lines, and last the action. That order matters, because the action depends on the presence check
 * and on the space verdict reached while writing the disk line. No state is kept here between
 * calls, so a changed download or probe shows once the card is built again.
 */
#include "ai/local_catalog/card/card.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>

#include <fmt/format.h>

#include "ai/gguf/companion.hpp"

namespace tarnvik::ai::local_catalog::card {
namespace {

// Portuguese sits after the switch, so it also serves a Lang value outside the enum.
std::string tr(Lang lang, const char* pt, const char* en, const char* zh) {
    switch (lang) {
        case Lang::En:
            return en;
        case Lang::Zh:
            return zh;
        case Lang::Pt:
            break;
    }
    return pt;
}

// Whole trailing components of `path` equal `tail`.
bool path_ends_with(const std::filesystem::path& path, const std::filesystem::path& tail) {
    std::vector<std::filesystem::path> a(path.begin(), path.end());
    std::vector<std::filesystem::path> b(tail.begin(), tail.end());
    // Components are compared from the end: "a/b/m.gguf" ends with "b/m.gguf" but not with
    // "xb/m.gguf". The length test must come first, because std::equal reads as many components of
    // the path as the tail has. An empty tail matches nothing.
    if (b.empty() || b.size() > a.size()) return false;
    return std::equal(b.rbegin(), b.rend(), a.rbegin());
}

// Sizes count in decimal gigabytes, rounded up to a whole byte, and a reserve of 536870912 bytes
// goes on top: 5.0 GB asks for 5,536,870,912 bytes.
uint64_t disk_need_bytes(float size_gb) {
    double bytes = std::ceil(static_cast<double>(size_gb) * 1e9);
    uint64_t need = 0;
    // As a double this literal rounds to 2^64, so the cast below is reached only with values that
    // fit; converting a larger one would be undefined. Zero, negative and NaN sizes fail both
    // tests and leave need at 0.
    if (bytes >= 18446744073709551615.0)
        need = std::numeric_limits<uint64_t>::max();
    else if (bytes > 0)
        need = static_cast<uint64_t>(bytes);
    return download::sat_add(need, 536870912);
}

// Points into the caller's map instead of copying, so the result must not outlive that entry. Null
// covers both a missing map and an id the map doesn't hold.
const download::DownloadProgress* registry_entry(const CardInputs& in, std::string_view id) {
    if (!in.downloads) return nullptr;
    auto it = in.downloads->find(id);
    return it == in.downloads->end() ? nullptr : &it->second;
}

}  // namespace

std::string fit_label(ModelFit fit, Lang lang) {
    switch (fit) {
        case ModelFit::Fits:
            return tr(lang, "CABE", "FITS", "适配");
        case ModelFit::FitsWithOffload:
            return tr(lang, "CABE COM OFFLOAD", "FITS WITH OFFLOAD", "带卸载适配");
        case ModelFit::CruelSpeed:
            return tr(lang, "SÓ EM VELOCIDADE CRUEL", "ONLY AT CRUEL SPEED", "仅限极速");
        case ModelFit::WontFit:
            break;
    }
    return tr(lang, "NÃO CABE", "WON'T FIT", "不适配");
}

// Splits the cases as fit_label does, so the badge's words and colour agree. A new ModelFit value
// needs a case in both, or it shows as not fitting, in the danger colour.
int fit_colour(ModelFit fit) {
    switch (fit) {
        case ModelFit::Fits:
            return kAccent;
        case ModelFit::FitsWithOffload:
            return kInfo;
        case ModelFit::CruelSpeed:
            return kWarning;
        case ModelFit::WontFit:
            break;
    }
    return kDanger;
}

// MXFP4 is served by the final return, so a new QuantKind without its own case would be described
// as a native 4-bit format.
std::string quant_description(QuantKind kind, Lang lang) {
    switch (kind) {
        case QuantKind::Q4_K_M:
            return tr(lang, "melhor equilíbrio entre qualidade e velocidade",
                      "best balance of quality and speed", "质量与速度的最佳平衡");
        case QuantKind::Q5_K_M:
            return tr(lang, "mais qualidade, usa mais memória", "higher quality, uses more memory",
                      "质量更高，占用更多内存");
        case QuantKind::IQ2:
            return tr(lang, "bem mais leve, perde qualidade", "much lighter, lower quality",
                      "轻得多，但质量较低");
        case QuantKind::IQ1:
            return tr(lang, "compressão extrema, qualidade experimental",
                      "extreme compression, experimental quality", "极限压缩，实验性质量");
        case QuantKind::Ternary:
            return tr(lang, "arquitetura ultraleve dedicada", "dedicated ultra-light architecture",
                      "专用超轻架构");
        case QuantKind::MXFP4:
            break;
    }
    return tr(lang, "formato 4-bit nativo deste modelo", "this model's native 4-bit format",
              "此模型的原生 4 位格式");
}

std::optional<size_t> catalog_entry_present(const LocalModelEntry& entry,
                                            std::span<const scan::LocalModel> local_models) {
    const std::filesystem::path file(entry.file);
    for (size_t i = 0; i < local_models.size(); ++i) {
        const auto& m = local_models[i];
        if (m.kind != scan::LocalModelKind::GgufFile) continue;
        const std::filesystem::path path(m.path);
        // The bare file name is enough, so an entry whose file is "q4/m.gguf" is also found at
        // "/models/m.gguf".
        bool matches = path_ends_with(path, file) || path.filename() == file.filename();
        if (!matches) continue;
        // A copy without its projector is passed over rather than ending the search, so a later
        // copy that has one can still match.
        if (repo_needs_projector(entry.hf_repo) && !gguf::find_companion_mmproj(path)) continue;
        // The index is a position in the caller's span and ends up in Action::use_index, so it
        // holds only while that list keeps its order.
        return i;
    }
    return std::nullopt;
}

std::string progress_text(const download::DownloadProgress& p, Lang lang) {
    std::string part =
        p.file_count >= 2 ? fmt::format(" · PARTE {}/{}", p.file_index, p.file_count) : "";
    if (p.phase == download::DownloadPhase::Verifying) {
        return fmt::format("{}{}…",
                           tr(lang, "VERIFICANDO GGUF + SHA-256", "VERIFYING GGUF + SHA-256",
                              "正在验证 GGUF + SHA-256"),
                           part);
    }
    // Indexed by the numeric value of the phase, so the strings must stay in the order of
    // DownloadPhase. Values past the end are clamped to the last label.
    static constexpr const char* kPhases[] = {"PREPARANDO", "BAIXANDO", "VERIFICANDO SHA-256",
                                              "CONCLUÍDO", "FALHOU"};
    const char* label = kPhases[std::min<size_t>(static_cast<size_t>(p.phase), 4)];
    // With a total of 0 there is nothing to divide by, so the text stops at the label and part.
    if (p.total_bytes == 0) return fmt::format("{}{}…", label, part);
    // Capped at 1.0 so that receiving more than the announced total still reads 100%. The
    // percentage is then cut, not rounded: 1.5 of 4.0 GB is 0.375 and shows 37%.
    double ratio =
        std::min(static_cast<double>(p.received_bytes) / static_cast<double>(p.total_bytes), 1.0);
    auto percent = static_cast<unsigned>(ratio * 100.0);
    return fmt::format("{} {}% · {:.1f}/{:.1f} GB{}{}", label, percent,
                       static_cast<double>(p.received_bytes) / 1e9,
                       static_cast<double>(p.total_bytes) / 1e9, part,
                       p.reused_bytes != 0 ? " · RETOMADO" : "");
}

// `shown` and `recommended` are matched against `variants` by address, so they must be the same
// catalog rows and not copies; a copy would leave its chip without the accent or the star.
CardTexts model_card_texts(const LocalModelEntry& shown,
                           std::span<const LocalModelEntry* const> variants,
                           const LocalModelEntry* recommended, const CardInputs& in, Lang lang) {
    CardTexts out;
    const bool hw_known = in.hardware.has_value();
    std::optional<ModelFit> fit;
    if (hw_known) fit = assess_model_fit(*in.hardware, shown);

    out.title = fmt::format("{} · {:.0f}B", shown.family, shown.params_b);
    if (fit) out.fit_badge = Line{fit_label(*fit, lang), fit_colour(*fit)};
    out.quant_heading = tr(lang, "QUANTIZAÇÃO", "QUANTIZATION", "量化");

    for (const LocalModelEntry* v : variants) {
        Chip chip;
        chip.id = std::string(v->id);
        std::string prefix;
        if (v == recommended) prefix += "★";
        // A file on disk takes precedence over the registry, so a chip never carries both the tick
        // and the arrow. The arrow needs an entry that is neither finished nor failed.
        if (catalog_entry_present(*v, in.local_models)) {
            prefix += "✓";
        } else if (const auto* e = registry_entry(in, v->id); e && !e->finished && !e->error_text) {
            prefix += "↓";
        }
        if (!prefix.empty()) prefix += " ";
        chip.label = prefix + std::string(quant_label(v->quant));
        // Tested before the recommendation, so a variant that is both gets the filled style; its
        // star still marks it as recommended.
        if (v == &shown) {
            chip.colour = kOnAccent;
            chip.style = Chip::Style::Accent;
        } else if (v == recommended) {
            chip.colour = kAccent;
            chip.style = Chip::Style::AccentOutline;
        }
        chip.tooltip = fmt::format(
            "{:.1f} GB · {}{}", v->size_gb, quant_description(v->quant, lang),
            hw_known ? " · " + fit_label(assess_model_fit(*in.hardware, *v), lang) : "");
        out.chips.push_back(std::move(chip));
    }

    out.description = std::string(shown.description);
    out.summary = fmt::format("{:.1f} GB · {} · {}", shown.size_gb,
                              quant_description(shown.quant, lang), shown.licence);
    // A null `recommended` means different things here: with a hardware profile it is reported as
    // no quantisation fitting, while without one the card simply has no recommendation line.
    if (hw_known && recommended) {
        out.recommendation =
            Line{fmt::format("★ {} · {} · {}",
                             tr(lang, "AUTOMÁTICA PARA SEU HARDWARE", "AUTOMATIC FOR YOUR HARDWARE",
                                "为您的硬件自动选择"),
                             quant_label(recommended->quant),
                             quant_description(recommended->quant, lang)),
                 kAccent};
    } else if (hw_known) {
        out.recommendation = Line{tr(lang, "NENHUMA QUANTIZAÇÃO DESTE MODELO CABE NESTE HARDWARE",
                                     "NO QUANTIZATION OF THIS MODEL FITS THIS HARDWARE",
                                     "此模型没有适合该硬件的量化版本"),
                                  kDanger};
    } else if (recommended) {
        out.recommendation = Line{
            fmt::format("★ {} · {}",
                        tr(lang, "PADRÃO EQUILIBRADO ENQUANTO ANALISA O HARDWARE",
                           "BALANCED DEFAULT WHILE CHECKING HARDWARE", "分析硬件时使用平衡默认值"),
                        quant_label(recommended->quant)),
            kMuted};
    }
    if (shown.has_note()) out.note = Line{fmt::format("⚠ {}", shown.note), kWarning};

    const auto present = catalog_entry_present(shown, in.local_models);
    // insufficient_space stays false for a present entry and while free space is unknown, so a
    // pending probe doesn't by itself disable the download.
    if (!present) {
        if (!in.disk_probe_started) {
            out.disk =
                Line{tr(lang, "DISCO · espaço será validado antes do download",
                        "DISK · space will be checked before download", "磁盘 · 下载前将验证空间"),
                     kMuted};
        } else if (!in.free_disk_bytes) {
            out.disk = Line{tr(lang, "DISCO · calculando espaço livre…",
                               "DISK · checking free space…", "磁盘 · 正在计算可用空间…"),
                            kMuted};
        } else {
            const uint64_t need = disk_need_bytes(shown.size_gb);
            // Exact bytes are compared while the line shows one decimal: 5,500,000,000 free
            // against 5,536,870,912 needed is refused although both print as 5.5 GB. Free space
            // equal to the need is enough.
            out.insufficient_space = *in.free_disk_bytes < need;
            std::string start = out.insufficient_space ? tr(lang, "ESPAÇO INSUFICIENTE",
                                                            "NOT ENOUGH SPACE", "空间不足")
                                                       : tr(lang, "DISCO", "DISK", "磁盘");
            out.disk = Line{
                fmt::format(
                    "{} · {:.1f} GB {} · {:.1f} GB {}", start,
                    static_cast<double>(*in.free_disk_bytes) / 1e9,
                    tr(lang, "livres", "free", "可用"), static_cast<double>(need) / 1e9,
                    tr(lang, "necessários com reserva", "needed with headroom", "需要（含余量）")),
                out.insufficient_space ? kDanger : kAccent};
        }
    }

    const auto* entry = registry_entry(in, shown.id);
    // An empty `fit` compares unequal to WontFit, so hw_known has to be tested as well to keep the
    // button off until the hardware is known.
    const bool can_download = hw_known && fit != ModelFit::WontFit && !out.insufficient_space;
    Action& a = out.action;
    // Presence wins over whatever the registry says, and an unfinished entry shows progress even
    // if it carries an error text. A finished entry without an error whose file isn't found falls
    // through to a fresh download.
    if (present) {
        a.kind = Action::Kind::Use;
        a.label = tr(lang, "USAR + TESTAR", "USE + TEST", "使用 + 测试");
        a.enabled = true;
        a.use_index = present;
        // The badge needs a registry entry with a digest, so a present file without one is usable
        // but carries no badge.
        if (entry && entry->digest) {
            a.badge =
                entry->verified_by_remote
                    ? tr(lang, "SHA-256 REMOTO OK", "REMOTE SHA-256 OK", "远程 SHA-256 验证通过")
                    : tr(lang, "SHA-256 REGISTRADO", "SHA-256 RECORDED", "SHA-256 已记录");
        }
    } else if (entry && !entry->finished) {
        // `enabled` keeps its default of false, so the progress box emits nothing when pressed.
        a.kind = Action::Kind::Progress;
        a.label = progress_text(*entry, lang);
    } else if (entry && entry->error_text) {
        a.kind = Action::Kind::Retry;
        a.label = tr(lang, "Tentar de novo", "Try again", "重试");
        // A retry is held to the same hardware and disk conditions as a first download.
        a.enabled = can_download;
        // The download's own text: it already says what went wrong and what was kept.
        a.error = *entry->error_text;
    } else {
        a.kind = Action::Kind::Download;
        a.enabled = can_download;
        if (!hw_known) {
            a.label = tr(lang, "ANALISANDO HARDWARE…", "CHECKING HARDWARE…", "正在分析硬件…");
        } else {
            // When the model neither fits the hardware nor the disk, the hardware is the reason
            // given, since freeing space wouldn't help.
            std::string word =
                fit == ModelFit::WontFit ? tr(lang, "NÃO CABE", "WON'T FIT", "不适配")
                : out.insufficient_space ? tr(lang, "SEM ESPAÇO", "NO SPACE", "无空间")
                                         : tr(lang, "BAIXAR", "DOWNLOAD", "下载");
            a.label = fmt::format("{} · {:.1f} GB", word, shown.size_gb);
        }
    }
    return out;
}

}  // namespace tarnvik::ai::local_catalog::card
