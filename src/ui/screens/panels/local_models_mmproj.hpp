#pragma once
// Keeps the multimodal projector setting in step when the local GGUF model changes.
#include <filesystem>
#include <string>

namespace tarnvik::ui::panels {

// Call before the new model is recorded: a projector the operator chose stays, the old
// model's companion gives way to the new model's one, none clears it. Sets (or unsets)
// TARNVIK_GGUF_MMPROJ and returns the value the "gguf_mmproj" setting takes (empty for
// none); never fails.
std::string reconcile_mmproj(const std::filesystem::path& new_model);

}  // namespace tarnvik::ui::panels
