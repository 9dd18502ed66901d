#pragma once
// The machine the model store's views are drawn for: one NVIDIA GPU driven through CUDA, the
// models folder probed with plenty of room.
#include <cstdint>
#include <string>

#include "ui/common/vram_records.hpp"
#include "ui/state/app_state.hpp"

namespace tarnvik::tools::screenshot {

inline void put_cuda_machine(ui::state::AppState& s, uint64_t ram_gb, uint64_t free_ram_gb,
                             unsigned cores, std::string cpu, std::string gpu_name,
                             uint64_t vram_gb) {
    ui::common::HardwareProfile hw;
    hw.ram_total_mb = ram_gb * 1024;
    hw.ram_available_mb = free_ram_gb * 1024;
    hw.cpu_cores = cores;
    hw.cpu_brand = std::move(cpu);
    ui::common::Gpu gpu;
    gpu.name = std::move(gpu_name);
    gpu.vendor = "nvidia";
    gpu.vram_mb = vram_gb * 1024;
    gpu.gguf_backend = "CUDA";
    hw.gpus.push_back(gpu);
    s.panels.hardware = hw;
    s.panels.models_free_bytes = 180'000'000'000ULL;
    s.panels.storage_probed = true;
    s.panels.disk_probe_started = true;
}

}  // namespace tarnvik::tools::screenshot
