#pragma once
// Staged runs (the "esteira"): each stage works on the previous stage's output, all under
// one GPU lease; and the two blocking tasks through which the image lab starts work.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ai/imagegen/engine.hpp"
#include "ai/imagegen/job.hpp"
#include "base/result.hpp"

namespace tarnvik::ai::imagegen {

namespace stage {
struct Generate {
    uint64_t vram_need_mb = 0;
};
struct Refine {
    uint64_t vram_need_mb = 0;
    float strength = 0.0f;
};
struct Detail {
    Path detector;
    std::optional<std::string> detail_prompt;
    uint64_t vram_need_mb = 0;
};
struct Upscale {
    Path upscaler;
    uint64_t vram_need_mb = 0;
};
struct Video {
    LtxAssets assets;
    uint64_t vram_need_mb = 0;
    uint32_t frames = 0;
    uint32_t fps = 0;
};
}  // namespace stage

using PipelineStage =
    std::variant<stage::Generate, stage::Refine, stage::Detail, stage::Upscale, stage::Video>;
using PipelinePlan = std::vector<PipelineStage>;

// "gerar", "refinar", "detalhe", "ampliar", "video".
std::string_view stage_file_tag(const PipelineStage& s);
// "gerar", "refinar", "detalhar região", "ampliar", "vídeo".
std::string_view stage_display_name(const PipelineStage& s);

// Generate and refine (0.35) at the model's need, then upscale with 512 MB.
PipelinePlan preset_pipeline(uint64_t vram_need_mb, Path upscaler);

Result<GenerationJob, std::string> stage_to_job(const PipelineStage& s, const GenerationJob& base,
                                                const std::optional<Path>& previous);
std::string stage_output_name(std::string_view base_name, const PipelineStage& s,
                              std::string_view ext);

Result<Path, std::string> run_pipeline(const PipelinePlan& plan, const GenerationJob& base,
                                       const ImageBackend& backend,
                                       uint64_t limit_secs = kEngineTimeLimitSecs);

// What a task hands back to the image lab: the result's path and the seconds it took.
struct ImageTaskResult {
    std::string path;
    float seconds = 0.0f;
};

Result<ImageTaskResult, std::string> run_pipeline_task(const Path& engine, PipelinePlan plan,
                                                       GenerationJob base,
                                                       uint64_t limit_secs = kEngineTimeLimitSecs);
Result<ImageTaskResult, std::string> run_single_job_task(
    const Path& engine, GenerationJob job, uint64_t limit_secs = kEngineTimeLimitSecs);

// The forms the image lab uses: a pipeline is its plan with its base job, and the runs take
// the engine's path.
struct ImagePipeline {
    PipelinePlan plan;
    GenerationJob base;
};
ImagePipeline preset_pipeline(GenerationJob base, Path upscaler, uint64_t vram_need_mb);
Result<EngineRun, std::string> run_generation_job(const Path& engine, GenerationJob job,
                                                  uint64_t limit_secs = kEngineTimeLimitSecs);
// The whole pipeline under one lease; `seconds` includes waiting for the lease.
Result<EngineRun, std::string> run_pipeline(const Path& engine, const ImagePipeline& pipeline,
                                            uint64_t limit_secs = kEngineTimeLimitSecs);

}  // namespace tarnvik::ai::imagegen
