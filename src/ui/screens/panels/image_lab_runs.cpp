// The image lab's runs: generate, video, refine, upscale, inpaint and the three-stage
// pipeline, and the arrival of a finished work. Every run is refused while a job runs, so
// one press never starts two engines.
#include <utility>

#include "ai/imagegen/folders.hpp"
#include "ai/imagegen/mask.hpp"
#include "ai/imagegen/video_assets.hpp"
#include "ai/local_catalog/image_catalog.hpp"
#include "base/text/text.hpp"
#include "base/uuid.hpp"
#include "log/log.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/panels/arms.hpp"
#include "ui/screens/panels/image_lab.hpp"

namespace tarnvik::ui::panels::arms {
namespace pm = panels::panels_msg;
namespace ig = ai::imagegen;
namespace {

// Sets the notice and starts nothing, so an arm can refuse a press in one return.
PanelsTask notice(PanelsState& s, const common::Tr& text) {
    s.image_notice = common::UiText(text);
    return PanelsTask::none();
}

// No engine where the run looked for it: the lab says so and where to put one.
PanelsTask no_engine(PanelsState& s, std::string place) {
    // The place is moved into the state first and the text is built from the stored copy, since
    // the parameter is no longer usable after the move.
    s.image_engine_found = false;
    s.image_engine_place = std::move(place);
    s.image_notice = no_engine_text(s.image_engine_place);
    return PanelsTask::none();
}

// Text made only of white space counts as blank, just like an empty field.
bool blank(std::string_view text) {
    return text::trim_white_space(text).empty();
}

const common::Tr kNoModel{"baixe um modelo de imagem antes de gerar",
                          "download an image model before generating", "生成前请先下载图像模型"};
const common::Tr kNoUpscaler{"baixe um ampliador (ESRGAN) em IAs & Chaves → Imagem",
                             "download an upscaler (ESRGAN) in AIs & Keys → Image",
                             "在「AI 与密钥 → 图像」中下载放大器（ESRGAN）"};
const common::Tr kNoImageToUpscale{"gere uma imagem antes de ampliar",
                                   "generate an image before upscaling", "请先生成图像再放大"};
const common::Tr kNoImageToRefine{"gere uma imagem antes de refinar",
                                  "generate an image before refining", "请先生成图像再精修"};
const common::Tr kRefinePromptBlank{"descreva o que mudar antes de refinar",
                                    "describe what to change before refining",
                                    "请先说明要修改什么再精修"};
const common::Tr kInpaintNotReady{"abra o editor de máscara primeiro",
                                  "abra o editor de máscara primeiro",
                                  "abra o editor de máscara primeiro"};
const common::Tr kInpaintPromptBlank{"descreva o que deve aparecer na região pintada",
                                     "describe what should appear in the painted region",
                                     "请说明涂抹区域应出现什么"};
const common::Tr kMaskEmpty{"pinte a região a repintar antes de gerar",
                            "paint the region to repaint before generating",
                            "生成前请先涂抹要重绘的区域"};
const common::Tr kPipelineNotReady{
    "a esteira precisa de um difusor E de um ampliador — baixe em IAs & Chaves → Imagem",
    "the pipeline needs BOTH a diffuser and an upscaler — download them in AIs & Keys → Image",
    "流水线同时需要扩散模型和放大器 — 请在「AI 与密钥 → 图像」中下载"};
const common::Tr kPipelinePromptBlank{"descreva a imagem antes de rodar a esteira",
                                      "describe the image before running the pipeline",
                                      "运行流水线前请先描述图像"};

// The switched-on, installed LoRAs as (tag, weight), in id order.
std::vector<ig::LoraSpec> active_loras(const PanelsState& s) {
    // A LoRA can stay selected while its file is not installed, or have an id that yields no tag.
    // Both are skipped silently, so the result may be shorter than the selection, or empty.
    std::vector<ig::LoraSpec> out;
    for (const auto& [id, weight] : s.lora_selection) {
        if (!s.lora_files.count(id)) continue;
        if (auto tag = ai::local_catalog::lora_tag_for_id(id, weight)) {
            out.push_back(ig::LoraSpec{std::move(tag->first), tag->second});
        }
    }
    return out;
}

// The LoRAs with the steps and CFG they prescribe.
ig::GenerationJob apply_loras(const PanelsState& s, ig::GenerationJob job) {
    // With no active LoRA the job returns untouched, so the overrides of steps and CFG are
    // consulted only when at least one LoRA really takes part. They are written before the job is
    // moved into with_loras.
    auto loras = active_loras(s);
    if (loras.empty()) return job;
    if (auto steps = lora_steps_override(s)) job.steps = *steps;
    if (auto cfg = lora_cfg_override(s)) job.cfg_scale = *cfg;
    return ig::with_loras(std::move(job), std::move(loras));
}

}  // namespace

// Typing during a run is allowed: the running job's text was already saved in image_job_prompt, so
// its memory doesn't change.
PanelsUpdate arm(PanelsState& s, pm::ImagePromptChanged m) {
    s.image_prompt = std::move(m.text);
    return PanelsTask::none();
}

// The job is built in layers, each taking the job by move and returning it: text, control guide,
// video memory need, style reference, LoRAs. Guide and reference are optional and add nothing when
// absent.
PanelsUpdate arm(PanelsState& s, pm::GenerateImage) {
    if (s.image_job_running) return PanelsTask::none();
    if (!s.active_image_model_path) {
        // A missing engine is said first; the lab's own check (on opening it) knows.
        if (s.image_engine_found == false) return no_engine(s, s.image_engine_place);
        return notice(s, kNoModel);
    }
    auto job = ig::new_txt2img_job(*s.active_image_model_path, s.image_prompt);
    if (auto guide = current_control_guide(s)) job = ig::with_control_guide(std::move(job), *guide);
    job.vram_need_mb = selected_model_vram_mb(s);
    if (auto ref = current_style_reference(s)) job = ig::with_style_reference(std::move(job), *ref);
    // The LoRAs come last, so the steps and CFG they prescribe replace whatever the earlier layers
    // left in the job.
    job = apply_loras(s, std::move(job));
    return start_image_job(s, std::move(job));
}

// A video doesn't use the active image model. It needs its own assets in the data directory, and
// when that check fails its error becomes the notice and no job starts.
PanelsUpdate arm(PanelsState& s, pm::GenerateVideo) {
    if (s.image_job_running) return PanelsTask::none();
    auto assets = ig::check_ltx_assets_in_data_dir();
    if (!assets) {
        s.image_notice = assets.error();
        return PanelsTask::none();
    }
    auto job =
        ig::new_video_job(std::move(assets).value(), s.image_prompt, s.video_frames, 24, 10004);
    return start_image_job(s, std::move(job));
}

// Refining works from the image on screen and needs a model as well. Either one missing gives the
// same notice, and the prompt is checked only after both are present.
PanelsUpdate arm(PanelsState& s, pm::RefineImage) {
    if (s.image_job_running) return PanelsTask::none();
    if (!s.current_image || !s.active_image_model_path) return notice(s, kNoImageToRefine);
    if (blank(s.image_prompt)) return notice(s, kRefinePromptBlank);
    auto job =
        ig::new_refine_job(*s.active_image_model_path, s.image_prompt, *s.current_image, 0.55f);
    return start_image_job(s, std::move(job));
}

// Upscaling needs no prompt and no image model, only the upscaler and a current image. The
// upscaler is checked first, so with both missing the operator is told to download it.
PanelsUpdate arm(PanelsState& s, pm::UpscaleImage) {
    if (s.image_job_running) return PanelsTask::none();
    if (!s.upscaler_path) return notice(s, kNoUpscaler);
    if (!s.current_image) return notice(s, kNoImageToUpscale);
    return start_image_job(s, ig::new_upscale_job(*s.current_image, *s.upscaler_path));
}

// An inpaint takes two jobs: this arm draws the mask, parks the run in pending_inpaint and starts
// the write, then the arm for MaskWritten starts the engine. The strokes and editor are left alone
// here, so a refusal or a failed write loses no painting.
PanelsUpdate arm(PanelsState& s, pm::InpaintImage) {
    if (s.image_job_running) return PanelsTask::none();
    if (!s.current_image || !s.active_image_model_path || !s.mask_image)
        return notice(s, kInpaintNotReady);
    if (blank(s.image_prompt)) return notice(s, kInpaintPromptBlank);
    // This refers into mask_image, whose width and height set the size of the mask. It stays valid
    // because the editor is not reset until the mask is written.
    const auto& img = *s.mask_image;
    std::vector<ig::MaskStroke> strokes;
    strokes.reserve(s.mask_strokes.size());
    for (const auto& stroke : s.mask_strokes) {
        ig::MaskStroke out;
        out.reserve(stroke.size());
        for (const auto& p : stroke) out.push_back(ig::MaskPoint{p.x, p.y});
        strokes.push_back(std::move(out));
    }
    const auto mask = ig::rasterize_mask(strokes, img.width, img.height, s.mask_brush);
    // Bytes of 128 or more count as painted, and less than 0.1% of the mask is treated as nothing
    // painted. In a mask of 262,144 bytes, 262 painted ones give about 0.000999 and are refused,
    // while 263 give about 0.001003 and go on. The test for an empty mask comes first, so there is
    // no division by zero.
    size_t painted = 0;
    for (auto b : mask) painted += b >= 128 ? 1 : 0;
    if (mask.empty() || static_cast<double>(painted) / static_cast<double>(mask.size()) < 0.001)
        return notice(s, kMaskEmpty);
    // Each run its own mask: a second inpaint never overwrites the mask a running one reads.
    const auto mask_path = ig::obras_dir() / (".mask-" + new_uuid_v4() + ".png");
    auto job = ig::new_inpaint_job(*s.active_image_model_path, s.image_prompt, *s.current_image,
                                   mask_path, 0.85f);
    // The file is written by a job; the run starts when it reports, and no other run before.
    s.image_job_running = true;
    // The job and the mask's path wait together, and the path is the key by which MaskWritten
    // finds its run.
    s.pending_inpaint =
        std::make_shared<const PendingInpaint>(PendingInpaint{std::move(job), mask_path});
    return write_mask_task(mask_path, img.width, img.height, mask);
}

// A message with no pending inpaint, or for another mask, is dropped without touching the running
// flag, which may belong to a different run.
PanelsUpdate arm(PanelsState& s, pm::MaskWritten m) {
    if (!s.pending_inpaint || s.pending_inpaint->mask.string() != m.path) return PanelsTask::none();
    // The pending run is taken out before the result is looked at, so both outcomes leave the slot
    // empty and a repeated message can't start the engine twice.
    const auto pending = std::exchange(s.pending_inpaint, nullptr);
    if (!m.result) {
        // Not written: the editor and its strokes stay for another press.
        s.image_job_running = false;
        s.image_notice = m.result.error();
        return PanelsTask::none();
    }
    // The editor closes only now that the mask is on disk. From here the worker owns the file and
    // removes it when the run ends.
    s.mask_image.reset();
    s.mask_strokes.clear();
    s.mask_drawing = false;
    return start_image_job(s, pending->job, pending->mask);
}

// The pipeline needs both a model and an upscaler from the start, so a run can't reach its later
// stages and find no upscaler chosen.
PanelsUpdate arm(PanelsState& s, pm::RunPipelinePreset) {
    if (s.image_job_running) return PanelsTask::none();
    if (!s.active_image_model_path || !s.upscaler_path) return notice(s, kPipelineNotReady);
    if (blank(s.image_prompt)) return notice(s, kPipelinePromptBlank);
    auto base = ig::new_txt2img_job(*s.active_image_model_path, s.image_prompt);
    if (auto ref = current_style_reference(s))
        base = ig::with_style_reference(std::move(base), *ref);
    base = apply_loras(s, std::move(base));
    auto pipeline =
        ig::preset_pipeline(std::move(base), *s.upscaler_path, selected_model_vram_mb(s));
    // This doesn't go through start_image_job, so the flag, the notice and the saved prompt are
    // set here. The prompt comes from the field, which is also what the base job was built from.
    s.image_job_running = true;
    s.image_notice.reset();
    s.image_job_prompt = std::string(text::trim_white_space(s.image_prompt));
    return pipeline_worker_task(s.pool, std::move(pipeline));
}

// Sent by either worker when it found no engine. The saved prompt is cleared because no work will
// arrive to be recorded under it.
PanelsUpdate arm(PanelsState& s, pm::ImageRunRefused m) {
    s.image_job_running = false;
    s.image_job_prompt.clear();
    return no_engine(s, std::move(m.place));
}

// The check only stores what it learned and shows no notice. GenerateImage reads both values
// later, when no model is active.
PanelsUpdate arm(PanelsState& s, pm::ImageEngineChecked m) {
    s.image_engine_found = m.found;
    s.image_engine_place = std::move(m.place);
    return PanelsTask::none();
}

// Single runs and the pipeline both end here, whether they worked or failed. A failure shows its
// error and leaves the previous image and its time in place.
PanelsUpdate arm(PanelsState& s, pm::ImageGenerated m) {
    s.image_job_running = false;
    // The prompt is taken out and cleared before the result is examined, so a failed run leaves no
    // text behind for the next one.
    const std::string prompt = std::exchange(s.image_job_prompt, std::string());
    if (!m.result.has_value()) {
        s.image_notice = m.result.error();
        return PanelsTask::none();
    }
    const auto& work = m.result.value();
    // The path changes at once while the old bytes remain until WorkImageRead arrives, so until
    // then current_image and current_image_data_path can differ.
    s.current_image = work.path;
    s.last_run_seconds = work.seconds;
    s.image_notice.reset();
    // The work's memory is recorded and its bytes read on the blocking pool.
    return work_image_read_task(work.path, s.pool, prompt);
}

PanelsUpdate arm(PanelsState& s, pm::WorkImageRead m) {
    // Only the bytes of the work on screen count; an older read is dropped.
    if (!s.current_image || *s.current_image != m.path) return PanelsTask::none();
    // A null image is stored too: a work that couldn't be read replaces the previous bytes, so
    // they don't appear under its path. The path is kept beside the bytes to tell which work they
    // belong to.
    s.current_image_data = std::move(m.image);
    s.current_image_data_path = std::move(m.path);
    return PanelsTask::none();
}

}  // namespace tarnvik::ui::panels::arms
