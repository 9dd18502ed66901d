// The image lab screen and its mask editor.
#include "ui/screens/panels/view/image_lab_view.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "ai/local_catalog/image_catalog.hpp"
#include "ui/kit/canvas.hpp"
#include "ui/screens/panels/image_lab.hpp"
#include "ui/screens/panels/view/parts.hpp"

namespace tarnvik::ui::panels::view {
namespace {

using common::tr;
namespace pm = panels::panels_msg;
namespace cat = ai::local_catalog;

// Side of the mask's drawing area, and the unit of the positions MaskMoved carries. The layout and
// the pointer scaling both read it, so they must keep sharing this one constant.
constexpr float kMaskArea = 512.0f;
// The bytes of the work on screen, as the lab's job read them (none until it did).
std::shared_ptr<const kit::ImageData> work_bytes(const PanelsState& s, const std::string& path) {
    // The bytes count only for the path they were read from. While a new work's bytes are pending,
    // this returns null and the previous picture never appears under the new name.
    if (s.current_image_data_path != path) return nullptr;
    // The state holds the bytes without their type and this cast checks nothing at run time, so
    // whoever fills current_image_data must store a kit::ImageData there. The result shares
    // ownership with the state, and is null if the field is.
    return std::static_pointer_cast<const kit::ImageData>(s.current_image_data);
}

// Shows the last part of the path only, "/models/x4.bin" as "x4.bin", and a dash when there is no
// path.
std::string file_name_of(const std::optional<std::string>& path) {
    if (!path) return "—";
    return std::filesystem::path(*path).filename().string();
}

// A button named by its label in the interface language. Its id keeps its place across the
// notices above it, and one that a press or a running job disables hands the focus to the
// prompt, never to another action.
El run_button(const ThemePalette& p, const common::Tr& text, std::string_view id, bool enabled,
              panels::PanelsMessage message, bool filled = false) {
    const kit::ButtonStyle style = filled ? look::accent_button : look::info_outline_button;
    // Disabled is tested first, so a filled button that cannot be pressed also takes the soft ink
    // and not the on-accent one.
    const kit::Color ink = !enabled ? p.text_soft : filled ? p.on_accent : p.text;
    return kit::button(
               label(std::string(tr(text)), 11, mono(kit::FontWeight::Medium), ink).wrap(false))
        .on_press_if(enabled, std::move(message))
        .padding({9, 14})
        .style(style)
        .name(std::string(tr(text)))
        .id(std::string(id))
        .pass_focus_to(std::string(kImageLabPromptId));
}

// The strokes over the work in the 512 × 512 drawing area, and the pointer as mask messages.
class MaskProgram final : public kit::CanvasProgram<panels::PanelsMessage> {
  public:
    // Takes its own copy of the strokes, so drawing does not depend on the panels state staying
    // unchanged. The brush is a fraction of the area's side, not a pixel size.
    MaskProgram(std::vector<std::vector<panels::Point>> strokes, float brush, kit::Color ink)
        : strokes_(std::move(strokes)), brush_(brush), ink_(ink) {}
    // Stroke points are fractions of the area, so they scale with whatever bounds the canvas gets:
    // (0.5, 0.25) lands on (256, 128) in a 512 × 512 area.
    std::vector<kit::GeometryRef> draw(std::any&, const kit::Theme&, kit::Rect bounds,
                                       std::optional<kit::Point>) const override {
        kit::Frame f({bounds.width, bounds.height});
        // Half the brush's width in pixels: a brush of 0.05 on a 512 side gives a radius of 25.6.
        // One brush value serves all strokes, so moving the slider also resizes those already
        // painted.
        const float radius = brush_ * std::min(bounds.width, bounds.height);
        for (const auto& stroke : strokes_) {
            std::vector<kit::Point> pts;
            for (const auto& pt : stroke) {
                pts.push_back({pt.x * bounds.width, pt.y * bounds.height});
                // A disc on each point makes a single click visible, since a line needs two
                // points, and rounds the ends and corners of longer strokes.
                f.fill_circle(pts.back(), radius, ink_);
            }
            // Twice the radius makes the line as wide as the discs, so the two join without steps.
            if (pts.size() > 1) f.stroke_polyline(pts, false, kit::Stroke{ink_, 2 * radius});
        }
        return {std::move(f).into_geometry()};
    }
    // Turns pointer events into mask messages and keeps no state of its own. A press carries no
    // position: where the stroke runs comes from the MaskMoved messages. These go out on each
    // move, whether or not a button is held, so the receiver has to remember the last press and
    // release.
    kit::CanvasStatus<panels::PanelsMessage> update(std::any&, const kit::CanvasEvent& e,
                                                    kit::Rect bounds,
                                                    std::optional<kit::Point>) const override {
        // Scales canvas pixels to the 512-unit area: with bounds 256 wide, sx is 2 and x = 100 is
        // sent as 200. An empty bound falls back to 1 to avoid dividing by zero. The messages use
        // these units while draw() reads fractions from 0 to 1, so the two must not be mixed.
        const float sx = bounds.width > 0 ? kMaskArea / bounds.width : 1.0f;
        const float sy = bounds.height > 0 ? kMaskArea / bounds.height : 1.0f;
        switch (e.type) {
            case kit::CanvasEvent::Type::Pressed:
                // Only the left button starts a stroke; a press of another button returns the
                // empty status and sends nothing.
                if (e.button != kit::MouseButton::Left) return {};
                return {true, panels::PanelsMessage{pm::MaskPressed{}}};
            case kit::CanvasEvent::Type::Released:
                return {true, panels::PanelsMessage{pm::MaskReleased{}}};
            case kit::CanvasEvent::Type::Moved:
                return {false, panels::PanelsMessage{
                                   pm::MaskMoved{{e.position.x * sx, e.position.y * sy}}}};
            // The wheel has no meaning for the mask, so it leaves the switch for the empty status
            // below.
            case kit::CanvasEvent::Type::Wheel:
                break;
        }
        return {};
    }

  private:
    std::vector<std::vector<panels::Point>> strokes_;
    float brush_;
    kit::Color ink_;
};

// Shows the work as a square of the given side, named by its file. The mask editor asks for the
// full drawing area, the main screen for a smaller picture.
El work_picture(const PanelsState& s, const std::string& path, float side) {
    auto data = work_bytes(s, path);
    // Until the bytes are there, an empty space of the same size holds the place, so the controls
    // below do not jump when the picture appears.
    if (!data) return kit::space().width(kit::Fixed(side)).height(kit::Fixed(side));
    return kit::image(std::move(data))
        .width(kit::Fixed(side))
        .height(kit::Fixed(side))
        .name(std::filesystem::path(path).filename().string());
}

El mask_editor(const ThemePalette& p, const PanelsState& s) {
    // Undo, clear and repaint all need at least one stroke, so this one flag enables them
    // together.
    const bool strokes = !s.mask_strokes.empty();
    std::vector<El> layers;
    // The first layer lies at the bottom, so the picture has to be pushed before the canvas. Both
    // are kMaskArea wide and high, which keeps a stroke over the part of the picture it was
    // painted on.
    if (s.current_image) layers.push_back(work_picture(s, *s.current_image, kMaskArea));
    // A new program is built with each view from the strokes and brush in the state; a change
    // shows once the state has it. The ink is partly transparent so that the picture stays visible
    // under the mask.
    layers.push_back(
        kit::canvas(std::shared_ptr<const kit::CanvasProgram<panels::PanelsMessage>>(
                        std::make_shared<MaskProgram>(s.mask_strokes, s.mask_brush,
                                                      kit::Color::rgb8(255, 64, 96, 0.55f))))
            .width(kit::Fixed(kMaskArea))
            .height(kit::Fixed(kMaskArea))
            .name(std::string(tr({"Área da máscara", "Mask area", "蒙版区域"}))));
    // The slider's 0.02 to 0.2 are fractions of the side, a radius of about 10 to 102 pixels here.
    // A running job blocks only the repaint button: undo and clear depend on the strokes alone,
    // and close always works, so the editor can be left while a job runs.
    return kit::container(
               kit::column(
                   label(std::string(tr({"EDITOR DE MÁSCARA", "MASK EDITOR", "蒙版编辑器"})), 11,
                         mono(kit::FontWeight::Medium), p.text_soft),
                   label(std::string(
                             tr({"Pinte a região que deve mudar.",
                                 "Paint the region that should change.", "涂抹需要改变的区域。"})),
                         12, prose(), p.text_muted),
                   kit::stack(std::move(layers)),
                   kit::row(label(std::string(tr({"PINCEL", "BRUSH", "画笔"})), 11, mono(),
                                  p.text_muted),
                            kit::slider(0.02f, 0.2f, s.mask_brush,
                                        [](float v) -> panels::PanelsMessage {
                                            return pm::MaskBrushChanged{v};
                                        })
                                .step(0.01f)
                                .width(kit::Fixed(220))
                                .name(std::string(tr({"Pincel", "Brush", "画笔"}))))
                       .spacing(10)
                       .align_items(kit::Align::Center),
                   kit::row(run_button(p, {"DESFAZER", "UNDO", "撤销"}, "image-lab-mask-undo",
                                       strokes, pm::MaskUndo{}),
                            run_button(p, {"LIMPAR", "CLEAR", "清除"}, "image-lab-mask-clear",
                                       strokes, pm::MaskClear{}),
                            run_button(p, {"FECHAR", "CLOSE", "关闭"}, "image-lab-mask-close", true,
                                       pm::CloseMaskEditor{}),
                            run_button(p, {"REPINTAR REGIÃO", "REPAINT REGION", "重绘区域"},
                                       "image-lab-inpaint", strokes && !s.image_job_running,
                                       pm::InpaintImage{}, true))
                       .spacing(8))
                   .spacing(10))
        .padding({16, 18})
        .width(kit::Fill)
        .style(look::card);
}

// One catalog LoRA with its switch, install state and weight. lora_files decides whether it reads
// as installed and lora_selection whether it is on; both are looked up by the catalog id.
El lora_row(const ThemePalette& p, const PanelsState& s, const cat::LoraEntry& row) {
    const std::string id(row.id);
    const bool installed = s.lora_files.count(id) > 0;
    auto selected = s.lora_selection.find(id);
    const bool on = selected != s.lora_selection.end();
    // The selection map stores the weight, so an entry that is off has none and shows the
    // catalog's default.
    const float weight = on ? selected->second : row.default_weight;
    char weight_text[16];
    // Slider values reach 2.00 at most, which fits the buffer with room to spare; snprintf would
    // cut a longer text rather than write past the end.
    std::snprintf(weight_text, sizeof weight_text, "%.2f", static_cast<double>(weight));
    const std::string name(row.name);
    std::vector<El> parts;
    // The switch's new value is ignored: the message names the LoRA only, and its handler decides
    // from the selection what the press does. The callback runs after this function has returned,
    // so it captures the id and not the row.
    parts.push_back(kit::toggler(on)
                        .on_toggle([lora = row.id](bool) -> panels::PanelsMessage {
                            return pm::ToggleLora{lora};
                        })
                        .name("LoRA " + name));
    parts.push_back(
        kit::column(label(name, 13, heading(), p.text),
                    label(installed ? std::string(tr({"INSTALADO", "INSTALLED", "已安装"}))
                                    : std::string(tr({"NÃO INSTALADO — baixe em IAs & Chaves",
                                                      "NOT INSTALLED — get it in AIs & Keys",
                                                      "未安装 — 请在「AI 与密钥」中下载"})),
                          10, mono(), installed ? p.accent : p.text_soft))
            .spacing(2)
            .width(kit::Fill));
    parts.push_back(label(weight_text, 11, mono(), p.text_muted));
    // The weight travels with the id, so the handler needs no other lookup to know which LoRA
    // moved. The range runs from no effect at 0 to twice the nominal weight at 2, in steps of
    // 0.05.
    parts.push_back(kit::slider(0.0f, 2.0f, weight,
                                [lora = row.id](float v) -> panels::PanelsMessage {
                                    return pm::LoraWeightChanged{lora, v};
                                })
                        .step(0.05f)
                        .width(kit::Fixed(160))
                        .name(std::string(tr({"Peso", "Weight", "权重"})) + " " + name));
    return kit::row(std::move(parts)).spacing(12).align_items(kit::Align::Center).width(kit::Fill);
}

El add_ons(const ThemePalette& p, const PanelsState& s) {
    // Both "use as" buttons take the work on screen, so without one they are disabled.
    const bool image = s.current_image.has_value();
    std::vector<El> rows;
    rows.push_back(
        label(std::string(tr({"GUIA E REFERÊNCIA", "GUIDE AND REFERENCE", "引导与参考"})), 11,
              mono(kit::FontWeight::Medium), p.text_soft));
    // Each slot shows one button at a time: clear when something is set, otherwise use. Clearing
    // does not look at the current work, so a guide or reference can be dropped even when no work
    // is shown.
    rows.push_back(
        kit::row(s.guide_image ? run_button(p, {"LIMPAR GUIA", "CLEAR GUIDE", "清除引导"},
                                            "image-lab-clear-guide", true, pm::ClearGuide{})
                               : run_button(p, {"USAR COMO GUIA", "USE AS GUIDE", "用作引导"},
                                            "image-lab-use-guide", image, pm::UseAsGuide{}),
                 s.style_ref_image
                     ? run_button(p, {"LIMPAR REFERÊNCIA", "CLEAR REFERENCE", "清除参考"},
                                  "image-lab-clear-reference", true, pm::ClearStyleRef{})
                     : run_button(p, {"USAR COMO REFERÊNCIA", "USE AS REFERENCE", "用作参考"},
                                  "image-lab-use-reference", image, pm::UseAsStyleRef{}))
            .spacing(8));
    // Formatted here because the slider shows no figure itself; the label at the end of its row
    // prints the value with two decimals.
    char strength[16];
    std::snprintf(strength, sizeof strength, "%.2f", static_cast<double>(s.style_ref_strength));
    rows.push_back(
        kit::row(
            label(std::string(tr({"FORÇA DA REFERÊNCIA", "REFERENCE STRENGTH", "参考强度"})), 11,
                  mono(), p.text_muted),
            kit::slider(
                0.0f, 1.0f, s.style_ref_strength,
                [](float v) -> panels::PanelsMessage { return pm::StyleRefStrengthChanged{v}; })
                .step(0.05f)
                .width(kit::Fixed(220))
                .name(std::string(tr({"Força da referência", "Reference strength", "参考强度"}))),
            label(strength, 11, mono(), p.text_muted))
            .spacing(10)
            .align_items(kit::Align::Center));
    rows.push_back(label("LoRA", 11, mono(kit::FontWeight::Medium), p.text_soft));
    // The whole catalog is listed, installed or not, so that the row can say where to get a
    // missing one.
    for (const auto& row : cat::loras()) rows.push_back(lora_row(p, s, row));
    return kit::container(kit::column(std::move(rows)).spacing(10).width(kit::Fill))
        .padding({16, 18})
        .width(kit::Fill)
        .style(look::card);
}

}  // namespace

// Builds the screen from the state alone and changes nothing: each control only returns a message,
// and the next build shows what became of it.
El image_lab_view(const ThemePalette& p, const PanelsState& s) {
    // The six runs below are all enabled by this one flag, so none can be started while another
    // job is running. An empty prompt or a missing engine does not disable them here.
    const bool idle = !s.image_job_running;
    std::vector<El> parts;
    parts.push_back(section_card(
        p, std::string(tr({"Laboratório de imagem", "Image lab", "图像实验室"})),
        std::string(tr({"Gere, refine, amplie e repinte imagens com a engine local (sd-cli).",
                        "Generate, refine, upscale and repaint images with the local engine "
                        "(sd-cli).",
                        "使用本地引擎（sd-cli）生成、精修、放大和重绘图像。"})),
        HeaderBadge{s.image_job_running ? std::string(tr({"GERANDO…", "GENERATING…", "生成中…"}))
                                        : std::string("SD-CLI"),
                    s.image_job_running ? look::accent_pill : look::neutral_pill}));
    // A missing engine shows before any press; a run's own notice replaces it.
    std::optional<common::UiText> notice = s.image_notice;
    if (!notice && s.image_engine_found == false) notice = no_engine_text(s.image_engine_place);
    if (notice) {
        parts.push_back(kit::container(label(notice->str(), 12, prose(), p.warning))
                            .padding({8, 12})
                            .width(kit::Fill)
                            .style(look::tooltip_box));
    }
    // Shows the model by its id and the upscaler by its file name without the folder; each is a
    // dash while unset.
    parts.push_back(kit::row(label(std::string(tr({"MODELO ATIVO", "ACTIVE MODEL", "当前模型"})) +
                                       ": " + s.active_image_model_id.value_or("—"),
                                   11, mono(), p.text_muted),
                             label(std::string(tr({"AMPLIADOR", "UPSCALER", "放大器"})) + ": " +
                                       file_name_of(s.upscaler_path),
                                   11, mono(), p.text_muted))
                        .spacing(24));
    // The field has no label of its own, so the placeholder also serves as its accessible name, in
    // the interface language.
    const std::string placeholder(tr({"Descreva a imagem…", "Describe the image…", "描述图像…"}));
    // The text shown is the state's, so typing is visible only once ImagePromptChanged has been
    // applied. A running job does not disable the field, which is why the run buttons can hand it
    // their focus.
    parts.push_back(kit::text_input(placeholder, s.image_prompt)
                        .on_input([](std::string t) -> panels::PanelsMessage {
                            return pm::ImagePromptChanged{std::move(t)};
                        })
                        .font(mono())
                        .size(13)
                        .padding({10, 14})
                        .style(theme::text_field)
                        .width(kit::Fill)
                        .name(placeholder)
                        .id(std::string(kImageLabPromptId)));
    // Generate is the one filled button, as the main action. Repaint starts no run: it opens the
    // mask editor, whose own button sends the job once strokes are there.
    parts.push_back(kit::row(run_button(p, {"GERAR IMAGEM", "GENERATE IMAGE", "生成图像"},
                                        "image-lab-generate", idle, pm::GenerateImage{}, true),
                             run_button(p, {"GERAR VÍDEO", "GENERATE VIDEO", "生成视频"},
                                        "image-lab-video", idle, pm::GenerateVideo{}),
                             run_button(p, {"REFINAR", "REFINE", "精修"}, "image-lab-refine", idle,
                                        pm::RefineImage{}),
                             run_button(p, {"AMPLIAR 4x", "UPSCALE 4x", "放大 4x"},
                                        "image-lab-upscale", idle, pm::UpscaleImage{}),
                             run_button(p, {"REPINTAR…", "REPAINT…", "重绘…"}, "image-lab-repaint",
                                        idle, pm::OpenMaskEditor{}),
                             run_button(p, {"ESTEIRA COMPLETA", "FULL PIPELINE", "完整流水线"},
                                        "image-lab-pipeline", idle, pm::RunPipelinePreset{}))
                        .spacing(8));
    // The mask editor replaces the picture card instead of joining it, since it draws the current
    // work itself. It is tested first because a current work can be set at the same time and would
    // otherwise hide it.
    if (s.mask_image) {
        parts.push_back(mask_editor(p, s));
    } else if (s.current_image) {
        // One decimal is enough here: 12.34 seconds prints as "12.3 s".
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f s", static_cast<double>(s.last_run_seconds));
        parts.push_back(
            kit::container(kit::column(work_picture(s, *s.current_image, 384),
                                       label(file_name_of(s.current_image) + " · " + seconds, 11,
                                             mono(), p.text_muted))
                               .spacing(8))
                .padding({16, 18})
                .width(kit::Fill)
                .style(look::card));
    } else {
        // With neither a mask nor a work, this card tells which button makes the first image.
        parts.push_back(
            label_card(p, std::string(tr({"NENHUMA OBRA AINDA", "NO WORK YET", "尚无作品"})),
                       std::string(tr({"Descreva a imagem e toque em GERAR IMAGEM.",
                                       "Describe the image and press GENERATE IMAGE.",
                                       "描述图像并点击「生成图像」。"}))));
    }
    // Guide, reference and LoRA controls follow in all three cases, so they can also be set before
    // the first image exists.
    parts.push_back(add_ons(p, s));
    return kit::column(std::move(parts)).spacing(14).width(kit::Fill);
}

}  // namespace tarnvik::ui::panels::view
