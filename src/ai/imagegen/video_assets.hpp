#pragma once
// The four files of the video model, found by the keywords their names carry.
#include <optional>
#include <span>
#include <string>

#include "ai/imagegen/job.hpp"
#include "base/result.hpp"

namespace tarnvik::ai::imagegen {

// The first missing file is named: "{} não encontrado".
Result<LtxAssets, std::string> check_ltx_assets(const Path& folder);
// The same over the models folder (created when missing).
Result<LtxAssets, std::string> check_ltx_assets_in_data_dir();

}  // namespace tarnvik::ai::imagegen
