#include "ai/gguf/backend.hpp"

#include <cstdio>
#include <iterator>
#include <mutex>

#include <ggml-backend.h>
#include <llama.h>

#include "ai/gguf/utf8/utf8.hpp"
#include "base/text/text.hpp"
#include "envstore/envstore.hpp"

#ifndef TARNVIK_LLAMA_BACKEND_DIR
#error "TARNVIK_LLAMA_BACKEND_DIR must name the folder of the CPU backend libraries"
#endif

namespace tarnvik::ai::gguf {
namespace {

// llama.cpp's (and ggml's) log: written to stderr only with TARNVIK_GGUF_LOGS on; while a
// capture is open its error lines are kept, so a failure that llama.cpp reports only as a
// null result can say why.
struct LlamaLog {
    std::mutex mu;
    bool forward = false;
    bool capturing = false;
    bool in_error = false;  // the last line was an error (a continuation belongs to it)
    std::vector<std::string> errors;
};

LlamaLog& llama_log() {
    static LlamaLog l;
    return l;
}

void runtime_log(ggml_log_level level, const char* text, void*) {
    auto& l = llama_log();
    std::lock_guard lock(l.mu);
    if (l.forward && text) std::fputs(text, stderr);
    if (!l.capturing || !text) return;
    if (level == GGML_LOG_LEVEL_CONT) {
        if (l.in_error && !l.errors.empty()) l.errors.back() += text;
        return;
    }
    l.in_error = level == GGML_LOG_LEVEL_ERROR;
    if (l.in_error && l.errors.size() < 16) l.errors.emplace_back(text);
}

std::mutex& backend_mutex() {
    static std::mutex m;
    return m;
}
bool g_backend_initialised = false;

BackendDeviceType map_type(enum ggml_backend_dev_type t) {
    switch (t) {
        case GGML_BACKEND_DEVICE_TYPE_CPU:
            return BackendDeviceType::Cpu;
        case GGML_BACKEND_DEVICE_TYPE_GPU:
            return BackendDeviceType::Gpu;
        case GGML_BACKEND_DEVICE_TYPE_IGPU:
            return BackendDeviceType::IntegratedGpu;
        case GGML_BACKEND_DEVICE_TYPE_ACCEL:
            return BackendDeviceType::Accelerator;
        default:
            return BackendDeviceType::Other;
    }
}

const char* or_empty(const char* s) {
    return s ? s : "";
}

Result<std::vector<BackendDevice>, std::string> enumerate_devices() {
    if (auto r = init_llama_backend(); !r) return Err(r.error());
    std::vector<BackendDevice> out;
    const size_t n = ggml_backend_dev_count();
    for (size_t i = 0; i < n; ++i) {
        ggml_backend_dev_t dev = ggml_backend_dev_get(i);
        ggml_backend_dev_props props{};
        ggml_backend_dev_get_props(dev, &props);
        BackendDevice d;
        d.index = i;
        d.name = or_empty(props.name);
        d.description = or_empty(props.description);
        d.backend = or_empty(ggml_backend_reg_name(ggml_backend_dev_backend_reg(dev)));
        d.memory_total = props.memory_total;
        d.memory_free = props.memory_free;
        d.type = map_type(props.type);
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace

bool is_accelerator(BackendDeviceType t) {
    return t == BackendDeviceType::Gpu || t == BackendDeviceType::IntegratedGpu ||
           t == BackendDeviceType::Accelerator;
}

bool gguf_logs_enabled() {
    auto v = envstore::get("TARNVIK_GGUF_LOGS");
    if (!v) return false;
    std::string w = *v;
    for (auto& c : w) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return w == "1" || w == "on" || w == "yes" || w == "true";
}

Result<void, std::string> init_llama_backend() {
    std::lock_guard lock(backend_mutex());
    if (g_backend_initialised) return {};
    {
        std::lock_guard log_lock(llama_log().mu);
        llama_log().forward = gguf_logs_enabled();
    }
    // Installed first, so loading the backends writes nothing either (unless logs are on).
    llama_log_set(runtime_log, nullptr);
    // The CPU backend is built as loadable variants; take them from our own install only
    // (ggml's default search would also look in the working directory).
    if (ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU) == nullptr) {
        ggml_backend_load_all_from_path(TARNVIK_LLAMA_BACKEND_DIR);
    }
    if (ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU) == nullptr) {
        return Err(
            std::string("backend: no CPU backend could be loaded from " TARNVIK_LLAMA_BACKEND_DIR));
    }
    llama_backend_init();
    g_backend_initialised = true;
    return {};
}

LlamaErrorCapture::LlamaErrorCapture() {
    auto& l = llama_log();
    std::lock_guard lock(l.mu);
    l.capturing = true;
    l.in_error = false;
    l.errors.clear();
}

LlamaErrorCapture::~LlamaErrorCapture() {
    auto& l = llama_log();
    std::lock_guard lock(l.mu);
    l.capturing = false;
    l.errors.clear();
}

std::optional<std::string> LlamaErrorCapture::reason() const {
    auto& l = llama_log();
    std::lock_guard lock(l.mu);
    // llama.cpp ends a failed load with lines that only say it failed ("failed to load
    // model", "... failed to load model from <path>"); the cause is in the lines before
    // them, often from ggml's own file reader. Those are kept in the order they came (the
    // cause first); the generic lines only when nothing else was said.
    std::vector<std::string> lines;
    for (const auto& raw : l.errors) {
        std::string line = raw;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        for (auto& c : line) {
            if (c == '\n' || c == '\r') c = ' ';
        }
        if (!line.empty()) lines.push_back(std::move(line));
    }
    auto generic = [](const std::string& line) {
        return line.find("failed to load model") != std::string::npos;
    };
    std::string joined;
    for (const auto& line : lines) {
        if (generic(line)) continue;
        if (joined.find(line) != std::string::npos) continue;
        if (!joined.empty()) joined += "; ";
        joined += line;
    }
    if (joined.empty() && !lines.empty()) joined = lines.back();
    if (joined.empty()) return std::nullopt;
    std::string clean = utf8::lossy(joined);
    if (utf8::count_chars(clean) > 400) clean = std::string(text::first_scalars(clean, 400)) + "…";
    return clean;
}

const Result<std::vector<BackendDevice>, std::string>& backend_device_list() {
    static const Result<std::vector<BackendDevice>, std::string> list = enumerate_devices();
    return list;
}

Result<std::vector<BackendDevice>, std::string> list_accelerator_devices() {
    const auto& all = backend_device_list();
    if (!all) return Err(all.error());
    std::vector<BackendDevice> out;
    for (const auto& d : all.value()) {
        if (is_accelerator(d.type)) out.push_back(d);
    }
    return out;
}

vram::Gpu gpu_from_device(const BackendDevice& d) {
    vram::Gpu g;
    g.name = d.description.empty() ? d.name : d.description;
    g.vram_mb = d.memory_total >> 20;
    g.gguf_backend = d.backend;
    g.vendor = vram::vendor_for(d.backend, d.name, d.description);
    g.unified_memory = d.type == BackendDeviceType::IntegratedGpu || g.vendor == "apple";
    return g;
}

vram::HardwareProfile probe_hardware_profile() {
    auto p = vram::probe_host_profile();
    if (auto devs = list_accelerator_devices()) {
        for (const auto& d : devs.value()) p.gpus.push_back(gpu_from_device(d));
    }
    if (p.gpus.empty()) p.gpus = vram::query_nvidia_gpu_list();
    return p;
}

}  // namespace tarnvik::ai::gguf
