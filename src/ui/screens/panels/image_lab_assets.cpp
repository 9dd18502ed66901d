// The image lab's files on disk at start-up and the job options read from its selections.
#include <algorithm>
#include <cmath>
#include <limits>
#include <system_error>

#include "ai/gguf/status.hpp"
#include "ai/imagegen/folders.hpp"
#include "ai/local_catalog/image_catalog.hpp"
#include "ai/local_catalog/paths/paths.hpp"
#include "ui/screens/panels/image_lab.hpp"

namespace tarnvik::ui::panels {
namespace {

namespace cat = ai::local_catalog;
namespace stdfs = std::filesystem;

// `a/b/x.bin` gives `x.bin`; a name without a slash comes back whole, and one that ends in a slash
// gives an empty string.
std::string last_component(std::string_view repo_path) {
    const auto slash = repo_path.rfind('/');
    return std::string(slash == std::string_view::npos ? repo_path : repo_path.substr(slash + 1));
}

}  // namespace

std::optional<std::string> existing_file_in(const stdfs::path& folder, std::string_view name) {
    const stdfs::path p = folder / stdfs::path(std::string(name));
    // With an error code the check does not throw; a path that cannot be examined counts as
    // absent.
    std::error_code ec;
    if (!stdfs::exists(p, ec)) return std::nullopt;
    return p.string();
}

void detect_installed_image_assets(PanelsState& s) {
    const stdfs::path models = cat::paths::models_root_dir();
    const stdfs::path loras = ai::imagegen::loras_dir();
    if (!s.active_image_model_path) {
        // Catalog order decides: the first row whose file exists is taken, and its id is stored
        // along with the path.
        for (const auto& row : cat::image_models()) {
            if (auto p = existing_file_in(models, row.file)) {
                s.active_image_model_path = std::move(p);
                s.active_image_model_id = std::string(row.id);
                break;
            }
        }
    }
    if (!s.upscaler_path) {
        for (const auto& row : cat::upscalers()) {
            if (auto p = existing_file_in(models, row.file)) {
                s.upscaler_path = std::move(p);
                break;
            }
        }
    }
    if (!s.controlnet_path) {
        for (const auto& row : cat::controlnets()) {
            // Any folder in the catalog name is dropped, as the file is looked for directly in the
            // models folder.
            if (auto p = existing_file_in(models, last_component(row.file))) {
                s.controlnet_path = std::move(p);
                break;
            }
        }
    }
    // The check for an empty list has to come first, because `front()` below needs at least one
    // row.
    if (!s.style_adapter_path && !cat::style_refs().empty()) {
        // The first row's encoder is used with whichever adapter is found. If it is missing, no
        // adapter is preselected, since current_style_reference needs both files.
        const auto encoder =
            existing_file_in(models, last_component(cat::style_refs().front().encoder_file));
        if (encoder) {
            for (const auto& row : cat::style_refs()) {
                if (auto adapter = existing_file_in(models, last_component(row.file))) {
                    s.style_adapter_path = std::move(adapter);
                    s.vision_encoder_path = encoder;
                    s.style_ref_strength = row.default_strength;
                    break;
                }
            }
        }
    }
    // Unlike the single choices above, every installed LoRA is recorded. None is switched on,
    // since `lora_selection` is not touched.
    for (const auto& row : cat::loras()) {
        if (s.lora_files.count(row.id)) continue;
        if (auto p = existing_file_in(loras, std::string(row.tag) + ".safetensors")) {
            s.lora_files.emplace(std::string(row.id), std::move(*p));
        }
    }
}

PanelsState new_panels_state(std::optional<db::DbPool> pool) {
    PanelsState s;
    s.pool = std::move(pool);
    read_path_values(s);
    // Read once here, at start-up; jobs read them again afterwards.
    s.local_model = ai::gguf::local_model_facts();
    // Comes last because it fills only fields that are still unset, so a value set earlier wins
    // over a file found on disk.
    detect_installed_image_assets(s);
    return s;
}

namespace {

// The catalog rows of the switched-on LoRAs whose files are installed.
template <class F>
void for_each_active_lora_row(const PanelsState& s, F f) {
    if (s.lora_selection.empty() || s.lora_files.empty()) return;
    for (const auto& [id, weight] : s.lora_selection) {
        (void)weight;
        if (!s.lora_files.count(id)) continue;
        // An id that the catalog does not know is passed over.
        if (const auto* row = cat::lora_by_id(id)) f(*row);
    }
}

}  // namespace

std::optional<uint32_t> lora_steps_override(const PanelsState& s) {
    std::optional<uint32_t> out;
    for_each_active_lora_row(s, [&](const cat::LoraEntry& row) {
        // Presets of 8 and 4 steps give 4, whatever the order. Rows without a step preset do not
        // count, and if none has one the result stays empty.
        if (row.preset.steps) out = out ? std::min(*out, *row.preset.steps) : *row.preset.steps;
    });
    return out;
}

std::optional<float> lora_cfg_override(const PanelsState& s) {
    std::optional<float> out;
    for_each_active_lora_row(s, [&](const cat::LoraEntry& row) {
        // The test is for presence, not for value, so a preset CFG of 0 counts and wins as the
        // smallest.
        if (row.preset.cfg) out = out ? std::min(*out, *row.preset.cfg) : *row.preset.cfg;
    });
    return out;
}

std::optional<ai::imagegen::StyleReference> current_style_reference(const PanelsState& s) {
    if (!s.style_adapter_path || !s.vision_encoder_path || !s.style_ref_image ||
        !s.active_image_model_id)
        return std::nullopt;
    // The model's id serves as the tag to search for: with no adapter entry tagged for it, the
    // reference is left out even when all files are set.
    if (cat::catalog_entries_with_tag(cat::style_refs(), *s.active_image_model_id).empty())
        return std::nullopt;
    return ai::imagegen::StyleReference{*s.style_adapter_path, *s.vision_encoder_path,
                                        *s.style_ref_image, s.style_ref_strength};
}

std::optional<ai::imagegen::ControlGuide> current_control_guide(const PanelsState& s) {
    if (!s.controlnet_path || !s.guide_image || !s.active_image_model_id) return std::nullopt;
    if (cat::catalog_entries_with_tag(cat::controlnets(), *s.active_image_model_id).empty())
        return std::nullopt;
    // The last two values are fixed here and not read from the state, unlike the strength of the
    // style reference.
    return ai::imagegen::ControlGuide{*s.controlnet_path, *s.guide_image, 0.9f, true};
}

uint64_t selected_model_vram_mb(const PanelsState& s) {
    if (!s.active_image_model_id) return 0;
    const auto* row = cat::image_model_by_id(*s.active_image_model_id);
    if (row == nullptr) return 0;
    // Binary units, unlike the decimal download sizes: 6 GB gives 6144 MB.
    const double mb = static_cast<double>(row->vram_gb) * 1024.0;
    // Also catches NaN and negative values, which end as the same 0 that stands for an unknown
    // need.
    if (!(mb > 0.0)) return 0;
    // Keeps the cast below within the range of uint64_t, beyond which the conversion is undefined.
    if (mb >= static_cast<double>(std::numeric_limits<uint64_t>::max()))
        return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(mb);
}

}  // namespace tarnvik::ui::panels
