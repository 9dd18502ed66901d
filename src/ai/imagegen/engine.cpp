/*
 * Locates the engine program and carries one job through it, from validation to a checked output
 * file. A run settles the output path first, then weighs free VRAM against the job's need, builds
 * the arguments through the backend, and starts a time-limited child process. Failures at any step
 * come back as text for the operator. The GPU lease is taken only by the outer entry point, so a
 * caller of the inner one must already hold it.
 */
#include "ai/imagegen/engine.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <limits>
#include <system_error>

#include <fmt/format.h>

#include "ai/imagegen/output.hpp"
#include "ai/vram/vram.hpp"
#include "base/fs.hpp"
#include "base/text/text.hpp"
#include "base/uuid.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "process_security/child_process.hpp"

namespace tarnvik::ai::imagegen {
namespace {

namespace stdfs = std::filesystem;
using Kind = vram::GpuFitVerdict::Kind;

// Headroom added to the need in both the full and the tight comparison, so a job never counts as
// fitting with less than this to spare.
constexpr uint64_t kVramMarginMb = 768;
constexpr double kTightShare = 0.55;
// Counted in Unicode scalars, not bytes, so the cut never splits a character.
constexpr size_t kEngineMessageChars = 180;

// The only variables of this process the engine sees: the GPU selection and what a Windows
// build of it would need to start.
const std::vector<std::string> kEngineEnvNames = {"WINDIR", "SYSTEMROOT", "HIP_VISIBLE_DEVICES",
                                                  "CUDA_VISIBLE_DEVICES", "ROCR_VISIBLE_DEVICES"};

// Tests against the maximum before adding, because an unsigned sum would wrap to a small number
// and make a huge need look as if it fits.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max()
                                                        : a + b;
}

std::optional<stdfs::path> own_program_dir() {
    std::error_code ec;
    // The link gives the running program's own location, independent of the working directory and
    // of how it was started.
    stdfs::path exe = stdfs::read_symlink("/proc/self/exe", ec);
    if (ec || !exe.has_parent_path()) return std::nullopt;
    return exe.parent_path();
}

std::string ascii_lower(std::string_view s) {
    return text::ascii_lower(s);
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

float seconds_since(std::chrono::steady_clock::time_point start) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed.count() < 0) return 0.0f;
    return std::chrono::duration<float>(elapsed).count();
}

}  // namespace

std::vector<Path> diffusion_engine_candidates() {
    // Order is preference, as the first usable entry wins. Nothing is tested for existence here,
    // and the entries under the data folder or beside the program drop out when those places are
    // unknown.
    std::vector<Path> out;
    if (auto root = product_data_dir()) out.push_back(*root / "engines" / "sd-cli");
    out.push_back(Path("/usr/lib/tarnvik-ruvuze") / "sd-cli");
    out.push_back(Path("/usr/local/lib/tarnvik-ruvuze") / "sd-cli");
    if (auto dir = own_program_dir()) {
        out.push_back(*dir / "sd-cli");
        out.push_back(*dir / "engines" / "sd-cli");
    }
    return out;
}

std::optional<Path> check_engine_binary(const Path& path, bool explicit_path) {
    if (explicit_path && !path.native().starts_with('/')) return std::nullopt;
    struct stat st {};
    // lstat looks at the entry itself, so a link is refused even when it leads to a regular file.
    // Links among the parent folders are accepted and resolved by `canonical` below.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if ((st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) return std::nullopt;
    std::error_code ec;
    Path canonical = stdfs::canonical(path, ec);
    if (ec) return std::nullopt;
    return canonical;
}

std::optional<Path> find_diffusion_engine(std::optional<std::string_view> configured) {
    if (configured && !text::is_blank(*configured)) {
        return check_engine_binary(Path(std::string(text::trim_white_space(*configured))), true);
    }
    // A blank setting falls through to here, but a variable holding only blanks does not fall
    // further: it trims to an empty path, fails the absolute test and ends the search. A value
    // that is not UTF-8 is passed over in favour of the candidates.
    if (auto env = envstore::get("TARNVIK_DIFFUSION_BIN"); env && text::is_valid_utf8(*env)) {
        return check_engine_binary(Path(std::string(text::trim_white_space(*env))), true);
    }
    for (const auto& candidate : diffusion_engine_candidates()) {
        if (auto found = check_engine_binary(candidate, false)) return found;
    }
    return std::nullopt;
}

// Known causes are looked for first, memory before format, in a lowercased copy. Otherwise the
// last non-blank line is quoted from the original text, so "loading\nFailed to open\r\n\n" gives
// "Failed to open".
std::string map_engine_failure(std::string_view stderr_text) {
    const std::string lower = ascii_lower(stderr_text);
    if (lower.find("out of memory") != std::string::npos ||
        lower.find("cuda error") != std::string::npos) {
        return "memória de vídeo insuficiente para este modelo/resolução — tente um modelo menor "
               "ou uma imagem menor";
    }
    if (lower.find("unsupported") != std::string::npos ||
        lower.find("unknown model") != std::string::npos) {
        return "esta engine não reconhece o formato do modelo";
    }
    std::string_view last;
    size_t pos = 0;
    while (pos < stderr_text.size()) {
        size_t nl = stderr_text.find('\n', pos);
        if (nl == std::string_view::npos) nl = stderr_text.size();
        std::string_view line = stderr_text.substr(pos, nl - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!text::is_blank(line)) last = line;
        // After a last line without a newline this steps past the end, which finishes the loop.
        pos = nl + 1;
    }
    if (last.empty()) return {};
    return std::string(text::first_scalars(text::trim_white_space(last), kEngineMessageChars));
}

// Dropping separators keeps the name inside the output folder: "../a b.png" filters to "..ab.png"
// and, with outer dots trimmed, becomes "ab.png". Letters outside ASCII are dropped too.
std::string safe_output_name(std::string_view output_name, bool video) {
    std::string name;
    for (char c : output_name) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (keep) name.push_back(c);
    }
    const size_t first = name.find_first_not_of('.');
    if (first == std::string::npos) {
        name.clear();
    } else {
        name = name.substr(first, name.find_last_not_of('.') - first + 1);
    }
    // A name made only of dots or dropped characters ends up empty and gets a random one, so such
    // jobs do not overwrite each other.
    if (name.empty()) name = "obra-" + new_uuid_v4();
    const std::string ext = video ? "webm" : "png";
    // The extension must suit the kind of work, in either letter case: "A.PNG" is kept for an
    // image, while "x.png" for a video becomes "x.webm".
    if (ends_with(ascii_lower(name), "." + ext)) return name;
    if (ends_with(name, ".png")) {
        name.resize(name.size() - 4);
    } else if (ends_with(name, ".webm")) {
        name.resize(name.size() - 5);
    }
    return name + "." + ext;
}

// Tries the roomiest verdict first. With a need of 8000 the limit is 8768, so 9000 free fits. With
// 6000 free, a resident chat holding 3000 brings it to 9000, which fits if the chat leaves;
// without that chat, 6000 still covers the tight need of 4400 + 768 = 5168. At 5000 free and no
// resident chat it does not fit.
vram::GpuFitVerdict decide_verdict(std::optional<uint64_t> free_mb, uint64_t need_mb,
                                   uint64_t chat_share_mb, bool chat_resident) {
    if (!free_mb) return {Kind::NoUsableGpu, 0, need_mb};
    const uint64_t free = *free_mb;
    const uint64_t limit = saturating_add(need_mb, kVramMarginMb);
    if (free >= limit) return {Kind::FitsBesideChat, free, need_mb};
    const uint64_t available = chat_resident ? saturating_add(free, chat_share_mb) : free;
    if (chat_resident && available >= limit) return {Kind::FitsIfChatLeaves, available, need_mb};
    const double share = static_cast<double>(need_mb) * kTightShare;
    // Converting a double of 2^64 or more to uint64_t is undefined, so it is clamped first; the
    // literal rounds to exactly 2^64.
    const uint64_t tight_need = share >= 18446744073709551615.0
                                    ? std::numeric_limits<uint64_t>::max()
                                    : static_cast<uint64_t>(share);
    if (available >= saturating_add(tight_need, kVramMarginMb)) {
        return {Kind::Tight, available, need_mb};
    }
    return {Kind::DoesNotFit, free, need_mb};
}

Result<EngineRun, std::string> run_engine(const ImageBackend& backend, const GenerationJob& job,
                                          uint64_t limit_secs) {
    if (auto ok = validate_generation_job(job); !ok) return Err(std::move(ok).error());

    const Path folder = obras_dir();
    struct stat st {};
    // `obras_dir` ignores a failure to create the folder, so that failure surfaces here. As lstat
    // does not follow links, a linked folder fails the directory test below.
    if (::lstat(folder.c_str(), &st) != 0) {
        return Err(fmt::format("diretório de saída inválido: {}", fs::os_error_text(errno)));
    }
    if (!S_ISDIR(st.st_mode)) return Err(std::string("diretório de saída inseguro"));
    // Repeated on each run, so a folder whose permissions were widened is narrowed again before
    // the engine writes into it.
    if (::chmod(folder.c_str(), 0700) != 0) {
        return Err(fmt::format("não foi possível proteger a pasta de obras: {}",
                               fs::os_error_text(errno)));
    }

    const Path output = folder / safe_output_name(job.output_name, is_video(job.mode));
    // A failing lstat is the normal case of a new name. An existing regular file passes.
    if (::lstat(output.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return Err(std::string("arquivo de saída não pode ser link simbólico"));
    }

    // Nothing in this program puts the chat model on the GPU beside an image job, so the
    // chat share never counts as free.
    const auto verdict =
        decide_verdict(vram::query_gpu_free_vram_mb(), job.vram_need_mb, job.chat_share_mb, false);
    // This only warns; the run goes on whatever the verdict. A job with a stated need of zero
    // gives no warning.
    if ((verdict.kind == Kind::DoesNotFit || verdict.kind == Kind::NoUsableGpu) &&
        job.vram_need_mb > 0) {
        log::warn(log::targets::kAi, "difusão sem GPU",
                  {log::text("plano", vram::gpu_fit_verdict_text(verdict))});
    }

    auto args = backend.build_args(job, output, verdict);
    if (!args) return Err(std::move(args).error());

    // The reported seconds cover the child process, the output checks and any mask composition,
    // but not the preparation above.
    const auto start = std::chrono::steady_clock::now();
    process_security::Command command;
    command.program = backend.binary_path().native();
    command.args = std::move(*args);
    command.inherit_only = kEngineEnvNames;
    auto ran = process_security::run_bounded_process(command, limit_secs);
    if (!ran) {
        const std::string& t = ran.error().text();
        // The time limit is recognised by the wording of the error, so this phrase must stay in
        // step with the text `run_bounded_process` produces.
        if (t.find("excedeu o limite") != std::string::npos) {
            return Err(std::string("geração excedeu o tempo limite; imagem descartada"));
        }
        return Err(fmt::format("falha ao acompanhar a engine: {}", t));
    }
    if (!ran->success()) {
        // Repairing the bytes first gives the mapper valid UTF-8 to cut by characters.
        std::string message = map_engine_failure(text::lossy_utf8(ran->stderr_bytes));
        if (message.empty()) message = "a engine de imagem terminou com erro";
        return Err(std::move(message));
    }
    // A zero exit status is not enough: the engine may end without leaving a file.
    if (::stat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return Err(std::string("a engine terminou sem gravar a imagem"));
    }
    if (auto ok = check_engine_output(job.mode, output); !ok) return Err(std::move(ok).error());
    // Composition comes after the output check and works from the original source and mask. If it
    // fails, the whole run fails even though the engine succeeded.
    if (const auto* inpaint = std::get_if<mode::Inpaint>(&job.mode)) {
        if (auto ok = compose_with_mask(output, inpaint->source, inpaint->mask); !ok) {
            return Err(std::move(ok).error());
        }
    }
    return EngineRun{output, seconds_since(start)};
}

Result<EngineRun, std::string> run_generation_job(const ImageBackend& backend,
                                                  const GenerationJob& job, uint64_t limit_secs) {
    // Checked before the lease so that an invalid job fails without waiting for the GPU;
    // `run_engine` checks again because it can be called directly.
    if (auto ok = validate_generation_job(job); !ok) return Err(std::move(ok).error());
    // The lease lives until this function returns, so it spans the whole run, including the output
    // checks.
    auto lease = vram::acquire_gpu_lease();
    return run_engine(backend, job, limit_secs);
}

}  // namespace tarnvik::ai::imagegen
