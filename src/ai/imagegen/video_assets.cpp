/*
 * Searches a folder once for each file the video model needs, pairing name keywords with the
 * LtxAssets field to fill and a Portuguese label, and ends at the first search that finds nothing
 * with an error built from that label.
 */
#include "ai/imagegen/video_assets.hpp"

#include <fmt/format.h>

#include "ai/imagegen/folders.hpp"
#include "ai/model_lookup/model_lookup.hpp"

namespace tarnvik::ai::imagegen {

Result<LtxAssets, std::string> check_ltx_assets(const Path& folder) {
    struct Row {
        Path LtxAssets::*field;
        std::vector<std::string> keywords;
        const char* label;
    };
    // With both the diffusion model and the VAE absent, the error names the diffusion model, since
    // rows are tried in order.
    const Row rows[] = {
        {&LtxAssets::diffusion_model, {"ltx", "distilled"}, "o modelo de difusão de vídeo (LTX)"},
        {&LtxAssets::vae, {"ltx", "vae"}, "o VAE temporal do LTX"},
        {&LtxAssets::connectors, {"ltx", "connectors"}, "os conectores de embedding do LTX"},
        {&LtxAssets::text_encoder, {"gemma", "it"}, "o text encoder (Gemma)"},
    };
    LtxAssets out;
    for (const auto& row : rows) {
        auto found = model_lookup::find_model_file_by_keywords(folder, row.keywords);
        if (!found) return Err(fmt::format("{} não encontrado", row.label));
        out.*row.field = std::move(*found);
    }
    return out;
}

Result<LtxAssets, std::string> check_ltx_assets_in_data_dir() {
    return check_ltx_assets(models_dir());
}

}  // namespace tarnvik::ai::imagegen
