/*
 * Turns a generation job into the argument list of the engine program. The job's mode picks one of
 * three builders: upscaling, video, or a still image, and the last also covers refining,
 * inpainting and detailing by adding to a common base. The VRAM verdict changes only placement
 * flags, never the picture settings. Nothing is run or checked here, so the job is expected to be
 * validated beforehand.
 */
#include "ai/imagegen/command_line.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "ai/imagegen/folders.hpp"
#include "base/text/text.hpp"

namespace tarnvik::ai::imagegen {
namespace {

using Args = std::vector<std::string>;
using Kind = vram::GpuFitVerdict::Kind;

// Rounds to two decimals with a point whatever the locale, so 0.756 becomes "0.76".
std::string two_decimals(float v) {
    return fmt::format("{:.2f}", v);
}

void push(Args& a, std::initializer_list<std::string> items) {
    a.insert(a.end(), items);
}

// Upscaling takes neither the job nor the verdict: prompt, size, steps and seed play no part in
// it.
Args upscale_args(const mode::Upscale& m, const Path& output) {
    return {"-M",
            "upscale",
            "-i",
            display_path(m.source),
            "--upscale-model",
            display_path(m.upscaler),
            "-o",
            display_path(output)};
}

// The model is passed as separate parts here, unlike the single file given with -m in
// `image_args`. A Tight verdict counts as GPU use and gets the same placement as a full fit.
Args video_args(const GenerationJob& job, const mode::Video& m, const Path& output,
                const vram::GpuFitVerdict& verdict) {
    Args a = {"-M",
              "vid_gen",
              "--diffusion-model",
              display_path(m.assets.diffusion_model),
              "--vae",
              display_path(m.assets.vae),
              "--embeddings-connectors",
              display_path(m.assets.connectors),
              "--llm",
              display_path(m.assets.text_encoder)};
    // Placing the parts on the first CUDA device only makes sense when there is one the run
    // can use; otherwise the engine keeps its own placement on the CPU.
    if (verdict_uses_gpu(verdict)) push(a, {"--backend", "te=cpu,diffusion=cuda0,vae=cuda0"});
    // The guidance scale is always written for video, even at 7.0, where `image_args` leaves it
    // out.
    push(a, {"--diffusion-fa",
             "--temporal-tiling",
             "-p",
             prompt_with_lora_tags(job),
             "--video-frames",
             std::to_string(m.frames),
             "--fps",
             std::to_string(m.fps),
             "-W",
             std::to_string(job.width),
             "-H",
             std::to_string(job.height),
             "--steps",
             std::to_string(job.steps),
             "--cfg-scale",
             two_decimals(job.cfg_scale),
             "--seed",
             std::to_string(job.seed),
             "-o",
             display_path(output)});
    return a;
}

// The base list holds what each still image needs; the blocks below append to it. A mode matching
// none of the three tests adds nothing and stays plain text-to-image.
Args image_args(const GenerationJob& job, const Path& output, const vram::GpuFitVerdict& verdict) {
    Args a = {"-m",     display_path(job.model),   "-p",      prompt_with_lora_tags(job),
              "-o",     display_path(output),      "--steps", std::to_string(job.steps),
              "-W",     std::to_string(job.width), "-H",      std::to_string(job.height),
              "--seed", std::to_string(job.seed)};
    if (!text::is_blank(job.negative_prompt)) push(a, {"-n", job.negative_prompt});
    // Neighbouring floats around 7 lie further apart than epsilon, so this is in effect an exact
    // test. A scale of 7.0 is left to the engine's default, while 7.5 is sent as "7.50".
    if (std::fabs(job.cfg_scale - 7.0f) > std::numeric_limits<float>::epsilon()) {
        push(a, {"--cfg-scale", two_decimals(job.cfg_scale)});
    }
    if (const auto* r = std::get_if<mode::Refine>(&job.mode)) {
        push(a, {"-i", display_path(r->source), "--strength", two_decimals(r->strength)});
    } else if (const auto* p = std::get_if<mode::Inpaint>(&job.mode)) {
        push(a, {"-i", display_path(p->source), "--mask", display_path(p->mask), "--strength",
                 two_decimals(p->strength)});
    } else if (const auto* d = std::get_if<mode::Detail>(&job.mode)) {
        push(a, {"-M", "adetailer", "-i", display_path(d->source), "--ad-model",
                 display_path(d->detector)});
        // Without a detail prompt the flag is left out entirely rather than sent with an empty
        // value.
        if (d->detail_prompt) push(a, {"--ad-prompt", *d->detail_prompt});
    }
    // The directory goes with the LoRA tags that `prompt_with_lora_tags` puts in the prompt: the
    // tags name the files and this says where to look. Calling `loras_dir` also creates the
    // folder.
    if (!job.loras.empty()) push(a, {"--lora-model-dir", display_path(loras_dir())});
    if (const auto& s = job.style_reference) {
        push(a, {"--ip-adapter", display_path(s->adapter), "--clip_vision",
                 display_path(s->vision_encoder), "--ip-adapter-image", display_path(s->image),
                 "--ip-adapter-strength", two_decimals(s->strength)});
    }
    if (const auto& g = job.control_guide) {
        push(a, {"--control-net", display_path(g->model), "--control-image", display_path(g->image),
                 "--control-strength", two_decimals(g->strength)});
        if (g->canny) a.push_back("--canny");
    }
    // Only Tight changes the image arguments: weights wait in main memory and move to the GPU when
    // needed, trading speed for VRAM. The other verdicts all give the same list.
    if (verdict.kind == Kind::Tight) a.push_back("--offload-to-cpu");
    return a;
}

}  // namespace

std::string display_path(const Path& p) {
    return text::lossy_utf8(p.native());
}

bool verdict_uses_gpu(const vram::GpuFitVerdict& verdict) {
    return verdict.kind == Kind::FitsBesideChat || verdict.kind == Kind::FitsIfChatLeaves ||
           verdict.kind == Kind::Tight;
}

std::vector<std::string> build_sd_cli_args(const GenerationJob& job, const Path& output,
                                           const vram::GpuFitVerdict& verdict) {
    // Upscale and Video must be picked out first, because `image_args` has no branch for them and
    // would treat them as plain images.
    if (const auto* u = std::get_if<mode::Upscale>(&job.mode)) return upscale_args(*u, output);
    if (const auto* v = std::get_if<mode::Video>(&job.mode)) {
        return video_args(job, *v, output, verdict);
    }
    return image_args(job, output, verdict);
}

Result<std::vector<std::string>, std::string> SdCliBackend::build_args(
    const GenerationJob& job, const Path& output, const vram::GpuFitVerdict& verdict) const {
    // This implementer has no failing case; the error side of the result belongs to the interface.
    return build_sd_cli_args(job, output, verdict);
}

}  // namespace tarnvik::ai::imagegen
