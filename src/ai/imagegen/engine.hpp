#pragma once
// Finding the `sd-cli` program and running one job with it: validation, a safe output path,
// the VRAM verdict, the command line, a bounded child with an emptied environment, the
// engine's failures as operator texts, and the checks of what it wrote.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ai/imagegen/command_line.hpp"
#include "ai/imagegen/folders.hpp"
#include "ai/imagegen/job.hpp"
#include "base/result.hpp"

namespace tarnvik::ai::imagegen {

// Wall-clock limit of one engine run.
inline constexpr uint64_t kEngineTimeLimitSecs = 1200;

struct EngineRun {
    Path output;
    float seconds = 0.0f;
};

// The configured path (the `diffusion_engine_bin` setting) when not blank, else
// TARNVIK_DIFFUSION_BIN when set, else the first usable candidate. An explicit path that
// fails gives none without trying the candidates.
std::optional<Path> find_diffusion_engine(std::optional<std::string_view> configured);
std::vector<Path> diffusion_engine_candidates();
// The canonical path when `path` is a regular file (not a link) with an execute bit; an
// explicit path must also be absolute.
std::optional<Path> check_engine_binary(const Path& path, bool explicit_path);

// The engine's error output as the operator's message; empty when nothing useful is in it.
std::string map_engine_failure(std::string_view stderr_text);

// The file name the engine writes inside the folder of works.
std::string safe_output_name(std::string_view output_name, bool video);

// The verdict for a job needing `need_mb` with `free_mb` free (none: no usable GPU).
vram::GpuFitVerdict decide_verdict(std::optional<uint64_t> free_mb, uint64_t need_mb,
                                   uint64_t chat_share_mb, bool chat_resident);

// One run without the GPU lease (the pipeline holds it across its stages).
Result<EngineRun, std::string> run_engine(const ImageBackend& backend, const GenerationJob& job,
                                          uint64_t limit_secs = kEngineTimeLimitSecs);
// Validation, then the lease, then `run_engine`.
Result<EngineRun, std::string> run_generation_job(const ImageBackend& backend,
                                                  const GenerationJob& job,
                                                  uint64_t limit_secs = kEngineTimeLimitSecs);

}  // namespace tarnvik::ai::imagegen
