// The model store's image sections for the screenshot tool: goal Image on a machine with an
// 8 GB GPU and 24 GB of RAM (all four verdicts), with one model downloaded, one downloading,
// a style reference whose download failed and the face reference already there.
#include "registry.hpp"
#include "ui/app/view.hpp"
#include "views/panels/store_machine.hpp"
#include "views/window_state.hpp"

namespace tarnvik::tools::screenshot {
namespace {

using namespace ui::state;
using namespace ui::common;

AppState image_store_state(const Context& c) {
    AppState s = window_state(c);
    s.screen = Screen::Brains;
    s.panels.brains_tab = BrainsTab::Store;
    s.panels.store_goal = ModelGoal::Image;
    put_cuda_machine(s, 24, 18, 12, "Intel Core i5-12600K", "NVIDIA GeForce RTX 4060", 8);

    auto& entries = s.panels.downloads->entries;
    ai::download::DownloadProgress done;
    done.finished = true;
    done.phase = ai::download::DownloadPhase::Done;
    entries["sd15-q8"] = done;
    entries["ipa-face-sd15"] = done;
    ai::download::DownloadProgress running;
    running.phase = ai::download::DownloadPhase::Downloading;
    running.received_bytes = 900'000'000;
    running.total_bytes = 2'600'000'000;
    entries["flux2-klein-4b"] = running;
    ai::download::DownloadProgress failed;
    failed.finished = true;
    failed.error_text = "HTTP 503 Service Unavailable";
    failed.phase = ai::download::DownloadPhase::Failed;
    entries["ipa-sd15"] = failed;
    return s;
}

const Registrar kImageStore{
    "panels-store-image",
    "the model store's image sections: verdicts on an 8 GB GPU, items downloaded, downloading "
    "and failed (use --size 1440x2600)",
    [](const Context& c) { return ui::app::app_view(image_store_state(c)).node(); }};

}  // namespace
}  // namespace tarnvik::tools::screenshot
