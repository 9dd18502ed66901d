/*
 * Runs a plan of stages in which each stage's output file is the next one's input. `stage_to_job`
 * turns a stage, the base job and the previous output into a complete job; the plan-level
 * `run_pipeline` feeds these to `run_engine` one at a time and stops at the first failure. The
 * overload taking an engine path adds the backend and the timing, and the `*_task` functions turn
 * the result into a displayable path with its seconds. Single jobs skip the stage conversion and
 * keep their own mode and output name.
 */
#include "ai/imagegen/pipeline.hpp"

#include <chrono>

#include <fmt/format.h>

#include "ai/vram/vram.hpp"

namespace tarnvik::ai::imagegen {
namespace {

// Merges several lambdas into one visitor, so that `std::visit` picks the lambda by the stage's
// type.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
// Lets the compiler deduce the lambda types from the braces.
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// One generic lambda serves all stages, so each stage type must have a `vram_need_mb` field.
uint64_t stage_need(const PipelineStage& s) {
    return std::visit([](const auto& v) { return v.vram_need_mb; }, s);
}

bool ends_with(std::string_view s, std::string_view tail) {
    // The size test comes first; without it the subtraction would wrap for a short `s`.
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

std::string_view stage_file_tag(const PipelineStage& s) {
    // Indexed by the variant's position, here and in `stage_display_name`. Both tables must follow
    // the order of the alternatives in `PipelineStage` and grow with it. These tags go into file
    // names, so they have no spaces or accents.
    static constexpr std::string_view kTags[] = {"gerar", "refinar", "detalhe", "ampliar", "video"};
    return kTags[s.index()];
}

std::string_view stage_display_name(const PipelineStage& s) {
    static constexpr std::string_view kNames[] = {"gerar", "refinar", "detalhar região", "ampliar",
                                                  "vídeo"};
    return kNames[s.index()];
}

// Generates, refines at strength 0.35, then upscales. The first two stages share the caller's
// memory figure; the upscale stage has a fixed 512 instead.
PipelinePlan preset_pipeline(uint64_t vram_need_mb, Path upscaler) {
    return {stage::Generate{vram_need_mb}, stage::Refine{vram_need_mb, 0.35f},
            stage::Upscale{std::move(upscaler), 512}};
}

std::string stage_output_name(std::string_view base_name, const PipelineStage& s,
                              std::string_view ext) {
    // Existing extensions are removed, repeated ones too, before the tag is added: "obra-1.png" in
    // a refine stage becomes "obra-1-refinar.png".
    std::string_view stem = base_name;
    while (ends_with(stem, ".png")) stem.remove_suffix(4);
    while (ends_with(stem, ".webm")) stem.remove_suffix(5);
    return fmt::format("{}-{}.{}", stem, stage_file_tag(s), ext);
}

Result<GenerationJob, std::string> stage_to_job(const PipelineStage& s, const GenerationJob& base,
                                                const std::optional<Path>& previous) {
    // A video job is built new instead of copied from the base. Just the prompt, seed, chat share
    // and name carry over; the base's LoRAs, guides and image size do not.
    if (const auto* v = std::get_if<stage::Video>(&s)) {
        GenerationJob job =
            new_video_job(v->assets, base.prompt, v->frames, v->fps, v->vram_need_mb);
        job.seed = base.seed;
        job.chat_share_mb = base.chat_share_mb;
        job.output_name = stage_output_name(base.output_name, s, "webm");
        return job;
    }
    // Image stages start from a full copy, so the base's model, add-ons and settings apply to
    // each; the mode, memory need and name are then replaced.
    GenerationJob job = base;
    job.vram_need_mb = stage_need(s);
    using R = Result<GenerationJob, std::string>;
    // Returns a refusal when no earlier output exists, or `nullopt` to go on.
    auto need_previous = [&](const char* message) -> std::optional<R> {
        if (previous) return std::nullopt;
        return R(Err(std::string(message)));
    };
    // The lambdas change `job` directly, and their return value carries only a refusal. The empty
    // video lambda is there because `std::visit` needs each alternative covered; video stages have
    // already returned above.
    std::optional<R> refused =
        std::visit(Overloaded{
                       [&](const stage::Generate&) -> std::optional<R> {
                           job.mode = mode::Txt2Img{};
                           return std::nullopt;
                       },
                       [&](const stage::Refine& r) -> std::optional<R> {
                           if (auto e = need_previous("refinar precisa da obra anterior")) return e;
                           job.mode = mode::Refine{*previous, r.strength};
                           return std::nullopt;
                       },
                       [&](const stage::Detail& d) -> std::optional<R> {
                           if (auto e = need_previous("detalhar precisa da obra anterior"))
                               return e;
                           job.mode = mode::Detail{*previous, d.detector, d.detail_prompt};
                           return std::nullopt;
                       },
                       [&](const stage::Upscale& u) -> std::optional<R> {
                           if (auto e = need_previous("ampliar precisa da obra anterior")) return e;
                           job.mode = mode::Upscale{*previous, u.upscaler};
                           return std::nullopt;
                       },
                       [&](const stage::Video&) -> std::optional<R> { return std::nullopt; },
                   },
                   s);
    if (refused) return std::move(*refused);
    // Built from the base name, not the previous output's, so tags do not pile up from stage to
    // stage.
    job.output_name = stage_output_name(base.output_name, s, "png");
    return job;
}

Result<Path, std::string> run_pipeline(const PipelinePlan& plan, const GenerationJob& base,
                                       const ImageBackend& backend, uint64_t limit_secs) {
    if (plan.empty()) return Err(std::string("esteira vazia"));
    // A video may only come last. Writing `i + 1 < plan.size()` leaves the last stage out of the
    // test, and checking here refuses a bad order before any stage runs.
    for (size_t i = 0; i + 1 < plan.size(); ++i) {
        if (std::holds_alternative<stage::Video>(plan[i])) {
            return Err(fmt::format("vídeo encerra a esteira: '{}' não pode vir depois",
                                   stage_display_name(plan[i + 1])));
        }
    }
    // Held until the function returns, so one lease spans all the stages.
    auto lease = vram::acquire_gpu_lease();
    std::optional<Path> previous;
    for (const auto& s : plan) {
        // `previous` is empty for the first stage, so a plan that opens with refine, detail or
        // upscale is refused here.
        auto job = stage_to_job(s, base, previous);
        if (!job) return Err(fmt::format("{}: {}", stage_display_name(s), job.error()));
        // Each stage receives the full `limit_secs`; time used by earlier stages is not
        // subtracted.
        auto run = run_engine(backend, *job, limit_secs);
        if (!run) return Err(fmt::format("{}: {}", stage_display_name(s), run.error()));
        previous = run->output;
    }
    if (!previous) return Err(std::string("a esteira não produziu saída"));
    return *previous;
}

Result<EngineRun, std::string> run_pipeline(const Path& engine, const ImagePipeline& pipeline,
                                            uint64_t limit_secs) {
    // Started before the plan runs, so the reported seconds include acquiring the GPU lease as
    // well as all the stages.
    const auto start = std::chrono::steady_clock::now();
    SdCliBackend backend(engine);
    auto out = run_pipeline(pipeline.plan, pipeline.base, backend, limit_secs);
    if (!out) return Err(std::move(out).error());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const float seconds =
        elapsed.count() < 0 ? 0.0f : std::chrono::duration<float>(elapsed).count();
    return EngineRun{std::move(*out), seconds};
}

Result<ImageTaskResult, std::string> run_pipeline_task(const Path& engine, PipelinePlan plan,
                                                       GenerationJob base, uint64_t limit_secs) {
    auto run = run_pipeline(engine, ImagePipeline{std::move(plan), std::move(base)}, limit_secs);
    if (!run) return Err(std::move(run).error());
    return ImageTaskResult{display_path(run->output), run->seconds};
}

ImagePipeline preset_pipeline(GenerationJob base, Path upscaler, uint64_t vram_need_mb) {
    // The mode in `base` has no effect on the stages, since `stage_to_job` sets its own for each.
    return {preset_pipeline(vram_need_mb, std::move(upscaler)), std::move(base)};
}

Result<EngineRun, std::string> run_generation_job(const Path& engine, GenerationJob job,
                                                  uint64_t limit_secs) {
    // The backend is local, so it must be needed no longer than this call; the result is returned
    // by value.
    SdCliBackend backend(engine);
    return run_generation_job(backend, job, limit_secs);
}

Result<ImageTaskResult, std::string> run_single_job_task(const Path& engine, GenerationJob job,
                                                         uint64_t limit_secs) {
    auto run = run_generation_job(engine, std::move(job), limit_secs);
    if (!run) return Err(std::move(run).error());
    return ImageTaskResult{display_path(run->output), run->seconds};
}

}  // namespace tarnvik::ai::imagegen
