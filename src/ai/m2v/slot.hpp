#pragma once
// The process-wide Model2Vec slot: settled once, by the first caller (the others wait for
// that one load), to a loaded model or to none for the rest of the process. The folder is
// TARNVIK_M2V_DIR when set (even empty, taken as it is), else the first candidate folder
// holding a model.safetensors file.
#include <filesystem>
#include <memory>
#include <optional>

#include "ai/m2v/m2v.hpp"

namespace tarnvik::ai::m2v {

// The loaded model, or null when none could be loaded. Settles the slot on first use and
// logs "model2vec carregado (N tokens, 256d)" or "model2vec indisponível (…) — fusão segue
// sem ele".
std::shared_ptr<const M2vModel> m2v_model();

// The folder the slot loads from (for the log and tests).
std::filesystem::path m2v_model_folder();

// Test seam: forgets the settled slot so the next m2v_model() settles it again.
void reset_m2v_slot_for_tests();

}  // namespace tarnvik::ai::m2v
