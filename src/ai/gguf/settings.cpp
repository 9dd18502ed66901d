/*
 * Reads the runtime's variables into a snapshot and builds the runtime and sampling records from
 * it. Text goes through the plain parsers into the clamped readers, which fall back to a default
 * on malformed input and then force the result into range, so a bad setting doesn't stop a load.
 * The default thread count comes from the CPU affinity and the control group files. The path
 * functions check the disk when called, so their answer can change while the snapshot stays the
 * same.
 */
#include "ai/gguf/settings.hpp"

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "ai/gguf/companion.hpp"
#include "ai/gguf/utf8/utf8.hpp"
#include "base/fs.hpp"
#include "base/text/text.hpp"
#include "envstore/envstore.hpp"

namespace tarnvik::ai::gguf {
namespace {

// capture() keeps only names that start with this, so a setting named otherwise would read as
// unset from a captured snapshot.
constexpr std::string_view kPrefix = "TARNVIK_GGUF_";

// ceil(quota / period) from a cgroup v2 "cpu.max" ("max 100000" means no quota).
std::optional<long> cgroup_v2_quota(const std::string& text) {
    auto sp = text.find(' ');
    if (sp == std::string::npos) return std::nullopt;
    auto quota = text.substr(0, sp);
    if (quota == "max") return std::nullopt;
    long q = 0, p = 0;
    auto pe = text.find_first_of(" \n", sp + 1);
    // The period ends at a space or at the newline that closes the file's line.
    auto period = text.substr(sp + 1, pe == std::string::npos ? std::string::npos : pe - sp - 1);
    if (std::from_chars(quota.data(), quota.data() + quota.size(), q).ec != std::errc() ||
        std::from_chars(period.data(), period.data() + period.size(), p).ec != std::errc() ||
        q <= 0 || p <= 0) {
        return std::nullopt;
    }
    // Rounds up: "150000 100000" is 1.5 CPUs and gives (150000 + 99999) / 100000 = 2, and half a
    // CPU gives 1.
    return std::max<long>(1, (q + p - 1) / p);
}

// Negative numbers come back as they are. A quota of -1, which means no limit in cgroup v1, is
// therefore left to the caller to sort out.
std::optional<long> read_long_file(const std::filesystem::path& p) {
    auto r = fs::read_regular_file_bounded(p, 4096);
    if (!r) return std::nullopt;
    auto s = utf8::trim(*r);
    long v = 0;
    if (std::from_chars(s.data(), s.data() + s.size(), v).ec != std::errc()) return std::nullopt;
    return v;
}

// The CPU quota of the process's control group, when one is set.
std::optional<long> cgroup_cpu_limit() {
    auto self = fs::read_regular_file_bounded("/proc/self/cgroup", 65536);
    if (!self) return std::nullopt;
    std::string_view text = *self;
    std::optional<long> best;
    size_t pos = 0;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        auto line =
            text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // Moved on before the line is examined, so that each `continue` below still advances the
        // loop.
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        // "hierarchy-id:controllers:path"
        auto c1 = line.find(':');
        // Only the first two colons split the line, so the path itself may contain more.
        auto c2 = c1 == std::string_view::npos ? c1 : line.find(':', c1 + 1);
        if (c2 == std::string_view::npos) continue;
        auto controllers = line.substr(c1 + 1, c2 - c1 - 1);
        std::string path(line.substr(c2 + 1));
        // Joined to the mount point, such a path could lead out of the cgroup tree.
        if (path.find("..") != std::string::npos) continue;
        std::optional<long> limit;
        if (controllers.empty()) {
            // An empty controller list marks cgroup v2, as in "0::/user.slice". The leading slash
            // is cut because joining an absolute path would replace the base. The process's own
            // group is tried first, then the mount root, since inside a container the listed path
            // may not exist there. The first readable cpu.max decides, even when it sets no quota.
            for (auto base :
                 {std::filesystem::path("/sys/fs/cgroup") / path.substr(path.empty() ? 0 : 1),
                  std::filesystem::path("/sys/fs/cgroup")}) {
                if (auto t = fs::read_regular_file_bounded(base / "cpu.max", 4096)) {
                    limit = cgroup_v2_quota(*t);
                    break;
                }
            }
        } else if (controllers.find("cpu") != std::string_view::npos) {
            // In cgroup v1 the cpu controller may be mounted together with cpuacct or alone, so
            // both places are tried, with the group's path before the bare mounts.
            for (auto base :
                 {std::filesystem::path("/sys/fs/cgroup/cpu,cpuacct") /
                      path.substr(path.empty() ? 0 : 1),
                  std::filesystem::path("/sys/fs/cgroup/cpu") / path.substr(path.empty() ? 0 : 1),
                  std::filesystem::path("/sys/fs/cgroup/cpu,cpuacct"),
                  std::filesystem::path("/sys/fs/cgroup/cpu")}) {
                auto q = read_long_file(base / "cpu.cfs_quota_us");
                auto p = read_long_file(base / "cpu.cfs_period_us");
                // The first folder that gives both numbers ends the search, even if its quota is
                // -1 and sets no limit.
                if (q && p) {
                    if (*q > 0 && *p > 0) limit = std::max<long>(1, (*q + *p - 1) / *p);
                    break;
                }
            }
        }
        // The tightest limit over all lines wins.
        if (limit && (!best || *limit < *best)) best = limit;
    }
    return best;
}

}  // namespace

GgufEnv GgufEnv::capture() {
    GgufEnv env;
    for (auto& [k, v] : envstore::snapshot()) {
        if (k.compare(0, kPrefix.size(), kPrefix) == 0) env.vars_.emplace(k, v);
    }
    return env;
}

// Names are taken without the prefix filter of capture().
GgufEnv GgufEnv::from_map(std::map<std::string, std::string> vars) {
    GgufEnv env;
    for (auto& [k, v] : vars) env.vars_.emplace(k, v);
    return env;
}

std::optional<std::string> GgufEnv::get(std::string_view name) const {
    auto it = vars_.find(name);
    // Validity is checked on reading, so an invalid value stays in the map but looks unset to
    // callers.
    if (it == vars_.end() || !utf8::is_valid(it->second)) return std::nullopt;
    return it->second;
}

std::string trim_lower_ascii(std::string_view s) {
    return text::ascii_lower(utf8::trim(s));
}

std::optional<uint32_t> parse_u32_plain(std::string_view s) {
    auto v = text::parse_unsigned_decimal(s, UINT32_MAX);
    if (!v) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

std::optional<int32_t> parse_i32_plain(std::string_view s) {
    bool neg = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        neg = s.front() == '-';
        s.remove_prefix(1);
    }
    // The bound is 2^31, one above INT32_MAX, so that "-2147483648" gets through; the same digits
    // without the minus are turned away by the range check below.
    auto magnitude = text::parse_decimal_digits(s, static_cast<uint64_t>(INT32_MAX) + 1);
    if (!magnitude) return std::nullopt;
    auto v = static_cast<int64_t>(*magnitude);
    if (neg) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<int32_t>(v);
}

// The default is clamped as well. For the context size (default 4096, range 512 to 131072), "100"
// gives 512 and "abc" gives 4096.
uint32_t env_u32_clamped(const GgufEnv& env, std::string_view name, uint32_t def, uint32_t min,
                         uint32_t max) {
    uint32_t v = def;
    if (auto raw = env.get(name)) {
        if (auto p = parse_u32_plain(*raw)) v = *p;
    }
    return std::clamp(v, min, max);
}

int32_t env_i32_clamped(const GgufEnv& env, std::string_view name, int32_t def, int32_t min,
                        int32_t max) {
    int32_t v = def;
    if (auto raw = env.get(name)) {
        if (auto p = parse_i32_plain(*raw)) v = *p;
    }
    return std::clamp(v, min, max);
}

float env_f32_clamped(const GgufEnv& env, std::string_view name, float def, float max) {
    float v = def;
    if (auto raw = env.get(name)) {
        std::string_view s = *raw;
        // from_chars takes no plus sign; a sign followed by another sign stays malformed.
        if (!s.empty() && s.front() == '+' && s.size() > 1 && s[1] != '-' && s[1] != '+')
            s.remove_prefix(1);
        float parsed = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), parsed);
        // The whole text must be consumed, so "0.7x" gives the default. from_chars also accepts
        // "inf" and "nan", hence the finite test: a NaN would pass through the clamp unchanged.
        if (!s.empty() && ec == std::errc() && end == s.data() + s.size() && std::isfinite(parsed))
            v = parsed;
    }
    return std::clamp(v, 0.0f, max);
}

// Unset and unknown words both mean off, the reverse of prefix_cache_enabled, where they mean on.
bool env_flag_enabled(const std::optional<std::string>& value) {
    if (!value) return false;
    auto w = trim_lower_ascii(*value);
    return w == "1" || w == "on" || w == "yes" || w == "true";
}

int32_t default_thread_count() {
    long cpus = -1;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) cpus = CPU_COUNT(&set);
    // Used when the affinity call fails, for instance on a machine with more CPUs than cpu_set_t
    // can hold.
    if (cpus <= 0) cpus = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (cpus <= 0) return 3;
    // A quota can only lower the count: 8 CPUs with a quota of 4 give 3 threads, and a single CPU
    // gives 1 through the clamp below.
    if (auto quota = cgroup_cpu_limit()) cpus = std::min(cpus, *quota);
    return static_cast<int32_t>(std::clamp<long>(cpus - 1, 1, INT32_MAX));
}

GgufRuntimeConfig gguf_runtime_config_from_env(const GgufEnv& env) {
    GgufRuntimeConfig c;
    // Worked out on every call, reading /proc and /sys, even when the threads variable is set.
    const int32_t default_threads = default_thread_count();

    auto device = trim_lower_ascii(env.get("TARNVIK_GGUF_DEVICE").value_or(""));
    if (device == "cpu") {
        c.device = GgufDevice::Cpu;
    } else if (device == "gpu" || device == "accelerator") {
        c.device = GgufDevice::Accelerator;
    } else {
        c.device = GgufDevice::Auto;
    }

    auto layers_raw = env.get("TARNVIK_GGUF_GPU_LAYERS").value_or("");
    auto layers = trim_lower_ascii(layers_raw);
    if (layers == "auto") {
        c.gpu_layers_mode = GpuLayersMode::Auto;
    } else if (layers == "all" || layers == "max") {
        c.gpu_layers_mode = GpuLayersMode::All;
    } else if (auto n = parse_u32_plain(utf8::trim(layers_raw))) {
        // This number is trimmed first, unlike those read by the clamped readers, and has no upper
        // limit here. "0" is a real count of no layers and differs from Auto, which malformed text
        // gives.
        c.gpu_layers_mode = GpuLayersMode::Count;
        c.gpu_layers = *n;
    } else {
        c.gpu_layers_mode = GpuLayersMode::Auto;
    }

    c.context_size = env_u32_clamped(env, "TARNVIK_GGUF_CONTEXT_SIZE", 4096, 512, 131072);
    c.batch_size = env_u32_clamped(env, "TARNVIK_GGUF_BATCH_SIZE", 512, 32, 4096);
    // The computed default passes the clamp too, so 300 usable CPUs give 299 and then 256.
    c.threads = env_i32_clamped(env, "TARNVIK_GGUF_THREADS", default_threads, 1, 256);
    c.vram_reserve_mb = env_u32_clamped(env, "TARNVIK_GGUF_VRAM_RESERVE_MB", 1024, 128, 65536);
    return c;
}

GgufSamplingConfig gguf_sampling_config_from_env(const GgufEnv& env, int32_t default_output_tokens,
                                                 bool adaptive) {
    GgufSamplingConfig s;
    int32_t max_tokens = default_output_tokens;
    bool parsed = false;
    if (auto raw = env.get("TARNVIK_GGUF_MAX_TOKENS")) {
        if (auto v = parse_i32_plain(*raw)) {
            max_tokens = *v;
            parsed = true;
        }
    }
    max_tokens = std::clamp(max_tokens, 1, 8192);
    s.max_tokens = max_tokens;
    s.plan_output_tokens = max_tokens;
    // Only a number that parsed fixes the limit in adaptive mode; malformed text leaves it
    // adaptive. The clamp doesn't matter here: "0" becomes 1 and still counts as fixed.
    s.max_tokens_fixed = !adaptive || parsed;
    s.temperature = env_f32_clamped(env, "TARNVIK_GGUF_TEMPERATURE", 0.7f, 2.0f);
    s.top_k = env_i32_clamped(env, "TARNVIK_GGUF_TOP_K", 40, 0, 10000);
    s.top_p = env_f32_clamped(env, "TARNVIK_GGUF_TOP_P", 0.95f, 1.0f);
    s.min_p = env_f32_clamped(env, "TARNVIK_GGUF_MIN_P", 0.05f, 1.0f);
    s.repeat_last_n = env_i32_clamped(env, "TARNVIK_GGUF_REPEAT_LAST_N", 128, 0, 131072);
    s.repeat_penalty = env_f32_clamped(env, "TARNVIK_GGUF_REPEAT_PENALTY", 1.1f, 4.0f);
    // The range is the full 32 bits, so the clamp changes nothing and each seed that parses is
    // kept.
    s.seed = env_u32_clamped(env, "TARNVIK_GGUF_SEED", 42, 0, UINT32_MAX);
    return s;
}

bool is_regular_file_following_links(const std::filesystem::path& p) {
    struct stat st {};
    // stat follows symbolic links, so a link to a model file passes, while a dangling link or a
    // folder doesn't.
    return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::optional<std::filesystem::path> gguf_model_path_from_env(const GgufEnv& env) {
    auto v = env.get("TARNVIK_GGUF_MODEL");
    if (!v || !is_regular_file_following_links(*v)) return std::nullopt;
    return std::filesystem::path(*v);
}

std::optional<std::filesystem::path> gguf_model_path_from_env() {
    auto v = envstore::get("TARNVIK_GGUF_MODEL");
    // The value comes straight from the store, so the UTF-8 check that GgufEnv::get makes is
    // repeated here.
    if (!v || !utf8::is_valid(*v) || !is_regular_file_following_links(*v)) return std::nullopt;
    return std::filesystem::path(*v);
}

std::optional<std::filesystem::path> resolve_mmproj_path(
    const GgufEnv& env, const std::optional<std::filesystem::path>& model_path) {
    // A value that names no regular file isn't an error; the search beside the model takes over.
    if (auto v = env.get("TARNVIK_GGUF_MMPROJ"); v && is_regular_file_following_links(*v)) {
        return std::filesystem::path(*v);
    }
    if (!model_path) return std::nullopt;
    return find_companion_mmproj(*model_path);
}

std::optional<std::filesystem::path> resolve_mmproj_path(
    const std::optional<std::filesystem::path>& model_path) {
    // Takes a fresh snapshot, so code that already holds one should pass it to the other overload
    // to stay consistent.
    return resolve_mmproj_path(GgufEnv::capture(), model_path);
}

bool is_mmproj_file_name(std::string_view file_name) {
    auto n = text::ascii_lower(file_name);
    // The size test keeps `n.size() - 5` from wrapping on short names. "mmproj-f16.gguf" and
    // "a-mmproj.gguf" match, "a_mmproj.gguf" doesn't.
    auto ends = n.size() >= 5 && n.compare(n.size() - 5, 5, ".gguf") == 0;
    return ends && (n.rfind("mmproj", 0) == 0 || n.find("-mmproj") != std::string::npos);
}

std::string model_display_name(const std::filesystem::path& path) {
    // "dir/" and "dir/." name "dir", as a path's last normal component.
    auto p = path;
    // The root folder is its own parent, so the last condition is what ends the loop at "/".
    while ((p.filename().empty() || p.filename() == ".") && p.has_parent_path() &&
           p.parent_path() != p) {
        p = p.parent_path();
    }
    auto name = p.filename().native();
    if (name.empty() || name == "." || name == "..") return "sem modelo";
    auto dot = name.rfind('.');
    // A leading dot is part of the name, so ".gguf" stays whole; "a.b.gguf" loses only its last
    // part and gives "a.b".
    if (dot == std::string::npos || dot == 0) return utf8::lossy(name);
    return utf8::lossy(name.substr(0, dot));
}

std::pair<ProjectorPrecision, std::string> projector_precision_key(
    const std::filesystem::path& path) {
    // Stays empty for a name that isn't valid UTF-8, which then counts as Other.
    std::string name;
    if (path.has_filename() && utf8::is_valid(path.filename().native()))
        name = text::ascii_lower(path.filename().native());
    ProjectorPrecision p = ProjectorPrecision::Other;
    // "bf16" contains "f16", so it has to be tested first. Pairs compare by precision and then by
    // name, which puts F16 files ahead of Bf16 ones and the rest last.
    if (name.find("bf16") != std::string::npos) {
        p = ProjectorPrecision::Bf16;
    } else if (name.find("f16") != std::string::npos) {
        p = ProjectorPrecision::F16;
    }
    return {p, name};
}

}  // namespace tarnvik::ai::gguf
