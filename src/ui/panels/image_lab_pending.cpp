// Stand-in arms of the image lab, until the image lab's own arms replace this file: the
// inputs and switches are kept, and every download or job reports that it is not available
// yet in the lab's notice line.
#include <algorithm>
#include <utility>

#include "log/log.hpp"
#include "ui/panels/arms.hpp"
#include "ui/state/messages/language.hpp"

namespace tarnvik::ui::panels::arms {
namespace pm = state::panels_msg;
namespace {

// Answers the image lab's messages by changing PanelsState on the spot; the arms here all return
// PanelsTask::none(), so none of them starts background work. Requests that need an engine or a
// download go through not_available, which overwrites image_notice, and the notice stays until a
// successful ImageGenerated clears it or another text replaces it. Completion messages for add-ons
// share finish_download, which writes the outcome into the locked download registry. The mask arms
// form a small state machine over mask_cursor, mask_drawing and mask_strokes: a press opens a
// stroke, moves extend it and a release ends it.
PanelsTask not_available(PanelsState& s) {
    s.image_notice =
        std::string(state::tr({"ainda não disponível", "not available yet", "尚不可用"}));
    return PanelsTask::none();
}

// Records a finished add-on download in the registry and logs a failure.
PanelsTask finish_download(PanelsState& s, const std::string& id,
                           const Result<std::string, std::string>& result,
                           std::string_view failure_log) {
    {
        // The lock covers only the registry entry; the block closes before the logging below, so
        // other users of the registry do not wait for it.
        std::lock_guard lock(s.downloads->mutex);
        // Indexing creates the entry when the id is not there yet, so a completion is recorded
        // even without an earlier progress entry.
        auto& e = s.downloads->entries[id];
        // Set for failures as well: finished means the download has ended, and error tells whether
        // it ended badly.
        e.finished = true;
        if (result.has_value()) {
            e.path = result.value();
        } else {
            e.error = result.error();
            e.phase = 4;
        }
    }
    if (!result.has_value()) {
        log::error(kPanelsLogTarget, std::string(failure_log) + id + " falhou: " + result.error(),
                   {log::display("error", result.error())});
    }
    return PanelsTask::none();
}

}  // namespace

PanelsTask arm(PanelsState& s, pm::DownloadImageModel) {
    return not_available(s);
}
PanelsTask arm(PanelsState& s, pm::ImageModelDownloaded m) {
    return finish_download(s, m.id, m.result, "download de imagem ");
}
PanelsTask arm(PanelsState& s, pm::ImagePromptChanged m) {
    s.image_prompt = std::move(m.text);
    return PanelsTask::none();
}
PanelsTask arm(PanelsState& s, pm::UpscaleImage) {
    return not_available(s);
}
PanelsTask arm(PanelsState& s, pm::RefineImage) {
    return not_available(s);
}
PanelsTask arm(PanelsState& s, pm::DownloadUpscaler) {
    return not_available(s);
}
PanelsTask arm(PanelsState& s, pm::UpscalerDownloaded m) {
    return finish_download(s, m.id, m.result, "download do ampliador ");
}
PanelsTask arm(PanelsState& s, pm::DownloadControlNet) {
    return not_available(s);
}
PanelsTask arm(PanelsState& s, pm::ControlNetDownloaded m) {
    return finish_download(s, m.id, m.result, "download do guia ");
}
PanelsTask arm(PanelsState& s, pm::UseAsGuide) {
    if (!s.current_image) return not_available(s);
    // The guide keeps this image when a later ImageGenerated replaces current_image; only
    // UseAsGuide and ClearGuide change it here.
    s.guide_image = s.current_image;
    return PanelsTask::none();
}
PanelsTask arm(PanelsState& s, pm::ClearGuide) {
    s.guide_image.reset();
    return PanelsTask::none();
}
PanelsTask arm(PanelsState& s, pm::OpenMaskEditor) {
    return not_available(s);
}
PanelsTask arm(PanelsState& s, pm::CloseMaskEditor) {
    s.mask_image.reset();
    // Strokes belong to the image being closed, so they go with it. The brush size and the cursor
    // are kept.
    s.mask_strokes.clear();
    s.mask_drawing = false;
    return PanelsTask::none();
}
PanelsTask arm(PanelsState& s, pm::MaskPressed) {
    if (!s.mask_image) return PanelsTask::none();
    s.mask_drawing = true;
    // The press carries no position, so the stroke starts at the cursor left by the last
    // MaskMoved. A press without movement leaves a stroke of one point.
    s.mask_strokes.push_back({s.mask_cursor});
    return PanelsTask::none();
}
PanelsTask arm(PanelsState& s, pm::MaskMoved m) {
    // Points are fractions of the image, held to 0..1: (1.2, -0.1) becomes (1, 0). The cursor is
    // followed even when no stroke is open, since the next press needs it.
    s.mask_cursor = {std::clamp(m.point.x, 0.0f, 1.0f), std::clamp(m.point.y, 0.0f, 1.0f)};
    // MaskUndo and MaskClear can empty the list while the button is still down, and back() on an
    // empty vector is undefined.
    if (s.mask_drawing && !s.mask_strokes.empty()) s.mask_strokes.back().push_back(s.mask_cursor);
    return PanelsTask::none();
}
PanelsTask arm(PanelsState& s, pm::MaskReleased) {
    s.mask_drawing = false;
    return PanelsTask::none();
}
PanelsTask arm(PanelsState& s, pm::MaskUndo) {
    if (!s.mask_strokes.empty()) s.mask_strokes.pop_back();
    return PanelsTask::none();
}
PanelsTask arm(PanelsState& s, pm::MaskClear) {
    s.mask_strokes.clear();
    return PanelsTask::none();
}
PanelsTask arm(PanelsState& s, pm::MaskBrushChanged m) {
    // A size of 0.5 is stored as 0.2 and a size of 0 as 0.02, so the brush never vanishes.
    s.mask_brush = std::clamp(m.size, 0.02f, 0.2f);
    return PanelsTask::none();
}
PanelsTask arm(PanelsState& s, pm::InpaintImage) {
    return not_available(s);
}
PanelsTask arm(PanelsState& s, pm::RunPipelinePreset) {
    return not_available(s);
}
PanelsTask arm(PanelsState& s, pm::DownloadStyleRef) {
    return not_available(s);
}
PanelsTask arm(PanelsState& s, pm::StyleRefDownloaded m) {
    return finish_download(s, m.id, m.result, "download da referência ");
}
PanelsTask arm(PanelsState& s, pm::UseAsStyleRef) {
    if (!s.current_image) return not_available(s);
    s.style_ref_image = s.current_image;
    return PanelsTask::none();
}
PanelsTask arm(PanelsState& s, pm::ClearStyleRef) {
    s.style_ref_image.reset();
    return PanelsTask::none();
}
PanelsTask arm(PanelsState& s, pm::StyleRefStrengthChanged m) {
    s.style_ref_strength = std::clamp(m.strength, 0.0f, 1.0f);
    return PanelsTask::none();
}
PanelsTask arm(PanelsState& s, pm::DownloadLora) {
    return not_available(s);
}
PanelsTask arm(PanelsState& s, pm::LoraDownloaded m) {
    return finish_download(s, m.id, m.result, "download do LoRA ");
}
PanelsTask arm(PanelsState& s, pm::ToggleLora m) {
    auto it = s.lora_selection.find(m.lora_id);
    if (it != s.lora_selection.end()) {
        // Erasing drops the weight too: a LoRA set to 1.6, switched off and on again, comes back
        // at 1.0.
        s.lora_selection.erase(it);
    } else {
        s.lora_selection.emplace(std::string(m.lora_id), 1.0f);
    }
    return PanelsTask::none();
}
PanelsTask arm(PanelsState& s, pm::LoraWeightChanged m) {
    auto it = s.lora_selection.find(m.lora_id);
    // A weight for an id that is not selected is ignored rather than selecting it. Weight 0 keeps
    // the entry, so only ToggleLora removes it.
    if (it != s.lora_selection.end()) it->second = std::clamp(m.weight, 0.0f, 2.0f);
    return PanelsTask::none();
}
PanelsTask arm(PanelsState& s, pm::GenerateImage) {
    return not_available(s);
}
PanelsTask arm(PanelsState& s, pm::GenerateVideo) {
    return not_available(s);
}
PanelsTask arm(PanelsState& s, pm::ImageGenerated m) {
    // Cleared before the result is examined, so a failed job also ends the running state.
    s.image_job_running = false;
    if (m.result.has_value()) {
        s.current_image = m.result.value().path;
        s.last_run_seconds = m.result.value().seconds;
        s.image_notice.reset();
    } else {
        // On failure current_image and last_run_seconds keep the values of the last successful
        // run.
        s.image_notice = m.result.error();
    }
    return PanelsTask::none();
}

}  // namespace tarnvik::ui::panels::arms
