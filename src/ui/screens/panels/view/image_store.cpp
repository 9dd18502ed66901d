// The image generation sections at the end of the model store: what each item is, whether it
// runs here (image models), its size and a download button that follows the registry, and
// the error of a failed download. The download state comes from the registry alone, never
// from the files on disk.
#include "ui/screens/panels/view/image_store.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "ai/local_catalog/image_catalog.hpp"
#include "ui/common/language.hpp"
#include "ui/fonts/fonts.hpp"

namespace tarnvik::ui::panels::view {
namespace {

using common::tr;
namespace cat = ai::local_catalog;
namespace pm = panels::panels_msg;

// These sections keep the Latin faces in every language; the fonts fall back to the CJK
// face for Chinese glyphs.
kit::Font latin_mono(kit::FontWeight w = kit::FontWeight::Regular) {
    return fonts::font(fonts::EmbeddedFont::JetBrainsMono, w);
}
kit::Font latin_heading() {
    return fonts::font(fonts::EmbeddedFont::HankenGrotesk);
}

std::string text_of(const common::Tr& t) {
    return std::string(tr(t));
}

// Sizes stay in single precision through sums and divisions; they are widened only here, when
// handed to the formatter.
double d(float v) {
    return static_cast<double>(v);
}

// ---- download state ----

enum class Held { Ready, Downloaded, Downloading };

// A failed download counts as not there, so it can be tried again.
Held held(const ai::download::ProgressMap& downloads, std::string_view id) {
    auto it = downloads.find(id);
    // The error is tested before the finished flag, so an entry that has both is Ready. An id the
    // registry has never seen is Ready as well.
    if (it == downloads.end() || it->second.error_text) return Held::Ready;
    return it->second.finished ? Held::Downloaded : Held::Downloading;
}

// Stricter than being in the registry: a running or failed download is not complete.
bool complete(const ai::download::ProgressMap& downloads, std::string_view id) {
    return held(downloads, id) == Held::Downloaded;
}

common::Tr button_text(Held h) {
    switch (h) {
        // The remaining state, Ready, takes the default branch, which also gives the function a
        // return on each path.
        case Held::Downloaded:
            return {"BAIXADO", "DOWNLOADED", "已下载"};
        case Held::Downloading:
            return {"BAIXANDO…", "DOWNLOADING…", "下载中…"};
        default:
            return {"BAIXAR", "GET", "获取"};
    }
}

inline constexpr kit::Padding kModelButtonPadding{9, 16};
inline constexpr kit::Padding kAddonButtonPadding{8, 14};

// Every card shows the same labels, so the accessible name adds the item's name.
El download_button(Held h, bool allowed, panels::PanelsMessage message, std::string_view item,
                   kit::Padding padding) {
    // The visible label doubles as the start of the accessible name: "BAIXAR" for an item called X
    // becomes "BAIXAR X".
    const std::string text = text_of(button_text(h));
    // Presses count only in the Ready state, so a download that is running or done cannot be
    // started twice from here; a failed one is Ready again. `allowed` adds the caller's own
    // condition, which only the image models use.
    return kit::button(kit::text(text)
                           .size(11)
                           .font(latin_mono(kit::FontWeight::Medium))
                           .line_height(1.3f)
                           .wrap(false))
        .padding(padding)
        .style(look::info_outline_button)
        .on_press_if(h == Held::Ready && allowed, std::move(message))
        .name(text + " " + std::string(item));
}

// ---- verdict of an image model on this machine ----

struct Verdict {
    common::Tr text;
    kit::Color ink;
    // True by default, so a verdict closes the download only when it says so. The last return of
    // verdict() is the one that does.
    bool fits = true;
};

// Single precision throughout, as the catalog's figures are. Only GPUs with a GGUF backend
// count; without one the model runs on the CPU, judged by RAM.
Verdict verdict(const ThemePalette& p, const std::optional<ai::vram::HardwareProfile>& hw,
                float need) {
    // Unknown hardware is no reason to refuse: the badge says so and the download stays open.
    if (!hw) return {{"HARDWARE?", "HARDWARE?", "硬件?"}, p.text_soft};
    // Takes the largest single card, not the sum: GPUs of 8 and 12 GB count as 12. With no GPU
    // that qualifies it stays 0 and the RAM test decides.
    uint64_t largest = 0;
    for (const auto& gpu : hw->gpus)
        if (gpu.gguf_backend) largest = std::max(largest, gpu.vram_mb);
    // Memory is reported in MB while the catalog's need is in GB, hence the division: 12288 MB is
    // 12 GB.
    const float vram = static_cast<float>(largest) / 1024.0f;
    // The tests run from best to worst and the first that holds wins. For a need of 8 GB: from 8
    // GB of VRAM it runs well, from 4.4 it is tight, below that 12 GB of RAM make it very slow,
    // and with less it does not fit. The need must be above zero, or a machine without a GPU would
    // pass this first test.
    if (vram >= need) return {{"RODA BEM", "RUNS WELL", "运行良好"}, p.accent};
    if (vram >= 0.55f * need) return {{"APERTADO", "TIGHT", "紧张"}, p.info};
    // Also reached by a GPU that is too small, not only by a machine without one. The 4 GB come on
    // top of the model's need, and the figure is the total RAM, not what is free now.
    if (static_cast<float>(hw->ram_total_mb) / 1024.0f >= need + 4.0f)
        return {{"MUITO LENTO", "VERY SLOW", "非常慢"}, p.warning};
    // The one verdict with fits false: image_model_card passes it on and the download button is
    // disabled.
    return {{"NÃO CABE", "WON'T FIT", "无法容纳"}, p.danger, false};
}

// ---- cards ----

kit::Widget name_line(const ThemePalette& p, std::string_view name) {
    return label(std::string(name), 13, latin_heading(), p.text);
}
kit::Widget pitch_line(const ThemePalette& p, std::string_view pitch) {
    return label(std::string(pitch), 12, prose(), p.text_muted);
}
kit::Widget size_line(const ThemePalette& p, std::string text) {
    return label(std::move(text), 10, latin_mono(), p.text_soft);
}

// The card's last line says why the last download failed, so a retry is not blind. It sits
// in the information column, which wraps a long error, rather than beside the button.
El card(const ThemePalette& p, const ai::download::ProgressMap& downloads, std::string_view id,
        std::vector<El> info, El button) {
    // Uses the same error test as held(), so a card that shows this line also offers the download
    // again.
    if (auto it = downloads.find(id); it != downloads.end() && it->second.error_text)
        info.push_back(label(*it->second.error_text, 10, latin_mono(), p.danger));
    // The information column fills the row, which keeps the button at the right edge and lets long
    // texts wrap instead of pushing it out.
    return kit::container(
               kit::row(kit::column(std::move(info)).spacing(3).width(kit::Fill), std::move(button))
                   .spacing(14)
                   .align_items(kit::Align::Center))
        .padding({12, 16})
        .width(kit::Fill)
        .style(look::model_card);
}

std::string base_model_names(std::span<const std::string_view> ids) {
    // The name lookup takes strings while the catalog row holds views, so the ids are copied
    // first.
    const std::vector<std::string> owned(ids.begin(), ids.end());
    // Several base models become one text, as in "A, B"; with no names it is empty.
    return fmt::format("{}", fmt::join(cat::image_model_names(owned), ", "));
}

El image_model_card(const ThemePalette& p, const cat::ImageModelEntry& m,
                    const std::optional<ai::vram::HardwareProfile>& hw,
                    const ai::download::ProgressMap& downloads) {
    // The same figure gives the verdict and the peak printed below. The verdict uses it unrounded:
    // a need of 11.6 GB prints as "~12 GB" but is judged as 11.6.
    const Verdict v = verdict(p, hw, m.vram_gb);
    std::vector<El> info;
    info.push_back(
        kit::row(name_line(p, m.name),
                 label(text_of(v.text), 10, latin_mono(kit::FontWeight::Medium), v.ink).wrap(false))
            .spacing(8)
            .align_items(kit::Align::Center));
    info.push_back(pitch_line(p, m.pitch));
    info.push_back(size_line(p, fmt::format("{:.1f} GB · pico ~{:.0f} GB VRAM · {}", d(m.size_gb),
                                            d(m.vram_gb), m.licence)));
    // The warning line appears only for models whose catalog row has a note, so the others get no
    // empty line.
    if (!m.note.empty())
        info.push_back(label(fmt::format("⚠ {}", m.note), 10, latin_mono(), p.warning));
    // The id in the message is also the one held() looks up, so the button follows the download it
    // started.
    return card(p, downloads, m.id, std::move(info),
                download_button(held(downloads, m.id), v.fits,
                                panels::PanelsMessage{pm::DownloadImageModel{m.id}}, m.name,
                                kModelButtonPadding));
}

// Upscalers have no hardware verdict, so their download is open on every machine; the guide,
// reference and LoRA cards below do the same.
El upscaler_card(const ThemePalette& p, const cat::UpscalerEntry& u,
                 const ai::download::ProgressMap& downloads) {
    std::vector<El> info;
    info.push_back(name_line(p, u.name));
    info.push_back(pitch_line(p, u.pitch));
    info.push_back(size_line(p, fmt::format("{:.0f} MB", d(u.size_mb))));
    return card(p, downloads, u.id, std::move(info),
                download_button(held(downloads, u.id), true,
                                panels::PanelsMessage{pm::DownloadUpscaler{u.id}}, u.name,
                                kAddonButtonPadding));
}

// The guide's texts are Portuguese in every language, as the catalog row holds them.
El guide_card(const ThemePalette& p, const cat::ControlNetEntry& g,
              const ai::download::ProgressMap& downloads) {
    std::vector<El> info;
    info.push_back(name_line(p, g.name));
    info.push_back(pitch_line(p, g.pitch));
    // The size line also names the base models the guide needs, since its own download does not
    // include them.
    info.push_back(size_line(
        p, fmt::format("{:.0f} MB · requer {}", d(g.size_mb), base_model_names(g.base_models))));
    return card(p, downloads, g.id, std::move(info),
                download_button(held(downloads, g.id), true,
                                panels::PanelsMessage{pm::DownloadControlNet{g.id}}, g.name,
                                kAddonButtonPadding));
}

// Both references share one vision encoder, so either finished download brought it, even
// when the other one has since failed or is running again.
bool vision_encoder_present(const ai::download::ProgressMap& downloads) {
    // The ids are written out here, so they must stay equal to those in the catalog's style
    // references. A new reference that uses the same encoder has to be added too, or its finished
    // download would not shorten the size shown for the others.
    return complete(downloads, "ipa-sd15") || complete(downloads, "ipa-face-sd15");
}

El style_ref_card(const ThemePalette& p, const cat::StyleRefEntry& r,
                  const ai::download::ProgressMap& downloads) {
    // Read once, so the size text and the button describe the same state.
    const Held h = held(downloads, r.id);
    std::string size;
    // The reference's own state is tested too, so a finished one not named in
    // vision_encoder_present() also shows just its model size.
    if (h == Held::Downloaded || vision_encoder_present(downloads)) {
        size = fmt::format("{:.0f} MB ({})", d(r.size_mb),
                           tr({"o encoder de visão já está baixado",
                               "the vision encoder is already downloaded", "视觉编码器已下载"}));
    } else {
        // The first download brings the encoder too, so the total comes first and then its parts.
        // For a model of 100 MB and an encoder of 2460 MB: 2560 / 1024 gives "2.5 GB", followed by
        // "100 MB" and "2.4 GB". Total and parts are rounded separately, so they may differ by a
        // tenth.
        size = fmt::format(
            "{:.1f} GB {} — {:.0f} MB {} + {:.1f} GB {}",
            d((r.size_mb + r.encoder_size_mb) / 1024.0f),
            tr({"na primeira vez", "the first time", "首次"}), d(r.size_mb),
            tr({"do modelo", "for the model", "为模型"}), d(r.encoder_size_mb / 1024.0f),
            tr({"do encoder, que os outros reusam", "for the encoder, which the others reuse",
                "为编码器，其他模型可复用"}));
    }
    std::vector<El> info;
    info.push_back(name_line(p, r.name));
    info.push_back(pitch_line(p, r.pitch));
    info.push_back(size_line(p, std::move(size)));
    return card(p, downloads, r.id, std::move(info),
                download_button(h, true, panels::PanelsMessage{pm::DownloadStyleRef{r.id}}, r.name,
                                kAddonButtonPadding));
}

El lora_card(const ThemePalette& p, const cat::LoraEntry& l,
             const ai::download::ProgressMap& downloads) {
    const std::string names = base_model_names(l.base_models);
    std::vector<El> info;
    info.push_back(name_line(p, l.name));
    info.push_back(pitch_line(p, l.pitch));
    // The step count is printed only when the LoRA's preset sets one; the value is read in that
    // branch alone, so an unset one is never dereferenced.
    info.push_back(size_line(p, l.preset.steps
                                    ? fmt::format("{:.0f} MB · requer {} · {} passos", d(l.size_mb),
                                                  names, *l.preset.steps)
                                    : fmt::format("{:.0f} MB · requer {}", d(l.size_mb), names)));
    return card(
        p, downloads, l.id, std::move(info),
        download_button(held(downloads, l.id), true, panels::PanelsMessage{pm::DownloadLora{l.id}},
                        l.name, kAddonButtonPadding));
}

El gap(float px) {
    return kit::space().height(kit::Fixed(px));
}

// Appends two elements, the space and the title, which is why it writes into the list instead of
// returning one.
void section_heading(std::vector<El>& out, const ThemePalette& p, const common::Tr& text) {
    out.push_back(gap(14));
    out.push_back(label(text_of(text), 11, latin_mono(kit::FontWeight::Medium), p.accent));
}

}  // namespace

// Returns a flat list for the caller to append to its own column. The hardware reaches only the
// image models; the other sections depend on the download registry alone. Cards keep the catalog's
// order.
std::vector<El> image_store_sections(const ThemePalette& p,
                                     const std::optional<ai::vram::HardwareProfile>& hw,
                                     const ai::download::ProgressMap& downloads) {
    std::vector<El> out;
    // A wider gap than between the sections below sets the image part off from what stands above
    // it in the store.
    out.push_back(gap(24));
    // This heading does not use section_heading() because it is larger and has a line of
    // explanation under the title.
    out.push_back(
        kit::column(label(text_of({"GERAÇÃO DE IMAGEM", "IMAGE GENERATION", "图像生成"}), 12,
                          latin_mono(kit::FontWeight::Medium), p.accent),
                    label(text_of({"Difusores locais para a lane canvas do Quorvandi — do leve ao "
                                   "topo de linha.",
                                   "Local diffusers for Quorvandi' canvas lane — from light to "
                                   "flagship.",
                                   "Quorvandi 画布通道的本地扩散模型 — 从轻量到旗舰。"}),
                          12, prose(), p.text_muted))
            .spacing(3));
    out.push_back(gap(10));
    for (const auto& m : cat::image_models()) out.push_back(image_model_card(p, m, hw, downloads));

    section_heading(out, p, {"AMPLIAR IMAGENS (4x)", "UPSCALE IMAGES (4x)", "图像放大 (4x)"});
    for (const auto& u : cat::upscalers()) out.push_back(upscaler_card(p, u, downloads));

    section_heading(out, p, {"GUIAR A COMPOSIÇÃO", "GUIDE THE COMPOSITION", "构图引导"});
    for (const auto& g : cat::controlnets()) out.push_back(guide_card(p, g, downloads));

    section_heading(out, p, {"REFERÊNCIA DE ESTILO", "STYLE REFERENCE", "风格参考"});
    for (const auto& r : cat::style_refs()) out.push_back(style_ref_card(p, r, downloads));

    section_heading(out, p, {"AJUSTES (LoRA)", "ADJUSTMENTS (LoRA)", "微调 (LoRA)"});
    for (const auto& l : cat::loras()) out.push_back(lora_card(p, l, downloads));
    return out;
}

}  // namespace tarnvik::ui::panels::view
