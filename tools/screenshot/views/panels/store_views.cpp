// The Brains screen's model store for the screenshot tool: the hardware still being detected,
// and a known machine with cards downloading, failed and already on disk.
#include "ai/local_catalog/catalog.hpp"
#include "registry.hpp"
#include "ui/app/view.hpp"
#include "views/panels/store_machine.hpp"
#include "views/window_state.hpp"

namespace tarnvik::tools::screenshot {
namespace {

using namespace ui::state;
using namespace ui::common;
namespace cat = ai::local_catalog;

// Puts no hardware in the state, which is what the detecting view relies on; views that need a
// machine pass the result through known_machine.
AppState store_state(const Context& c) {
    AppState s = window_state(c);
    s.screen = Screen::Brains;
    s.panels.brains_tab = BrainsTab::Store;
    return s;
}

// The sizes are in GB and put_cuda_machine multiplies them by 1024, so the 12 GB card is stored as
// 12288 MB. It also marks the disk as probed, with free space filled in.
AppState known_machine(AppState s) {
    put_cuda_machine(s, 32, 24, 16, "AMD Ryzen 9 7950X", "NVIDIA GeForce RTX 4070", 12);
    return s;
}

// The first models of the catalog, in the order the store lists them, by the variant their
// card shows on a machine this size (the balanced one when the model has it).
std::vector<const cat::LocalModelEntry*> first_models(size_t n) {
    // Holds the entry pointers found in the groups, not copies, so the entries must outlive the
    // use the caller makes of them. The result is shorter than n when the catalog runs out of
    // repos.
    std::vector<const cat::LocalModelEntry*> out;
    for (const auto& family : cat::group_catalog_by_family(cat::kGoalAll))
        for (const auto& repo : family.repos) {
            // This leaves only the inner loop. Later families are still visited, but each stops at
            // its first repo, so the result never grows past n.
            if (out.size() >= n) break;
            // Needs a repo with at least one entry, as front() on an empty list is undefined. The
            // first entry stays as the fallback when none is Q4_K_M; if several are, the last one
            // wins.
            const cat::LocalModelEntry* shown = repo.entries.front();
            for (const auto* e : repo.entries)
                if (e->quant == cat::QuantKind::Q4_K_M) shown = e;
            out.push_back(shown);
        }
    return out;
}

const Registrar kDetecting{
    "panels-store-detecting", "the model store while the hardware is being detected",
    [](const Context& c) { return ui::app::app_view(store_state(c)).node(); }};

const Registrar kKnown{"panels-store-known", "the model store on a known machine, goal Chat",
                       [](const Context& c) {
                           auto s = known_machine(store_state(c));
                           s.panels.store_goal = ModelGoal::Chat;
                           return ui::app::app_view(s).node();
                       }};

const Registrar kStates{"panels-store-downloads",
                        "model cards downloading, failed and already on disk",
                        [](const Context& c) {
                            auto s = known_machine(store_state(c));
                            auto models = first_models(3);
                            // The three models are indexed below, so a catalog with fewer leaves
                            // the store drawn without these states instead of reading past the
                            // end.
                            if (models.size() == 3) {
                                ai::download::DownloadProgress running;
                                running.phase = ai::download::DownloadPhase::Downloading;
                                // Half of the total: 1.24 of 2.48 billion bytes, which gives a
                                // progress display a value well away from both ends.
                                running.received_bytes = 1'240'000'000;
                                running.total_bytes = 2'480'000'000;
                                running.reused_bytes = 300'000'000;
                                running.file_index = 1;
                                running.file_count = 1;
                                // Progress is filed under the catalog entry's id, while the model
                                // on disk further down is described by the entry's file name.
                                s.panels.downloads->entries[std::string(models[0]->id)] = running;
                                ai::download::DownloadProgress failed;
                                // A failed download also counts as finished: it has ended, and
                                // error_text tells why.
                                failed.finished = true;
                                failed.error_text = "HTTP 503 Service Unavailable";
                                s.panels.downloads->entries[std::string(models[1]->id)] = failed;
                                LocalModel present;
                                // Taking the file name from the catalog keeps this model in step
                                // with the third entry when the catalog changes.
                                present.name = std::string(models[2]->file);
                                present.path = "/home/ana/models/" + std::string(models[2]->file);
                                present.size_mb = 2400;
                                s.panels.local_models = {present};
                            }
                            return ui::app::app_view(s).node();
                        }};

// The "MINHAS IAs" tab after a scan: a GGUF file, a student folder and a served model.
const Registrar kLocalFound{
    "panels-local-found", "the local models section after a scan found every kind",
    [](const Context& c) {
        AppState s = window_state(c);
        s.screen = Screen::Brains;
        s.panels.brains_tab = BrainsTab::Mine;
        // The kind is left at its default for a plain file; the two models after it set theirs
        // explicitly.
        LocalModel gguf;
        gguf.name = "qwen3-8b-q4_k_m";
        gguf.path = "/home/ana/models/qwen3-8b-q4_k_m.gguf";
        gguf.size_mb = 4900;
        LocalModel student;
        student.kind = local_model_source::NimbrelArtifact{};
        student.name = "nimbrel-run-7";
        student.path = "/home/ana/work/nimbrel-run-7";
        student.size_mb = 12;
        LocalModel served;
        // The server's address goes into the kind, and path and size keep their defaults, since
        // this model has no file to point to.
        served.kind = local_model_source::ServedModel{"http://127.0.0.1:11434/v1"};
        served.name = "llama3:8b";
        s.panels.local_models = {gguf, student, served};
        return ui::app::app_view(s).node();
    }};

}  // namespace
}  // namespace tarnvik::tools::screenshot
