/*
 * Keeps the image-generation catalogs as constant tables and answers queries over them. The
 * accessors expose each table as a span, and the id lookups all go through one template that scans
 * such a span and returns a pointer into it, or null. Two further functions build on those
 * lookups, one pairing a LoRA's tag with a weight and one turning ids into display names. No table
 * is written after initialisation, and the pointers and views handed out last for the whole run.
 */
#include "ai/local_catalog/image_catalog.hpp"

#include <algorithm>

namespace tarnvik::ai::local_catalog {
namespace {

// Shared by the style, ControlNet and LoRA rows, which hold a span over this array and not a copy,
// so it needs static storage. The text must equal an id in kImageModels exactly:
// catalog_entries_with_tag compares whole ids, so renaming the model in one place only would leave
// it with no matching rows.
constexpr std::string_view kSd15[] = {"sd15-q8"};

// The FLUX rows need further files (VAE, text encoders) that no download here fetches; the
// notes say so rather than promise them.
constexpr ImageModelEntry kImageModels[] = {
    {"sd15-q8", "Stable Diffusion 1.5", "CreativeML-OpenRAIL-M",
     "second-state/stable-diffusion-v1-5-GGUF", "stable-diffusion-v1-5-pruned-emaonly-Q8_0.gguf",
     "O clássico leve — roda em qualquer GPU, ideal pra testar a engine.",
     "medido aqui: 512x512 em 15s numa RTX 3060; segue prompts de forma simples", 1.76f, 7.0f,
     ImageFamily::StableDiffusion},
    {"flux2-klein-4b", "FLUX.2 Klein 4B", "FLUX-Klein", "unsloth/FLUX.2-klein-4B-GGUF",
     "flux-2-klein-4b-Q4_K_M.gguf",
     "Geração atual em formato enxuto — qualidade bem acima do SD 1.5.",
     "FLUX.2 usa mistral-small3.2 como encoder (não incluídos neste download)", 2.6f, 8.0f,
     ImageFamily::Flux2},
    {"sdxl-base", "Stable Diffusion XL", "CreativeML-OpenRAIL-M",
     "gpustack/stable-diffusion-xl-base-1.0-GGUF", "stable-diffusion-xl-base-1.0-Q4_0.gguf",
     "Padrão de mercado para 1024x1024 — ecossistema enorme de estilos.", "", 3.94f, 9.0f,
     ImageFamily::StableDiffusion},
    {"flux2-klein-9b", "FLUX.2 Klein 9B", "FLUX-Klein", "unsloth/FLUX.2-klein-9B-GGUF",
     "flux-2-klein-9b-Q4_K_M.gguf", "O equilíbrio: qualidade FLUX cabendo numa placa de 12 GB.", "",
     5.91f, 11.0f, ImageFamily::Flux2},
    {"flux1-schnell", "FLUX.1 Schnell", "Apache-2.0", "ostrivel/FLUX.1-schnell-gguf",
     "flux1-schnell-Q4_K_S.gguf",
     "Rápido de verdade: 4 passos bastam — licença Apache, uso comercial livre.",
     "precisa de VAE + CLIP-L + T5 (não incluídos neste download)", 6.78f, 12.0f,
     ImageFamily::Flux1},
    {"flux2-dev-q2", "FLUX.2 dev (Q2)", "FLUX-1-dev-non-commercial", "unsloth/FLUX.2-dev-GGUF",
     "flux2-dev-Q2_K.gguf", "O modelo de fronteira, comprimido ao limite para caber em 16 GB.",
     "Q2 perde detalhe; licença não-comercial", 12.86f, 16.0f, ImageFamily::Flux2},
    {"flux2-dev-q4", "FLUX.2 dev (Q4)", "FLUX-1-dev-non-commercial", "unsloth/FLUX.2-dev-GGUF",
     "flux2-dev-Q4_K_M.gguf", "Fronteira em qualidade plena — para 24 GB de VRAM ou mais.",
     "exige placa de 24 GB+; licença não-comercial", 19.96f, 24.0f, ImageFamily::Flux2},
};

// Sizes here are in megabytes, while kImageModels gives gigabytes, so convert before adding the
// two. These rows have no base_models, so catalog_entries_with_tag does not compile for them.
constexpr UpscalerEntry kUpscalers[] = {
    {"esrgan-4x-nmkd", "ESRGAN 4x (NMKD Superscale)", "Dorvane/Real-ESRGAN-GGUF",
     "ESRGAN-4x-NMKD-Superscale-SP_178000_G-F16.gguf",
     "Amplia 4x com nitidez — uso geral. Medido: 512→2048 em 25s.", 33.5f},
    {"esrgan-4x-remacri", "ESRGAN 4x (Remacri)", "Dorvane/Real-ESRGAN-GGUF",
     "ESRGAN-4x-foolhardy_Remacri-F16.gguf",
     "Amplia 4x preservando textura — melhor em fotos e pele.", 33.5f},
    {"esrgan-4x-anime", "Real-ESRGAN 4x (anime)", "Dorvane/Real-ESRGAN-GGUF",
     "RealESRGAN-x4plus_anime-6B-F16.gguf", "Amplia 4x para arte/ilustração — o mais leve (9 MB).",
     9.0f},
};

// The closing numbers are adapter size, encoder size (both MB) and default strength. Both rows
// name the same encoder file, so it counts once when both are fetched: 44.6 + 43.6 + 2528.4 =
// 2616.6 MB.
constexpr StyleRefEntry kStyleRefs[] = {
    {"ipa-sd15", "Referência de estilo", kSd15, "vexmoor/IP-Adapter",
     "models/ip-adapter_sd15.safetensors", "models/image_encoder/model.safetensors",
     "A obra herda a paleta e o clima de uma imagem sua. Exige o encoder de visão (2,5 GB) na "
     "primeira vez.",
     44.6f, 2528.4f, 0.4f},
    {"ipa-face-sd15", "Referência de rosto", kSd15, "vexmoor/IP-Adapter",
     "models/ip-adapter-full-face_sd15.safetensors", "models/image_encoder/model.safetensors",
     "Leva o rosto de uma foto para a obra. Reusa o mesmo encoder de visão.", 43.6f, 2528.4f, 0.5f},
};

constexpr ControlNetEntry kControlNets[] = {
    {"cn-sd15-canny", "Guia de composição (SD 1.5)", kSd15,
     "gristlewood/ControlNet-v1-1_fp16_safetensors", "control_v11p_sd15_canny_fp16.safetensors",
     "Copia a composição de uma imagem e troca o estilo. Aceita qualquer foto — as bordas saem "
     "sozinhas. Medido: +5s.",
     723.0f},
};

// An empty LoraPreset{} leaves steps and cfg without a value, which is not the same as zero. Only
// the first row suggests settings: 6 steps and a cfg of 1.5.
const LoraEntry kLoras[] = {
    {LoraPreset{6u, 1.5f}, "lcm-sd15", "LCM — gerar em 4-8 passos", "lcm", kSd15,
     "latent-consistency/lcm-lora-sdv1-5", "pytorch_lora_weights.safetensors", "openrail++",
     "Corta os passos de 20 para 6. É o maior ganho de velocidade disponível — vale "
     "principalmente na engine CPU.",
     134.6f, 1.0f},
    {LoraPreset{}, "storybook-anime-sd15", "Livro ilustrado (anime)", "storybook_anime", kSd15,
     "palevinter/sd15-storybook-anime-lora", "storybook_anime_lora.safetensors",
     "CreativeML-OpenRAIL-M", "Traço de livro infantil ilustrado, cores chapadas e contorno limpo.",
     37.9f, 0.8f},
    {LoraPreset{}, "pumpkinhead-sd15", "Cabeça de abóbora", "pumpkinhead", kSd15,
     "Kestrum/SD15-Pumpkinhead-LoRA", "SD15-Pumpkinhead-LoRA.safetensors", "CreativeML-OpenRAIL-M",
     "Troca cabeças por abóboras esculpidas. Leve (4,9 MB) e bom para testar o encaixe de "
     "LoRA.",
     4.9f, 0.9f},
};

// A linear scan that stops at the first match, so ids must be unique within a table or the later
// row cannot be reached. Row is deduced from the span, which is why callers pass the accessor's
// result: a raw array would not deduce.
template <class Row>
const Row* find_by_id(std::span<const Row> rows, std::string_view id) {
    auto it = std::find_if(rows.begin(), rows.end(), [id](const Row& r) { return r.id == id; });
    return it == rows.end() ? nullptr : &*it;
}

}  // namespace

std::span<const ImageModelEntry> image_models() {
    return kImageModels;
}
std::span<const UpscalerEntry> upscalers() {
    return kUpscalers;
}
std::span<const StyleRefEntry> style_refs() {
    return kStyleRefs;
}
std::span<const ControlNetEntry> controlnets() {
    return kControlNets;
}
std::span<const LoraEntry> loras() {
    return kLoras;
}

const ImageModelEntry* image_model_by_id(std::string_view id) {
    return find_by_id(image_models(), id);
}
const UpscalerEntry* upscaler_by_id(std::string_view id) {
    return find_by_id(upscalers(), id);
}
const StyleRefEntry* ip_adapter_by_id(std::string_view id) {
    return find_by_id(style_refs(), id);
}
const ControlNetEntry* controlnet_by_id(std::string_view id) {
    return find_by_id(controlnets(), id);
}
const LoraEntry* lora_by_id(std::string_view id) {
    return find_by_id(loras(), id);
}

// The weight is not clamped and does not fall back to the row's default_weight: "lcm-sd15" with
// 0.7 gives ("lcm", 0.7).
std::optional<std::pair<std::string, float>> lora_tag_for_id(std::string_view id, float weight) {
    const LoraEntry* row = lora_by_id(id);
    if (!row) return std::nullopt;
    return std::make_pair(std::string(row->tag), weight);
}

// Unknown ids are skipped, so the result can be shorter than the input and positions need not line
// up. A repeated id gives its name again each time.
std::vector<std::string> image_model_names(std::span<const std::string> ids) {
    std::vector<std::string> out;
    for (const auto& id : ids) {
        if (const auto* row = image_model_by_id(id)) out.emplace_back(row->name);
    }
    return out;
}

}  // namespace tarnvik::ai::local_catalog
