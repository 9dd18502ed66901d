/*
 * Turns a path to a GGUF file into a loaded llama model and keeps the latest one in a single
 * process-wide slot. A load checks the path and header, builds a key from the file's identity and
 * the runtime settings, and returns the slot's model when the keys match. Otherwise it empties the
 * slot, fits and loads the file, tries a chat prompt, and only then fills the slot. The slot's
 * mutex is held through all of this, so loads run one after another, while try_peek_model_slot
 * looks without waiting. A progress sink that returns false cancels a load in progress.
 */
#include "ai/gguf/loader.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <mutex>

#include <common/fit.h>
#include <common/log.h>
#include <fmt/format.h>
#include <llama.h>

#include "ai/gguf/backend.hpp"
#include "ai/gguf/chat_template.hpp"
#include "ai/gguf/kept_context.hpp"
#include "ai/gguf/llama_util.hpp"
#include "ai/gguf/prefix_cache.hpp"
#include "ai/gguf/records.hpp"
#include "ai/gguf/status.hpp"
#include "ai/gguf/utf8/utf8.hpp"
#include "base/fs.hpp"
#include "base/text/text.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tarnvik::ai::gguf {
namespace {

// mu guards model and also serialises loading, since load_gguf_model keeps it while the weights
// are read.
struct ModelSlot {
    std::mutex mu;
    std::optional<LoadedGgufModel> model;
};

ModelSlot& model_slot() {
    static ModelSlot s;
    return s;
}

// Compares element by element, so a repeated separator makes no difference: "/m//a.gguf" equals
// "/m/a.gguf". The four-iterator form of std::equal also rejects paths of different lengths.
bool same_components(const std::filesystem::path& a, const std::filesystem::path& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::string display(const std::filesystem::path& p) {
    return utf8::lossy(p.native());
}

// True means carry on. An empty sink cannot cancel, so it counts as true.
bool report(const ProgressSink& sink, LoadPhase phase, float fraction, std::string detail) {
    if (!sink) return true;
    return sink(GgufLoadProgress{phase, fraction, std::move(detail)});
}

// llama.cpp calls this while it maps the tensors; false stops the load.
bool load_progress_callback(float p, void* user_data) {
    const auto* sink = static_cast<const ProgressSink*>(user_data);
    try {
        return report(*sink, load_phase::kLoading, loading_fraction(p),
                      "mapeando tensors do modelo");
    } catch (...) {
        // Nothing may unwind through llama.cpp; a failing sink stops the load.
        return false;
    }
}

// Only the pointer is stored, so the sink must stay alive until the load returns. The const_cast
// just fits the void* field; the callback reads it back as const.
void attach_load_progress(llama_model_params& mp, const ProgressSink* sink) {
    mp.progress_callback = load_progress_callback;
    mp.progress_callback_user_data = const_cast<ProgressSink*>(sink);
}

// Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005. A time before 1970 has
// no unsigned form and yields none, which leaves path and size to identify the file in the key.
std::optional<uint64_t> modified_ns(const struct stat& st) {
    if (st.st_mtim.tv_sec < 0) return std::nullopt;
    return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000000000ull +
           static_cast<uint64_t>(st.st_mtim.tv_nsec);
}

std::string accelerator_label(const std::vector<BackendDevice>& devices) {
    std::vector<std::string> names;
    for (const auto& d : devices) names.push_back(d.backend);
    // std::unique drops only neighbouring duplicates, so the names are sorted first. Devices with
    // backends B, A, B give "A + B".
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string out;
    for (const auto& n : names) {
        if (!out.empty()) out += " + ";
        out += n;
    }
    return out;
}

}  // namespace

// Decides whether loaded weights can be reused. A setting that changes how the model is loaded
// must be compared here, or a change to it would return the old model.
bool operator==(const GgufModelKey& a, const GgufModelKey& b) {
    const auto& x = a.config;
    const auto& y = b.config;
    if (a.file_size != b.file_size || !same_components(a.canonical_path, b.canonical_path) ||
        a.modified_ns != b.modified_ns) {
        return false;
    }
    if (x.context_size != y.context_size || x.batch_size != y.batch_size ||
        x.threads != y.threads || x.device != y.device || x.gpu_layers_mode != y.gpu_layers_mode ||
        x.vram_reserve_mb != y.vram_reserve_mb) {
        return false;
    }
    // The layer count matters only in Count mode. Two Auto keys with gpu_layers 0 and 20 are
    // equal, while in Count mode they differ and force a reload.
    return x.gpu_layers_mode != GpuLayersMode::Count || x.gpu_layers == y.gpu_layers;
}

// Returns exactly the first 8 bytes, which the caller splits into a 4-byte magic and a 4-byte
// version.
Result<std::string, std::string> read_gguf_magic(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Err(fs::os_error_text(errno));
    std::string out(8, '\0');
    size_t got = 0;
    // read may deliver fewer bytes than asked, so the loop goes on from got until the buffer is
    // full, the file ends or an error other than EINTR occurs.
    while (got < out.size()) {
        ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved before close, which may overwrite errno.
            int e = errno;
            ::close(fd);
            return Err(fs::os_error_text(e));
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    if (got < out.size()) return Err(std::string("failed to fill whole buffer"));
    return out;
}

// Lets llama.cpp choose the GPU placement that fits free memory, writing it into mparams, cparams
// and the two buffers. The caller owns the buffers and must not resize or free them before the
// model is loaded.
Result<void, std::string> run_params_fit(const std::filesystem::path& path,
                                         llama_model_params& mparams, llama_context_params& cparams,
                                         uint64_t reserve_mb, uint32_t context_size,
                                         std::vector<float>& tensor_split,
                                         std::vector<char>& overrides) {
    const auto& native = path.native();
    if (!utf8::is_valid(native)) return Err(std::string("caminho GGUF não é UTF-8"));
    if (auto why = nul_byte_reason(native))
        return Err(fmt::format("caminho GGUF contém byte nulo: {}", *why));
    const size_t n_dev = std::max<size_t>(llama_max_devices(), 1);
    // The same reserve applies to each device, in bytes: 1024 MB becomes 1073741824.
    std::vector<size_t> margins(n_dev, static_cast<size_t>(reserve_mb) * 1048576u);
    tensor_split.assign(std::max<size_t>(llama_max_devices(), 1), 0.0f);
    // The vector holds raw bytes, so its length is the number of overrides times the struct size.
    // The zero fill leaves every entry empty before the fit writes any.
    overrides.assign(std::max<size_t>(llama_max_tensor_buft_overrides(), 1) *
                         sizeof(llama_model_tensor_buft_override),
                     0);
    // The fit reports through llama.cpp's common logger; keep it as quiet as llama.cpp is.
    const int saved_verbosity = common_log_get_verbosity_thold();
    if (!gguf_logs_enabled()) common_log_set_verbosity_thold(INT_MIN);
    // The third argument from the end but one is the smallest context the fit may settle for:
    // 2048, or context_size itself when that is lower, such as 1024.
    auto status = common_fit_params(
        native.c_str(), &mparams, &cparams, tensor_split.data(),
        reinterpret_cast<llama_model_tensor_buft_override*>(overrides.data()), margins.data(),
        std::min<uint32_t>(context_size, 2048), nullptr, GGML_LOG_LEVEL_WARN);
    common_log_set_verbosity_thold(saved_verbosity);
    if (status == COMMON_PARAMS_FIT_STATUS_SUCCESS) return {};
    if (status == COMMON_PARAMS_FIT_STATUS_FAILURE) {
        return Err(std::string(
            "ajuste automático de VRAM: could not find allocations that fit available memory"));
    }
    return Err(std::string("ajuste automático de VRAM: hard error during parameter fitting"));
}

// Makes one attempt: picks CPU or GPU, sets the parameters, fits them if asked, loads the file and
// reports what was used. cpu_rerun marks the second attempt after a GPU failure and keeps Auto
// from choosing the GPU again.
Result<FitOutcome, std::string> fit_and_load_model(const std::filesystem::path& canonical_path,
                                                   const GgufRuntimeConfig& config, bool cpu_rerun,
                                                   const ProgressSink& sink) {
    if (!report(sink, load_phase::kFitting, 0.08f,
                cpu_rerun ? "recalculando para CPU" : "selecionando camadas e memória")) {
        return Err(std::string("carregamento GGUF cancelado"));
    }
    if (auto r = init_llama_backend(); !r) return Err(r.error());

    const bool zero_layers =
        config.gpu_layers_mode == GpuLayersMode::Count && config.gpu_layers == 0;
    bool use_gpu = false;
    std::vector<BackendDevice> accelerators;
    auto devices = [&]() -> Result<void, std::string> {
        auto l = list_accelerator_devices();
        if (!l) return Err(l.error());
        accelerators = std::move(l.value());
        return {};
    };
    // Accelerator fails rather than fall back to the CPU. Auto uses the GPU only when a device is
    // listed, and skips the listing on a rerun or with zero layers, which leaves use_gpu false.
    switch (config.device) {
        case GgufDevice::Accelerator: {
            if (zero_layers)
                return Err(std::string("modo GPU é incompatível com TARNVIK_GGUF_GPU_LAYERS=0"));
            if (!cpu_rerun) {
                if (auto r = devices(); !r) return Err(r.error());
            }
            if (cpu_rerun || accelerators.empty()) {
                return Err(fmt::format(
                    "modo GPU exigido, mas este build ({}) não expõe acelerador compatível",
                    kBuildBackends));
            }
            use_gpu = true;
            break;
        }
        case GgufDevice::Cpu:
            break;
        case GgufDevice::Auto:
            if (!cpu_rerun && !zero_layers) {
                if (auto r = devices(); !r) return Err(r.error());
                use_gpu = !accelerators.empty();
            }
            break;
    }

    llama_model_params mparams = llama_model_default_params();
    // On the GPU in a mode other than Count, n_gpu_layers keeps the library's default; in Auto
    // mode run_params_fit then adjusts it.
    if (!use_gpu) {
        mparams.n_gpu_layers = 0;
    } else if (config.gpu_layers_mode == GpuLayersMode::Count) {
        mparams.n_gpu_layers =
            static_cast<int32_t>(std::min<uint64_t>(config.gpu_layers, INT32_MAX));
    }
    llama_context_params cparams = llama_context_default_params();
    cparams.n_ctx = config.context_size;
    // A batch never exceeds the context, nor a micro-batch 512 tokens. With context 4096 and batch
    // 8192, n_batch is 4096 and n_ubatch 512.
    cparams.n_batch = std::min(config.batch_size, config.context_size);
    cparams.n_ubatch = std::min<uint32_t>(cparams.n_batch, 512);
    cparams.n_threads = config.threads;
    cparams.n_threads_batch = config.threads;

    // Owned here: the fitted parameters point into them until the model is loaded.
    std::vector<float> tensor_split;
    std::vector<char> overrides;
    if (use_gpu && config.gpu_layers_mode == GpuLayersMode::Auto) {
        if (auto r = run_params_fit(canonical_path, mparams, cparams, config.vram_reserve_mb,
                                    config.context_size, tensor_split, overrides);
            !r) {
            return Err(r.error());
        }
    }

    const auto& native = canonical_path.native();
    // run_params_fit checks the path only for a GPU in Auto mode, so both checks are needed here
    // for CPU and Count loads. A NUL byte would also cut the C string short.
    if (auto why = nul_byte_reason(native))
        return Err(fmt::format("carregamento GGUF: null byte in string {}", *why));
    if (!utf8::is_valid(native)) {
        return Err(fmt::format("carregamento GGUF: failed to convert path {} to str",
                               display(canonical_path)));
    }
    // Attached after the fit, so the fit gets parameters without this callback and only the real
    // load reports tensor progress.
    attach_load_progress(mparams, &sink);
    llama_model* raw = nullptr;
    std::optional<std::string> why;
    {
        // llama.cpp answers a corrupt or unsupported file with a null model; the reason
        // is only in its log.
        LlamaErrorCapture errors;
        raw = llama_model_load_from_file(native.c_str(), mparams);
        // The reason has to be copied out before the capture goes out of scope.
        if (!raw) why = errors.reason();
    }
    if (!raw) {
        return Err(why ? fmt::format("carregamento GGUF: null result from llama cpp: {}", *why)
                       : std::string("carregamento GGUF: null result from llama cpp"));
    }
    // From here the shared pointer frees the model on every early return, including the zero-layer
    // error below.
    std::shared_ptr<llama_model> model(raw, llama_model_free);

    FitOutcome out;
    if (use_gpu) {
        const int64_t n = mparams.n_gpu_layers;
        // The extra one is the output layer, which can be offloaded as well. For a 32-layer model,
        // layers is 33; a negative n means all 33, 99 is cut to 33 and 20 stays 20.
        const int64_t layers = static_cast<int64_t>(llama_model_n_layer(model.get())) + 1;
        const int64_t used = n < 0 ? layers : std::min(layers, n);
        if (config.device == GgufDevice::Accelerator && n == 0) {
            return Err(
                std::string("modo GPU exigido, mas o ajuste não descarregou nenhuma camada"));
        }
        out.gpu_layers = static_cast<uint32_t>(std::clamp<int64_t>(used, 0, UINT32_MAX));
        // A fit that offloads nothing really runs on the CPU, so the label says so even though a
        // device was found.
        out.backend_label = out.gpu_layers == 0 ? "CPU" : accelerator_label(accelerators);
    } else {
        out.backend_label = "CPU";
        out.gpu_layers = 0;
    }
    out.model_name = gguf_model_identity(model.get(), canonical_path).name;
    // Read back from cparams because the fit receives them by reference and may change them.
    out.context_size = cparams.n_ctx != 0 ? cparams.n_ctx : config.context_size;
    out.model = std::move(model);
    return out;
}

// Runs the cheap checks on path and header before taking the lock, so a bad file is refused
// without disturbing the model in the slot.
Result<LoadedGgufModel, std::string> load_gguf_model(const std::filesystem::path& model_path,
                                                     const ProgressSink& sink, const GgufEnv& env) {
    if (!report(sink, load_phase::kInspecting, 0.03f, "validando cabeçalho e configuração")) {
        return Err(std::string("carregamento GGUF cancelado"));
    }
    const GgufRuntimeConfig config = gguf_runtime_config_from_env(env);

    struct stat st {};
    if (::stat(model_path.c_str(), &st) != 0) {
        // Only a path that leads nowhere is "not found"; a loop of links or a folder that
        // cannot be searched says what the system said.
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR) {
            return Err(fmt::format("modelo GGUF não encontrado: {}", display(model_path)));
        }
        return Err(fmt::format("caminho GGUF inválido: {}", fs::os_error_text(err)));
    }
    {
        auto name = model_path.filename().native();
        std::optional<std::string> ext;
        // A leading dot does not start an extension, so a file named ".gguf" is refused. Only the
        // text after the last dot counts, in either case: "a.b.GGUF" passes.
        if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0 && name != "..") {
            ext = name.substr(dot + 1);
        }
        if (!ext || !utf8::is_valid(*ext) || text::ascii_lower(*ext) != "gguf") {
            return Err(std::string("modelo local precisa ter extensão .gguf"));
        }
    }
    // c_str() ends at the first NUL, so realpath would resolve a shorter path than the one given.
    if (model_path.native().find('\0') != std::string::npos) {
        return Err(
            std::string("caminho GGUF inválido: file name contained an unexpected NUL byte"));
    }
    std::filesystem::path canonical;
    {
        // With a null buffer realpath allocates the result by malloc, hence the free below.
        // Resolving links lets different links to one file share a key.
        char* resolved = ::realpath(model_path.c_str(), nullptr);
        if (!resolved)
            return Err(fmt::format("caminho GGUF inválido: {}", fs::os_error_text(errno)));
        canonical = resolved;
        std::free(resolved);
    }
    struct stat cst {};
    if (::stat(canonical.c_str(), &cst) != 0)
        return Err(fmt::format("metadados GGUF: {}", fs::os_error_text(errno)));
    if (cst.st_size < 24) return Err(std::string("arquivo GGUF truncado (cabeçalho incompleto)"));
    auto magic = read_gguf_magic(canonical);
    if (!magic) return Err(fmt::format("cabeçalho GGUF: {}", magic.error()));
    if (magic->compare(0, 4, "GGUF") != 0)
        return Err(std::string("arquivo selecionado não contém o cabeçalho GGUF"));
    const auto* b = reinterpret_cast<const unsigned char*>(magic->data());
    // The version is little-endian: bytes 3, 0, 0, 0 give 3. The same version stored big-endian
    // reads as 50331648 and is refused. The bytes are unsigned so that values above 127 are not
    // sign-extended.
    const uint32_t version = static_cast<uint32_t>(b[4]) | static_cast<uint32_t>(b[5]) << 8 |
                             static_cast<uint32_t>(b[6]) << 16 | static_cast<uint32_t>(b[7]) << 24;
    if (version < 1 || version > 3)
        return Err(fmt::format("versão GGUF não suportada: {}", version));

    // Size and modification time are part of the key, so a file replaced under the same path
    // normally loads anew.
    GgufModelKey key{modified_ns(cst), config, canonical, static_cast<uint64_t>(cst.st_size)};

    auto& slot = model_slot();
    // Held until return. A second caller for the same file waits here and then finds the finished
    // model in the slot.
    std::lock_guard lock(slot.mu);
    if (slot.model && slot.model->key == key) {
        // The sink's answer is ignored, as nothing is left to cancel.
        report(sink, load_phase::kReady, 1.0f, "pesos reutilizados do cache");
        return *slot.model;
    }
    // The old model goes before the new one is loaded: never two models in memory at once.
    clear_kept_context();  // it holds the old model too
    // The slot stays empty until the new model passes every step, so after a failed or cancelled
    // load the earlier model is gone and the next call loads from the file.
    slot.model.reset();
    clear_prefix_cache();

    const auto t0 = std::chrono::steady_clock::now();
    Result<FitOutcome, std::string> fit = Err(std::string());
    std::optional<std::string> gpu_fallback;
    // An Accelerator setting with zero layers also takes this branch, and fit_and_load_model then
    // rejects the combination.
    const bool cpu_only =
        config.device == GgufDevice::Cpu ||
        (config.gpu_layers_mode == GpuLayersMode::Count && config.gpu_layers == 0);
    if (cpu_only) {
        fit = fit_and_load_model(canonical, config, false, sink);
        if (!fit) return Err(fit.error());
    } else {
        if (auto r = init_llama_backend(); !r) return Err(r.error());
        auto accelerators = list_accelerator_devices();
        if (!accelerators) return Err(accelerators.error());
        const size_t listed = accelerators->size();
        fit = fit_and_load_model(canonical, config, false, sink);
        if (!fit) {
            // With no device listed the first attempt already ran on the CPU, so a rerun would
            // gain nothing. Accelerator mode forbids the fallback.
            if (listed == 0 || config.device == GgufDevice::Accelerator) return Err(fit.error());
            log::warn(log::targets::kAiGguf, "GGUF GPU indisponível; usando fallback CPU");
            std::string first = fit.error();
            fit = fit_and_load_model(canonical, config, true, sink);
            if (!fit) return Err(fit.error());
            // Set only once the CPU attempt has worked, so a value here means the model runs on
            // the CPU and tells why the GPU failed.
            gpu_fallback = std::move(first);
        }
    }
    // A model whose chat prompt cannot be rendered is refused here, not at the first turn.
    if (auto probe = render_chat_prompt(fit->model.get(), canonical, "", "ping", env); !probe) {
        return Err(probe.error());
    }
    // Covers a failed GPU attempt, the CPU rerun and the prompt probe, but not the file checks or
    // the wait for the lock.
    const auto elapsed = std::chrono::steady_clock::now() - t0;

    LoadedGgufModel loaded;
    loaded.key = key;
    loaded.load_ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    loaded.model_path = canonical;
    loaded.backend_label = fit->backend_label;
    loaded.model_name = fit->model_name;
    loaded.gpu_fallback = std::move(gpu_fallback);
    loaded.gpu_layers = fit->gpu_layers;
    loaded.context_size = fit->context_size;
    loaded.model = fit->model;
    loaded.verified = false;
    // The slot keeps its own copy. A later mark_model_verified changes that copy, not the one
    // returned here.
    slot.model = loaded;
    report(sink, load_phase::kReady, 1.0f,
           fmt::format("{} · {} camadas GPU", loaded.backend_label, loaded.gpu_layers));
    return loaded;
}

// Does nothing, yet still succeeds, when the slot is empty or holds another key, so a late result
// cannot mark a different model. Waits while a load holds the lock.
Result<void, std::string> mark_model_verified(const GgufModelKey& key) {
    auto& slot = model_slot();
    std::lock_guard lock(slot.mu);
    if (slot.model && slot.model->key == key) slot.model->verified = true;
    return {};
}

// Never waits for a load. An empty result with busy true means the lock was taken; with busy false
// it means no model is loaded. busy may be null.
std::optional<LoadedGgufModel> try_peek_model_slot(bool* busy) {
    auto& slot = model_slot();
    std::unique_lock lock(slot.mu, std::try_to_lock);
    if (busy) *busy = !lock.owns_lock();
    if (!lock.owns_lock()) return std::nullopt;
    return slot.model;
}

}  // namespace tarnvik::ai::gguf
