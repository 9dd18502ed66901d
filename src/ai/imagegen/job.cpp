/*
 * Builds image and video job values, checks them before a run, and prepares the prompt text with
 * its LoRA tags. The `new_*_job` builders fill in a fresh output name and the mode; the `with_*`
 * functions take a job by value, replace one add-on and hand it back. `validate_generation_job`
 * picks the checks by mode and stops at the first failure, so the order of the checks decides
 * which sentence the operator reads. `prompt_with_lora_tags` runs separately from validation and
 * applies its own name and file tests.
 */
#include "ai/imagegen/job.hpp"

#include <sys/stat.h>

#include <cmath>

#include <fmt/format.h>

#include "ai/imagegen/folders.hpp"
#include "base/text/text.hpp"
#include "base/uuid.hpp"

namespace tarnvik::ai::imagegen {
namespace {

// A new UUID for each job keeps two jobs from sharing an output file name.
std::string fresh_output_name(const char* ext) {
    return "obra-" + new_uuid_v4() + ext;
}

// A regular file, links followed; any lookup failure counts as missing.
bool is_file(const Path& p) {
    struct stat st {};
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Inclusive; NaN is outside every range.
bool within(float v, float lo, float hi) {
    return v >= lo && v <= hi;
}

using Check = Result<void, std::string>;

// Lets a check return a plain sentence; an empty `{}` return means the check passed.
Check fail(std::string text) {
    return Err(std::move(text));
}

// The downloadable model files are tested before the operator's own image, so a missing download
// is reported first. Strength 0.0 and 1.0 both pass.
Check check_style(const StyleReference& s) {
    if (!is_file(s.adapter)) return fail("baixe o modelo de referência de estilo primeiro");
    if (!is_file(s.vision_encoder)) {
        return fail("o encoder de visão da referência de estilo está faltando");
    }
    if (!is_file(s.image)) return fail("imagem de referência não encontrada");
    if (!within(s.strength, 0.0f, 1.0f)) {
        return fail("força da referência deve ficar entre 0.0 e 1.0");
    }
    return {};
}

Check check_guide(const ControlGuide& g) {
    if (!is_file(g.model)) return fail("baixe um modelo de guia (ControlNet) primeiro");
    if (!is_file(g.image)) return fail("imagem de referência do guia não encontrada");
    if (!within(g.strength, 0.0f, 1.0f)) return fail("força do guia deve ficar entre 0.0 e 1.0");
    return {};
}

// 576 passes (9 × 64), 600 fails on the remainder, and 64 is a multiple but falls below the
// minimum of 128.
bool size_ok(uint32_t v) {
    return v % 64 == 0 && v >= 128 && v <= 2048;
}

// Shared by the modes that need the main model and a prompt. Upscale and video jobs do not come
// through here, which is why their builders may leave `model` empty.
Check common_checks(const GenerationJob& job) {
    if (!within(job.cfg_scale, 0.5f, 30.0f)) {
        return fail("escala de orientação (CFG) fora da faixa");
    }
    // The optional add-ons are checked just when they are set; an absent one is not an error.
    if (job.style_reference) {
        if (auto ok = check_style(*job.style_reference); !ok) return ok;
    }
    for (const auto& lora : job.loras) {
        // The name is tested before the weight, because an accepted name later becomes part of a
        // file path and of a prompt tag.
        if (!is_safe_lora_name(lora.name)) {
            return fail(fmt::format("nome de LoRA inválido: {}", lora.name));
        }
        if (!within(lora.weight, 0.0f, 2.0f)) {
            return fail("peso do LoRA deve ficar entre 0.0 e 2.0");
        }
    }
    if (job.control_guide) {
        if (auto ok = check_guide(*job.control_guide); !ok) return ok;
    }
    if (text::is_blank(job.prompt)) return fail("descreva a imagem antes de gerar");
    if (!is_file(job.model)) return fail("modelo de imagem não encontrado no disco");
    if (job.steps < 1 || job.steps > 150) return fail("passos fora do intervalo 1..150");
    if (!size_ok(job.width)) return fail("largura deve ser múltiplo de 64 entre 128 e 2048");
    if (!size_ok(job.height)) return fail("altura deve ser múltiplo de 64 entre 128 e 2048");
    return {};
}

Check check_video(const GenerationJob& job, const mode::Video& v) {
    // Pairs each path with the words that open its error sentence. Pointers avoid copying the
    // paths, and they stay valid because `v` outlives the array.
    const std::pair<const Path*, const char*> assets[] = {
        {&v.assets.diffusion_model, "o modelo de difusão de vídeo"},
        {&v.assets.vae, "o VAE temporal"},
        {&v.assets.connectors, "os conectores de embedding"},
        {&v.assets.text_encoder, "o text encoder (LLM)"},
    };
    for (const auto& [path, label] : assets) {
        if (!is_file(*path)) return fail(fmt::format("{} não foi encontrado", label));
    }
    if (text::is_blank(job.prompt)) return fail("descreva o vídeo antes de gerar");
    // Must come before the 8n+1 test: with 0 frames, the unsigned `v.frames - 1` below would wrap
    // around.
    if (v.frames <= 1) return fail("vídeo precisa de pelo menos 2 quadros");
    if (v.frames % 8 != 1) {
        // Rounds down to the nearest 8n+1 count. For 30 frames, 29 % 8 is 5, so `lower` is 25 and
        // the message offers 25 or 33.
        const uint32_t lower = v.frames - ((v.frames - 1) % 8);
        return fail(fmt::format("o LTX só gera 8n+1 quadros: use {} ou {}", lower, lower + 8));
    }
    if (v.fps == 0) return fail("fps precisa ser maior que zero");
    return {};
}

}  // namespace

GenerationJob new_txt2img_job(Path model, std::string prompt) {
    GenerationJob job;
    job.model = std::move(model);
    job.prompt = std::move(prompt);
    job.output_name = fresh_output_name(".png");
    return job;
}

GenerationJob new_refine_job(Path model, std::string prompt, Path source, float strength) {
    GenerationJob job = new_txt2img_job(std::move(model), std::move(prompt));
    // Only the mode differs from a text-to-image job, so the name and the numeric defaults come
    // from that builder.
    job.mode = mode::Refine{std::move(source), strength};
    return job;
}

GenerationJob new_inpaint_job(Path model, std::string prompt, Path source, Path mask,
                              float strength) {
    GenerationJob job = new_txt2img_job(std::move(model), std::move(prompt));
    job.mode = mode::Inpaint{std::move(source), std::move(mask), strength};
    return job;
}

GenerationJob new_upscale_job(Path source, Path upscaler) {
    // The model is empty and the prompt is a fixed word, since the upscale check looks at the
    // source and the upscaler alone.
    GenerationJob job = new_txt2img_job({}, "upscale");
    job.mode = mode::Upscale{std::move(source), std::move(upscaler)};
    return job;
}

GenerationJob new_video_job(LtxAssets assets, std::string prompt, uint32_t frames, uint32_t fps,
                            uint64_t vram_need_mb) {
    // `model` stays empty because the video weights travel in `assets`. The width keeps its
    // default of 512.
    GenerationJob job;
    job.prompt = std::move(prompt);
    job.output_name = fresh_output_name(".webm");
    job.mode = mode::Video{std::move(assets), frames, fps};
    job.vram_need_mb = vram_need_mb;
    job.steps = 8;
    // 288 is not a multiple of 64 (remainder 32), so `common_checks` would refuse it; video jobs
    // go through `check_video`, which does not test the size.
    job.height = 288;
    job.cfg_scale = 1.0f;
    return job;
}

GenerationJob with_loras(GenerationJob job, std::vector<LoraSpec> loras) {
    // Replaces the whole list; LoRAs already on the job are dropped, not merged.
    job.loras = std::move(loras);
    return job;
}

GenerationJob with_control_guide(GenerationJob job, ControlGuide guide) {
    job.control_guide = std::move(guide);
    return job;
}

GenerationJob with_style_reference(GenerationJob job, StyleReference reference) {
    job.style_reference = std::move(reference);
    return job;
}

// Leaving out "/" and "." keeps the name inside the LoRA folder, and leaving out ":" and ">" keeps
// it from ending or splitting its tag.
bool is_safe_lora_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '_' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::string strip_lora_tags(std::string_view prompt) {
    std::string out(prompt);
    // Repeated until none is left: taking one tag out may join the pieces of another.
    while (true) {
        // The search runs on a lower-cased copy so that "<LoRA:" is found too. Its offsets are
        // then used on `out`, so lower-casing must not change the length.
        const std::string lower = text::ascii_lower(out);
        const size_t at = lower.find("<lora:");
        if (at == std::string::npos) return out;
        const size_t close = out.find('>', at);
        // Each pass removes at least the six characters of "<lora:", so the loop ends. With
        // "<lo<lora:a:1>ra:b:1>", the first pass leaves "<lora:b:1>" and the second leaves
        // nothing.
        out.erase(at, close == std::string::npos ? std::string::npos : close - at + 1);
    }
}

std::string prompt_with_lora_tags(const GenerationJob& job) {
    // Typed tags go first, so the tags in the result come from the job's list alone.
    std::string out = strip_lora_tags(job.prompt);
    if (job.loras.empty()) return out;
    const Path folder = loras_dir();
    for (const auto& lora : job.loras) {
        // Unsafe or uninstalled LoRAs are skipped without an error. The name test must stay ahead
        // of the path built from the name.
        if (!is_safe_lora_name(lora.name)) continue;
        if (!is_file(folder / (lora.name + ".safetensors"))) continue;
        out += fmt::format(" <lora:{}:{:.2f}>", lora.name, lora.weight);
    }
    return out;
}

Result<void, std::string> validate_generation_job(const GenerationJob& job) {
    struct Visitor {
        const GenerationJob& job;
        Check operator()(const mode::Txt2Img&) const { return common_checks(job); }
        Check operator()(const mode::Detail&) const { return common_checks(job); }
        Check operator()(const mode::Refine& m) const {
            if (!is_file(m.source)) return fail("imagem de origem não encontrada");
            if (!within(m.strength, 0.05f, 1.0f)) {
                return fail("força do refino deve ficar entre 0.05 e 1.0");
            }
            return common_checks(job);
        }
        Check operator()(const mode::Inpaint& m) const {
            if (!is_file(m.source)) return fail("imagem de origem não encontrada");
            if (!is_file(m.mask)) return fail("pinte a região a repintar antes de gerar");
            if (!within(m.strength, 0.05f, 1.0f)) {
                return fail("força do repinte deve ficar entre 0.05 e 1.0");
            }
            return common_checks(job);
        }
        Check operator()(const mode::Upscale& m) const {
            if (!is_file(m.source)) return fail("imagem de origem não encontrada");
            if (!is_file(m.upscaler)) return fail("baixe um modelo de ampliação (ESRGAN) primeiro");
            return {};
        }
        Check operator()(const mode::Video& m) const { return check_video(job, m); }
    };
    // Each mode needs its own overload in `Visitor`; a new alternative without one does not
    // compile.
    return std::visit(Visitor{job}, job.mode);
}

}  // namespace tarnvik::ai::imagegen
