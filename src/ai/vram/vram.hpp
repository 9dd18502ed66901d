#pragma once
// GPU memory probes, the process-wide GPU lease and the hardware records. The records carry
// `fields` and `kName` so that the shell's diagnostic text form of its messages prints them.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::ai::vram {

// One graphics or accelerator device.
struct Gpu {
    std::string name;
    uint64_t vram_mb = 0;
    std::string_view vendor = "desconhecida";  // "nvidia", "amd", "apple", "intel", "desconhecida"
    std::optional<std::string> gguf_backend;   // absent when found only through nvidia-smi
    bool unified_memory = false;
    bool operator==(const Gpu&) const = default;
    template <class V>
    void fields(V& v) const {
        v("name", name);
        v("vram_mb", vram_mb);
        v("vendor", vendor);
        v("gguf_backend", gguf_backend);
        v("unified_memory", unified_memory);
    }
    static constexpr std::string_view kName = "Gpu";
};

struct HardwareProfile {
    uint64_t ram_total_mb = 0;
    uint64_t ram_available_mb = 0;
    unsigned cpu_cores = 1;
    std::string cpu_brand = "CPU desconhecida";
    std::vector<Gpu> gpus;
    template <class V>
    void fields(V& v) const {
        v("ram_total_mb", ram_total_mb);
        v("ram_available_mb", ram_available_mb);
        v("cpu_cores", cpu_cores);
        v("cpu_brand", cpu_brand);
        v("gpus", gpus);
    }
    static constexpr std::string_view kName = "HardwareProfile";
};

// CPU brand and count and the memory figures of the host; `gpus` stays empty.
HardwareProfile probe_host_profile();

// "{:.0} GB RAM · {} núcleos · {}" with the phrase of the first GPU.
std::string gpu_backend_summary(const HardwareProfile& profile);

// The vendor of a device from its backend name, name and description (keyword rule).
std::string_view vendor_for(std::string_view backend, std::string_view name,
                            std::string_view description);

// Trimmed, an optional "+", one or more ASCII digits fitting 64 bits.
std::optional<uint64_t> parse_unsigned_field(std::string_view field);

// nvidia-smi output parsers: the largest free-memory line; the (name, total) lines.
std::optional<uint64_t> parse_free_vram_output(std::string_view stdout_text);
std::vector<Gpu> parse_gpu_list_output(std::string_view stdout_text);

// Free GPU memory in MiB from nvidia-smi (the largest over all GPUs), or none.
std::optional<uint64_t> query_gpu_free_vram_mb();
// The GPUs nvidia-smi lists; empty when it is missing, fails or says nothing usable.
std::vector<Gpu> query_nvidia_gpu_list();

// The exclusive right to run a GPU job, held for a whole image job or pipeline. An
// exception that unwinds through a holder marks the lease as broken: later holders log a
// warning and go on.
class GpuLease {
  public:
    GpuLease(GpuLease&&) noexcept = default;
    GpuLease& operator=(GpuLease&&) noexcept = default;
    ~GpuLease();

  private:
    friend GpuLease acquire_gpu_lease();
    explicit GpuLease(std::unique_lock<std::mutex> lock);
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_start_ = 0;
};

// Blocks until the lease is free; no time limit, no cancellation.
GpuLease acquire_gpu_lease();

struct GpuFitVerdict {
    enum class Kind : uint8_t { FitsBesideChat, FitsIfChatLeaves, Tight, DoesNotFit, NoUsableGpu };
    Kind kind = Kind::NoUsableGpu;
    uint64_t free_mb = 0;
    uint64_t needed_mb = 0;
};

std::string gpu_fit_verdict_text(const GpuFitVerdict& verdict);

}  // namespace tarnvik::ai::vram
