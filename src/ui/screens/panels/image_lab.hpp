#pragma once
// The image lab's services inside the panels: the assets found on disk at start-up, the job
// options read from the lab's selections, the job start, the blocking tasks that run the
// engine, and the memory a finished work leaves.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "ai/imagegen/job.hpp"
#include "ai/imagegen/pipeline.hpp"
#include "ui/screens/panels/panels.hpp"

namespace tarnvik::ui::panels {

struct PendingInpaint {
    ai::imagegen::GenerationJob job;
    std::filesystem::path mask;
};

// Writes an inpaint's mask file on the blocking pool; completes with MaskWritten.
PanelsTask write_mask_task(std::filesystem::path path, uint32_t width, uint32_t height,
                           std::vector<uint8_t> mask);

// The state at start-up: the defaults, then the image files already on disk preselected.
PanelsState new_panels_state(std::optional<db::DbPool> pool);

// Fills the unset image lab fields from the catalog files present in the models and LoRA
// folders; set values are kept. Files are only tested for existence.
void detect_installed_image_assets(PanelsState& s);

// `folder / name` as display text when that path exists.
std::optional<std::string> existing_file_in(const std::filesystem::path& folder,
                                            std::string_view name);

// The smallest step count / CFG that a switched-on, installed LoRA prescribes.
std::optional<uint32_t> lora_steps_override(const PanelsState& s);
std::optional<float> lora_cfg_override(const PanelsState& s);
// The style reference / composition guide when all their files are set and the selected
// model supports them.
std::optional<ai::imagegen::StyleReference> current_style_reference(const PanelsState& s);
std::optional<ai::imagegen::ControlGuide> current_control_guide(const PanelsState& s);
// The selected model's VRAM need in MB (0 when none or unknown).
uint64_t selected_model_vram_mb(const PanelsState& s);

// The engine: the `diffusion_engine_bin` setting (when a pool answers), then the usual search.
// It looks at the file system: jobs call it.
std::optional<std::filesystem::path> find_engine_in(const std::optional<db::DbPool>& pool);

// Returns the job's task (busy flag set, engine taken as found, notice cleared). The job
// looks for the engine first: without one it runs nothing and completes with
// ImageRunRefused, whose arm sets the no-engine notice. `mask`, when given, is the job's own
// mask file: it is removed when the job ends.
PanelsTask start_image_job(PanelsState& s, ai::imagegen::GenerationJob job,
                           std::optional<std::filesystem::path> mask = std::nullopt);

// The blocking tasks: each looks for the engine first (none: ImageRunRefused), then runs it
// and completes with ImageGenerated, a job that threw with the worker's failure text below.
PanelsTask image_job_worker_task(std::optional<db::DbPool> pool, ai::imagegen::GenerationJob job,
                                 std::optional<std::filesystem::path> mask);
PanelsTask pipeline_worker_task(std::optional<db::DbPool> pool,
                                ai::imagegen::ImagePipeline pipeline);

// Stores "{prompt} · {path}" as a fact of tier derived; the error text on failure.
std::optional<std::string> record_work_memory(db::DbPool& pool, std::string_view prompt,
                                              std::string_view path);

// The notice when no engine is found: where to put `sd-cli` (`place`, the first place the
// engine is looked for; none names no place).
common::UiText no_engine_text(std::string_view place);
// The first place the engine is looked for.
std::string engine_place();

// Looks for the engine (the stored path, the environment, the usual places) on the blocking
// pool; completes with ImageEngineChecked.
PanelsTask engine_check_task(const PanelsState& s);

// The largest work file the lab shows.
inline constexpr uint64_t kWorkBytesLimit = 64ull << 20;
// Records a finished work's memory (with a pool) and reads its bytes on the blocking pool;
// completes with WorkImageRead.
PanelsTask work_image_read_task(std::string path, std::optional<db::DbPool> pool,
                                std::string prompt);
// "worker de imagem: {cause}" in the interface language; the pipeline's, Portuguese only.
std::string image_worker_failure_text(std::string_view cause);
std::string pipeline_worker_failure_text(std::string_view cause);

}  // namespace tarnvik::ui::panels
