/*
 * Finds the student model's files, loads them through a C interface and generates tokens on the
 * resulting handle. Path resolution comes first because its result feeds the load, and the object
 * the load returns owns the native handle, so it must outlive any generation that borrows it. A
 * missing manifest or a failed model load ends the chain, while a prior that is absent or rejected
 * by the library only leaves the model without it. The probe runs the same resolve and load steps
 * and keeps nothing but the elapsed time.
 */
#include "ai/student_driver.hpp"

#include <chrono>
#include <system_error>

#include "ai/provider_texts.hpp"
#include "base/text/text.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "student/student.h"

namespace tarnvik::ai {
namespace {

// Accepts directories as well as files; a status error, such as denied access, counts as absent
// instead of throwing.
bool exists_any(const std::filesystem::path& p) {
    std::error_code ec;
    const auto st = std::filesystem::status(p, ec);
    return !ec && std::filesystem::exists(st);
}

// A value that is not valid UTF-8 is treated as unset, so callers fall back to their defaults.
std::optional<std::string> env_unicode(const char* name) {
    auto v = envstore::get(name);
    if (!v || !text::is_valid_utf8(*v)) return std::nullopt;
    return v;
}

std::optional<std::filesystem::path> prior_path(const char* var, const std::filesystem::path& dir,
                                                const char* file) {
    // An override naming a path that does not exist falls through to the file in dir.
    if (auto v = env_unicode(var); v && exists_any(*v)) return std::filesystem::path(*v);
    if (exists_any(dir / file)) return dir / file;
    return std::nullopt;
}

Result<std::string, std::string> c_path(const std::filesystem::path& p, const char* what) {
    std::string s = p.string();
    // A C string ends at its first zero byte, so the library would otherwise receive a shortened
    // path.
    if (auto z = s.find('\0'); z != std::string::npos)
        return Unexpected<std::string>{std::string("invalid ") + what +
                                       " path: zero byte at position " + std::to_string(z)};
    return s;
}

}  // namespace

LoadedStudent::~LoadedStudent() {
    // A moved-from object arrives here with a null handle.
    student_free(handle_);
}

std::optional<StudentPaths> resolve_student_paths(const std::filesystem::path& dir) {
    StudentPaths p;
    p.manifest = dir / "student.json";
    if (!exists_any(p.manifest)) return std::nullopt;
    p.transition = prior_path("NIMBREL_TRANSITION_PRIOR", dir, "transition_prior.json");
    p.cluster = prior_path("NIMBREL_CLUSTER_PRIOR", dir, "cluster_prior.json");
    p.trigram = prior_path("NIMBREL_TRIGRAM_PRIOR", dir, "trigram_prior.json");
    return p;
}

Result<LoadedStudent, std::string> load_student_artifact(const StudentPaths& paths) {
    auto error = [](std::string text) {
        return Unexpected<std::string>{"failed to load student artifact: " + std::move(text)};
    };
    auto manifest = c_path(paths.manifest, "student artifact");
    if (!manifest) return error(manifest.error());
    std::optional<std::string> priors[3];
    const std::optional<std::filesystem::path>* given[3] = {&paths.transition, &paths.cluster,
                                                            &paths.trigram};
    const char* names[3] = {"transition prior", "cluster prior", "trigram prior"};
    for (int i = 0; i < 3; ++i) {
        if (!*given[i]) continue;
        // A zero byte in a prior's path fails the whole load, unlike a prior the library rejects
        // later. Checking before student_load means this return has no handle to free.
        auto s = c_path(**given[i], names[i]);
        if (!s) return error(s.error());
        priors[i] = *s;
    }
    StudentHandle* h = student_load(manifest->c_str());
    if (!h) {
        const char* e = student_last_error();
        return error(*manifest + " (" + (e ? text::lossy_utf8(e) : std::string("unknown error")) +
                     ")");
    }
    // A prior that fails to load is left out; the log says which and why.
    using PriorLoad = const char* (*)(StudentHandle*, const char*);
    // The index ties this table to given, names and priors, so all four must keep the same order.
    const PriorLoad loads[3] = {student_load_transition_prior, student_load_cluster_prior,
                                student_load_trigram_prior};
    for (int i = 0; i < 3; ++i) {
        if (!priors[i]) continue;
        if (const char* e = loads[i](h, priors[i]->c_str()))
            log::warn(
                log::targets::kAi, "prior do student ignorado",
                {log::text("prior", names[i]), log::text("path", text::lossy_utf8(*priors[i])),
                 log::text("error", text::lossy_utf8(e))});
    }
    return LoadedStudent(h, student_vocab_size(h));
}

std::vector<int64_t> student_generate_tokens(const StudentHandle* handle, int32_t start,
                                             uint64_t max, const StopToken& stop) {
    if (max == 0) return {};
    std::vector<int64_t> out(max);
    uint64_t n = 0;
    if (stop) {
        // Called from inside the native loop, which must see no exception.
        auto ask = [](void* ctx, int64_t token) -> int {
            try {
                return (*static_cast<const StopToken*>(ctx))(token) ? 1 : 0;
            } catch (...) {
                // An exception from the callback counts as a request to stop.
                return 1;
            }
        };
        n = student_generate_until(handle, start, max, out.data(), ask,
                                   const_cast<StopToken*>(&stop));
    } else {
        n = student_generate(handle, start, max, out.data());
    }
    // Cuts the buffer to the tokens written: with max 48 and n 10, ten remain. The min keeps a
    // larger count from growing it with zeros.
    out.resize(std::min(n, max));
    return out;
}

uint64_t student_max_tokens_from_env() {
    auto n = parse_env_usize(env_unicode("NIMBREL_LOCAL_MAX_TOKENS"));
    if (!n) return kStudentDefaultMaxTokens;
    // A setting of 10000 yields 4096.
    return std::min(*n, kStudentMaxTokensCap);
}

Result<uint64_t, std::string> probe_student_artifact(const std::filesystem::path& dir) {
    const auto t0 = std::chrono::steady_clock::now();
    auto paths = resolve_student_paths(dir);
    if (!paths) return Unexpected<std::string>{"artifact não encontrado em " + dir.string()};
    {
        auto loaded = load_student_artifact(*paths);
        if (!loaded)
            return Unexpected<std::string>{"falha ao carregar o modelo: " + loaded.error()};
    }
    // The loaded model is already destroyed here, so the time includes freeing it.
    const auto dt = std::chrono::steady_clock::now() - t0;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(dt).count();
    return ms < 0 ? 0u : static_cast<uint64_t>(ms);
}

}  // namespace tarnvik::ai
