/*
 * Finds the embedding model's folder and keeps one loaded copy for the whole process. The first
 * call of m2v_model searches, loads and logs the outcome; later calls return the stored result,
 * which is null when the load failed. One mutex guards this state, and callers share the model
 * through a shared_ptr to const.
 */
#include "ai/m2v/slot.hpp"

#include <mutex>
#include <system_error>

#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tarnvik::ai::m2v {
namespace {

namespace fs = std::filesystem;

const fs::path kModelTail = fs::path("models") / "potion-base-8M";
// The development checkout's build manifest that marks the project root.
constexpr const char* kCheckoutManifest = "CMakeLists.txt";

// An error counts as no model, so the search simply moves on to the next place.
bool holds_model(const fs::path& folder) {
    std::error_code ec;
    return fs::is_regular_file(folder / "model.safetensors", ec);
}

fs::path project_root() {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return {};
    if (fs::is_regular_file(cwd / "tarnvik-ruvuze" / kCheckoutManifest, ec)) return cwd;
    fs::path parent = cwd.parent_path();
    return parent.empty() ? cwd : parent;
}

// A relative XDG_DATA_HOME is ignored, as the base directory rules ask, and the default under HOME
// is used in its place.
std::optional<fs::path> data_dir() {
    if (auto xdg = envstore::get("XDG_DATA_HOME"); xdg && fs::path(*xdg).is_absolute()) {
        return fs::path(*xdg);
    }
    if (auto home = envstore::get("HOME"); home && !home->empty()) {
        return fs::path(*home) / ".local" / "share";
    }
    return std::nullopt;
}

// `mu` guards both other fields. `settled` with a null model means that loading was tried and
// failed, which differs from not tried yet.
struct Slot {
    std::mutex mu;
    bool settled = false;
    std::shared_ptr<const M2vModel> model;
};

Slot& slot() {
    static auto* s = new Slot();  // never destroyed: pool threads may embed while exiting
    return *s;
}

}  // namespace

// TARNVIK_M2V_DIR is taken without a check, so a wrong value shows up as a failed load and not as
// a silent fallback. Then the first folder holding the weights wins: the project, the user's data
// folder, the system share, the folder of the executable.
fs::path m2v_model_folder() {
    if (auto dir = envstore::get("TARNVIK_M2V_DIR")) return fs::path(*dir);
    const fs::path first = project_root() / ".audit" / kModelTail;
    if (holds_model(first)) return first;
    if (auto data = data_dir()) {
        fs::path p = *data / "tarnvik-ruvuze" / kModelTail;
        if (holds_model(p)) return p;
    }
    const fs::path shared = fs::path("/usr/share/tarnvik-ruvuze") / kModelTail;
    if (holds_model(shared)) return shared;
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) {
        fs::path p = exe.parent_path() / kModelTail;
        if (holds_model(p)) return p;
    }
    // No place holds a model: the project path is returned anyway, and loading from it reports the
    // error.
    return first;
}

// The lock is held during the load, so threads arriving meanwhile wait for that one result instead
// of loading again.
std::shared_ptr<const M2vModel> m2v_model() {
    Slot& s = slot();
    std::lock_guard lock(s.mu);
    if (s.settled) return s.model;
    // Set before the outcome is known, so a failure is remembered and the disk is not searched on
    // each call.
    s.settled = true;
    auto loaded = load_m2v_model(m2v_model_folder());
    if (loaded) {
        s.model = std::make_shared<const M2vModel>(std::move(loaded).value());
        log::info(log::targets::kAi, "model2vec carregado (" +
                                         std::to_string(s.model->vocab.size()) + " tokens, " +
                                         std::to_string(s.model->dim) + "d)");
    } else {
        log::info(log::targets::kAi,
                  "model2vec indisponível (" + loaded.error() + ") — fusão segue sem ele");
    }
    return s.model;
}

// The next m2v_model call searches and loads again. Pointers handed out earlier keep their model
// alive.
void reset_m2v_slot_for_tests() {
    Slot& s = slot();
    std::lock_guard lock(s.mu);
    s.settled = false;
    s.model.reset();
}

}  // namespace tarnvik::ai::m2v
