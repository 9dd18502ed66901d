/*
 * Copies the shell's hardware record field by field into a new catalog profile, with the GPUs kept
 * in their order.
 */
#include "ui/panels/view/hardware.hpp"

namespace tarnvik::ui::panels::view {

ai::vram::HardwareProfile vram_hardware(const state::HardwareProfile& hw) {
    ai::vram::HardwareProfile out;
    out.ram_total_mb = hw.ram_total_mb;
    out.ram_available_mb = hw.ram_available_mb;
    out.cpu_cores = hw.cpu_cores;
    out.cpu_brand = hw.cpu_brand;
    for (const auto& g : hw.gpus) {
        ai::vram::Gpu v;
        v.name = g.name;
        v.vram_mb = g.vram_mb;
        v.vendor = g.vendor;
        // An empty backend name is not copied, so the field keeps the default of `ai::vram::Gpu`.
        if (!g.gguf_backend.empty()) v.gguf_backend = g.gguf_backend;
        v.unified_memory = g.unified_memory;
        out.gpus.push_back(std::move(v));
    }
    return out;
}

}  // namespace tarnvik::ui::panels::view
