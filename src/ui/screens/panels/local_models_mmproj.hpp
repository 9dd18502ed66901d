#pragma once
// Keeps the multimodal projector setting in step when the local GGUF model changes.
#include <filesystem>
#include <optional>

#include "db/pool.hpp"

namespace tarnvik::ui::panels {

// Call before the new model is recorded: a projector the operator chose stays, the old
// model's companion gives way to the new model's one, none clears the setting. Writes
// TARNVIK_GGUF_MMPROJ and, with a pool, the "gguf_mmproj" setting; never fails.
void reconcile_mmproj(const std::optional<db::DbPool>& pool,
                      const std::filesystem::path& new_model);

}  // namespace tarnvik::ui::panels
