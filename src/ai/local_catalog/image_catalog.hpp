#pragma once
// The constant catalogs of image-generation files: base models, upscalers, style and face
// references (IP-Adapter), the composition guide (ControlNet canny) and LoRAs. Lookups
// compare the whole id, case-sensitive, and hand out references to the rows.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnvik::ai::local_catalog {

enum class ImageFamily : uint32_t { StableDiffusion = 0, Flux1 = 1, Flux2 = 2 };

struct ImageModelEntry {
    std::string_view id, name, licence, hf_repo, file, pitch;
    std::string_view note;  // empty when none
    float size_gb = 0;
    float vram_gb = 0;
    ImageFamily family = ImageFamily::StableDiffusion;
};

struct UpscalerEntry {
    std::string_view id, name, hf_repo, file, pitch;
    float size_mb = 0;
};

struct StyleRefEntry {
    std::string_view id, name;
    std::span<const std::string_view> base_models;
    std::string_view hf_repo, file, encoder_file, pitch;
    float size_mb = 0;
    float encoder_size_mb = 0;
    float default_strength = 0;
};

struct ControlNetEntry {
    std::string_view id, name;
    std::span<const std::string_view> base_models;
    std::string_view hf_repo, file, pitch;
    float size_mb = 0;
};

struct LoraPreset {
    std::optional<uint32_t> steps;
    std::optional<float> cfg;
};

struct LoraEntry {
    LoraPreset preset;
    std::string_view id, name, tag;
    std::span<const std::string_view> base_models;
    std::string_view hf_repo, file, licence, pitch;
    float size_mb = 0;
    float default_weight = 0;
};

std::span<const ImageModelEntry> image_models();
std::span<const UpscalerEntry> upscalers();
std::span<const StyleRefEntry> style_refs();
std::span<const ControlNetEntry> controlnets();
std::span<const LoraEntry> loras();

const ImageModelEntry* image_model_by_id(std::string_view id);
const UpscalerEntry* upscaler_by_id(std::string_view id);
const StyleRefEntry* ip_adapter_by_id(std::string_view id);
const ControlNetEntry* controlnet_by_id(std::string_view id);
const LoraEntry* lora_by_id(std::string_view id);

// (the LoRA's tag, the weight unchanged), or none for an unknown id.
std::optional<std::pair<std::string, float>> lora_tag_for_id(std::string_view id, float weight);

// The rows whose base models hold `base_model_id`, in list order.
template <class Row>
std::vector<const Row*> catalog_entries_with_tag(std::span<const Row> rows,
                                                 std::string_view base_model_id) {
    std::vector<const Row*> out;
    for (const Row& row : rows) {
        for (auto id : row.base_models) {
            if (id == base_model_id) {
                out.push_back(&row);
                break;
            }
        }
    }
    return out;
}

// The names of the known image models among `ids`, in input order.
std::vector<std::string> image_model_names(std::span<const std::string> ids);

}  // namespace tarnvik::ai::local_catalog
