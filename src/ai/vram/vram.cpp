/*
 * Collects CPU, memory and GPU figures, words them for display and serialises GPU work within the
 * process. The host figures come from /proc and sysconf, the GPU figures from nvidia-smi, whose
 * output goes through parsers that can also be called on their own. A probe that fails leaves a
 * default, an empty list or no value instead of raising an error. The lease is a process-wide
 * mutex plus a flag that remembers whether a holder was ever unwound by an exception.
 */
#include "ai/vram/vram.hpp"

#include <unistd.h>

#include <atomic>
#include <exception>

#include <fmt/format.h>

#include "ai/gguf/utf8/utf8.hpp"
#include "base/fs.hpp"
#include "base/text/text.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "process_security/child_process.hpp"

namespace tarnvik::ai::vram {
namespace {

// Returns a view into the argument, so the text behind it must outlive the result.
std::string_view trim_ascii(std::string_view s) {
    auto ws = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
    };
    while (!s.empty() && ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && ws(s.back())) s.remove_suffix(1);
    return s;
}

// Empty lines are kept: "a\r\n" gives "a" and "", and an empty text gives one empty line. Callers
// rely on their own parsing to skip these.
std::vector<std::string> split_lines(std::string_view text) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos <= text.size()) {
        auto nl = text.find('\n', pos);
        auto line =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.emplace_back(line);
        if (nl == std::string_view::npos) break;
        pos = nl + 1;
    }
    return lines;
}

// stdout of a successful nvidia-smi run with the given query, or none.
std::optional<std::string> run_nvidia_smi(std::vector<std::string> args) {
    process_security::Command cmd;
    cmd.program = "nvidia-smi";
    cmd.args = std::move(args);
    auto out = process_security::run_bounded_process(cmd, 3);
    if (!out || out->status != 0) return std::nullopt;
    return gguf::utf8::lossy(out->stdout_bytes);
}

// The colon must follow the key directly, so a longer name with the same beginning does not match.
// "MemTotal:   16384000 kB" gives 16384000, which probe_host_profile shifts to 16000. The first
// matching line decides, even if its number does not parse.
std::optional<uint64_t> meminfo_kb(std::string_view text, std::string_view key) {
    for (auto& line : split_lines(text)) {
        std::string_view l = line;
        if (l.substr(0, key.size()) != key || l.size() <= key.size() || l[key.size()] != ':')
            continue;
        auto rest = trim_ascii(l.substr(key.size() + 1));
        auto sp = rest.find(' ');
        return parse_unsigned_field(rest.substr(0, sp));
    }
    return std::nullopt;
}

std::mutex& gpu_mutex() {
    static std::mutex m;
    return m;
}
// Never cleared, so after one broken lease each later acquisition in this process logs the
// warning.
std::atomic<bool> g_lease_broken{false};

}  // namespace

HardwareProfile probe_host_profile() {
    HardwareProfile p;
    if (auto info = fs::read_regular_file_bounded("/proc/cpuinfo", 8 << 20)) {
        for (auto& line : split_lines(*info)) {
            std::string_view l = line;
            if (l.substr(0, 10) != "model name") continue;
            auto colon = l.find(':');
            if (colon == std::string_view::npos) continue;
            auto brand = trim_ascii(l.substr(colon + 1));
            if (!brand.empty()) p.cpu_brand = gguf::utf8::lossy(brand);
            // Each logical CPU repeats the line, so the first one with a colon is enough. An empty
            // brand keeps the default text.
            break;
        }
    }
    // sysconf returns -1 on failure, and the count must not fall below 1.
    long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    p.cpu_cores = n > 0 ? static_cast<unsigned>(n) : 1;
    if (auto mem = fs::read_regular_file_bounded("/proc/meminfo", 1 << 20)) {
        // Figures are in KiB: bytes >> 20 is KiB >> 10.
        if (auto t = meminfo_kb(*mem, "MemTotal")) p.ram_total_mb = *t >> 10;
        if (auto a = meminfo_kb(*mem, "MemAvailable")) p.ram_available_mb = *a >> 10;
    }
    return p;
}

std::string gpu_backend_summary(const HardwareProfile& profile) {
    std::string phrase;
    if (profile.gpus.empty()) {
        phrase = "sem GPU dedicada (CPU only)";
    } else {
        // Only the first entry is described, so the order of `gpus` decides what the user sees. An
        // entry from parse_gpu_list_output has no backend and takes the first phrase; with a
        // backend, 24576 MB is shown as 24 GB.
        const auto& g = profile.gpus.front();
        if (!g.gguf_backend) {
            phrase = fmt::format("{} detectada · backend GGUF não incluído", g.name);
        } else if (g.unified_memory) {
            phrase = fmt::format("{} · {:.0f} GB unificada · {}", g.name,
                                 static_cast<double>(g.vram_mb) / 1024.0, *g.gguf_backend);
        } else {
            phrase = fmt::format("{} · {:.0f} GB VRAM · {}", g.name,
                                 static_cast<double>(g.vram_mb) / 1024.0, *g.gguf_backend);
        }
    }
    return fmt::format("{:.0f} GB RAM · {} núcleos · {}",
                       static_cast<double>(profile.ram_total_mb) / 1024.0, profile.cpu_cores,
                       phrase);
}

// The first matching group wins, so a device whose joined text holds both "cuda" and "intel" is
// "nvidia". The keywords are lower case because the text is lowered first. The results are
// literals, so the views never dangle.
std::string_view vendor_for(std::string_view backend, std::string_view name,
                            std::string_view description) {
    auto joined = text::ascii_lower(fmt::format("{} {} {}", backend, name, description));
    auto has = [&](std::string_view k) { return joined.find(k) != std::string::npos; };
    if (has("nvidia") || has("cuda")) return "nvidia";
    if (has("amd") || has("radeon") || has("rocm") || has("hip")) return "amd";
    if (has("apple") || has("metal")) return "apple";
    if (has("intel")) return "intel";
    return "desconhecida";
}

std::optional<uint64_t> parse_unsigned_field(std::string_view field) {
    return text::parse_unsigned_decimal(trim_ascii(field));
}

std::optional<uint64_t> parse_free_vram_output(std::string_view stdout_text) {
    std::optional<uint64_t> best;
    for (auto& line : split_lines(stdout_text)) {
        // Takes the maximum and not the sum: "8123\n20480\n" gives 20480. Lines that are not a
        // plain number, such as the empty last one, are passed over.
        if (auto v = parse_unsigned_field(line); v && (!best || *v > *best)) best = v;
    }
    return best;
}

std::vector<Gpu> parse_gpu_list_output(std::string_view stdout_text) {
    std::vector<Gpu> out;
    for (auto& line : split_lines(stdout_text)) {
        // Splits at the first comma: "Card A, 24576" gives the name "Card A" and 24576. A line
        // whose remainder is not a plain number is dropped whole.
        auto comma = line.find(',');
        if (comma == std::string::npos) continue;
        auto total = parse_unsigned_field(std::string_view(line).substr(comma + 1));
        if (!total) continue;
        Gpu g;
        g.name = std::string(trim_ascii(std::string_view(line).substr(0, comma)));
        g.vram_mb = *total;
        g.vendor = "nvidia";
        out.push_back(std::move(g));
    }
    return out;
}

std::optional<uint64_t> query_gpu_free_vram_mb() {
    // `nounits` matters because parse_unsigned_field accepts digits only and would reject a figure
    // followed by a unit.
    auto out = run_nvidia_smi({"--query-gpu=memory.free", "--format=csv,noheader,nounits"});
    if (!out) return std::nullopt;
    return parse_free_vram_output(*out);
}

std::vector<Gpu> query_nvidia_gpu_list() {
    auto out = run_nvidia_smi({"--query-gpu=name,memory.total", "--format=csv,noheader,nounits"});
    if (!out) return {};
    return parse_gpu_list_output(*out);
}

// The count of exceptions in flight is stored so that a lease taken inside a destructor during
// unwinding, where it is already 1, is not marked broken when it ends normally.
GpuLease::GpuLease(std::unique_lock<std::mutex> lock)
    : lock_(std::move(lock)), exceptions_at_start_(std::uncaught_exceptions()) {}

GpuLease::~GpuLease() {
    // A moved-from lease owns no lock and reports nothing. This body runs before `lock_` is
    // destroyed, so the flag is set while the mutex is still held and the next holder is sure to
    // see it.
    if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) {
        g_lease_broken.store(true);
    }
}

// The mutex is not recursive: a thread that holds the lease must not ask for it again, and the
// lease must end on the thread that took it.
GpuLease acquire_gpu_lease() {
    std::unique_lock lock(gpu_mutex());
    if (g_lease_broken.load()) {
        log::warn(log::targets::kAiVram,
                  "lease de GPU envenenado por pânico anterior; recuperando");
    }
    return GpuLease(std::move(lock));
}

// Words a verdict reached elsewhere: `kind` picks the sentence and the two figures are only
// printed, not compared. 6144 MB is shown as 6.0 GB.
std::string gpu_fit_verdict_text(const GpuFitVerdict& v) {
    auto gib = [](uint64_t mb) { return static_cast<float>(mb) * (1.0f / 1024.0f); };
    const float f = gib(v.free_mb), n = gib(v.needed_mb);
    switch (v.kind) {
        case GpuFitVerdict::Kind::FitsBesideChat:
            return fmt::format(
                "GPU: {:.1f} GB livres, o trabalho pede {:.1f} GB — roda junto com o chat", f, n);
        case GpuFitVerdict::Kind::FitsIfChatLeaves:
            return fmt::format(
                "GPU: {:.1f} GB livres para {:.1f} GB — o modelo de chat sai da VRAM e volta "
                "depois",
                f, n);
        case GpuFitVerdict::Kind::Tight:
            return fmt::format(
                "GPU apertada ({:.1f} GB livres para {:.1f} GB) — pesos na RAM, compute na GPU: "
                "mais lento que o "
                "normal, muito mais rápido que CPU",
                f, n);
        case GpuFitVerdict::Kind::DoesNotFit:
            return fmt::format(
                "não cabe na GPU ({:.1f} GB livres para {:.1f} GB) — rodando em CPU, vai demorar "
                "minutos",
                f, n);
        // Leaves the switch for the closing return, which needs no figures and also covers a value
        // outside the enumeration.
        case GpuFitVerdict::Kind::NoUsableGpu:
            break;
    }
    return "sem GPU utilizável — rodando em CPU";
}

}  // namespace tarnvik::ai::vram
