#pragma once
// The engine interface and its one implementer, the stable-diffusion.cpp `sd-cli` program:
// a job, its output path and the VRAM verdict become the program's argument list (each
// argument a separate text, no shell).
#include <optional>
#include <string>
#include <vector>

#include "ai/imagegen/job.hpp"
#include "ai/vram/vram.hpp"
#include "base/result.hpp"

namespace tarnvik::ai::imagegen {

class ImageBackend {
  public:
    virtual ~ImageBackend() = default;
    virtual std::string name() const = 0;
    virtual Path binary_path() const = 0;
    virtual bool capability() const = 0;
    virtual Result<std::vector<std::string>, std::string> build_args(
        const GenerationJob& job, const Path& output, const vram::GpuFitVerdict& verdict) const = 0;
    virtual std::optional<std::string> optional_text() const = 0;
};

class SdCliBackend final : public ImageBackend {
  public:
    explicit SdCliBackend(Path binary) : binary_(std::move(binary)) {}
    std::string name() const override { return "stable-diffusion.cpp"; }
    Path binary_path() const override { return binary_; }
    bool capability() const override { return true; }
    Result<std::vector<std::string>, std::string> build_args(
        const GenerationJob& job, const Path& output,
        const vram::GpuFitVerdict& verdict) const override;
    std::optional<std::string> optional_text() const override { return std::nullopt; }

  private:
    Path binary_;
};

// True for the verdicts that leave the run on the GPU.
bool verdict_uses_gpu(const vram::GpuFitVerdict& verdict);

std::vector<std::string> build_sd_cli_args(const GenerationJob& job, const Path& output,
                                           const vram::GpuFitVerdict& verdict);

// A path as the engine and the operator see it: bytes that are not UTF-8 become U+FFFD.
std::string display_path(const Path& p);

}  // namespace tarnvik::ai::imagegen
