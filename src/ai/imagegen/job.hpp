#pragma once
// One run of the external image engine, described completely: model, prompt, the kind of
// work and its inputs, add-ons, numeric settings and the output name. Jobs are plain values:
// built here, checked by `validate_generation_job`, moved into the run.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"

namespace tarnvik::ai::imagegen {

using Path = std::filesystem::path;

struct LoraSpec {
    std::string name;  // file name without extension inside the LoRA folder
    float weight = 1.0f;
};

struct ControlGuide {
    Path model;
    Path image;
    float strength = 0.0f;
    bool canny = false;
};

struct StyleReference {
    Path adapter;
    Path vision_encoder;
    Path image;
    float strength = 0.0f;
};

// The four files of the video model.
struct LtxAssets {
    Path diffusion_model;
    Path vae;
    Path connectors;
    Path text_encoder;
};

namespace mode {
struct Txt2Img {};
struct Refine {
    Path source;
    float strength = 0.0f;
};
struct Inpaint {
    Path source;
    Path mask;
    float strength = 0.0f;
};
struct Detail {
    Path source;
    Path detector;
    std::optional<std::string> detail_prompt;
};
struct Upscale {
    Path source;
    Path upscaler;
};
struct Video {
    LtxAssets assets;
    uint32_t frames = 0;
    uint32_t fps = 0;
};
}  // namespace mode

using GenerationMode = std::variant<mode::Txt2Img, mode::Refine, mode::Inpaint, mode::Detail,
                                    mode::Upscale, mode::Video>;

inline bool is_video(const GenerationMode& m) {
    return std::holds_alternative<mode::Video>(m);
}

struct GenerationJob {
    Path model;
    std::string prompt;
    std::string negative_prompt;
    std::string output_name;
    std::vector<LoraSpec> loras;
    std::optional<ControlGuide> control_guide;
    std::optional<StyleReference> style_reference;
    GenerationMode mode = mode::Txt2Img{};
    int64_t seed = -1;
    uint64_t vram_need_mb = 0;
    uint64_t chat_share_mb = 0;
    uint32_t steps = 20;
    uint32_t width = 512;
    uint32_t height = 512;
    float cfg_scale = 7.0f;
};

GenerationJob new_txt2img_job(Path model, std::string prompt);
GenerationJob new_refine_job(Path model, std::string prompt, Path source, float strength);
GenerationJob new_inpaint_job(Path model, std::string prompt, Path source, Path mask,
                              float strength);
GenerationJob new_upscale_job(Path source, Path upscaler);
GenerationJob new_video_job(LtxAssets assets, std::string prompt, uint32_t frames, uint32_t fps,
                            uint64_t vram_need_mb);

GenerationJob with_loras(GenerationJob job, std::vector<LoraSpec> loras);
GenerationJob with_control_guide(GenerationJob job, ControlGuide guide);
GenerationJob with_style_reference(GenerationJob job, StyleReference reference);

// A LoRA name the engine may be given: ASCII letters, digits, "_" and "-", at least one.
bool is_safe_lora_name(std::string_view name);

// The operator's prompt with every "<lora:…>" tag taken out (an unclosed one up to the end):
// the engine loads whatever such a tag names, so LoRAs reach it only through the job's list.
std::string strip_lora_tags(std::string_view prompt);

// The prompt the engine receives: the stripped prompt, then " <lora:{name}:{weight:.2f}>"
// for each LoRA of the job in order whose name is safe and whose file is installed in the
// LoRA folder. Without LoRAs and tags the prompt comes back unchanged (not trimmed).
std::string prompt_with_lora_tags(const GenerationJob& job);

// The first failing check as the operator's sentence.
Result<void, std::string> validate_generation_job(const GenerationJob& job);

}  // namespace tarnvik::ai::imagegen
