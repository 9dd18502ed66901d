// The image lab screen inside the window: empty, with a work and a notice, while a job
// runs, and with the mask editor open. The work is a PNG drawn here into a temporary folder.
#include <cmath>
#include <filesystem>
#include <vector>

#include "ai/imagegen/mask.hpp"
#include "registry.hpp"
#include "ui/app/view.hpp"
#include "views/window_state.hpp"

namespace tarnvik::tools::screenshot {
namespace {

using namespace ui::state;
using namespace ui::common;

// A 256 × 256 greyscale gradient with a ring, written once through the mask writer.
std::string sample_work() {
    // A function-local static is initialised on the first call and kept, so later calls return the
    // stored path without drawing again. If the initialiser throws, the next call tries it anew.
    static const std::string path = [] {
        const auto dir = std::filesystem::temp_directory_path() / "tarnvik-screenshot-imagelab";
        // An existing folder is no error, so repeated runs reuse it. This overload throws if the
        // folder cannot be made.
        std::filesystem::create_directories(dir);
        const auto file = dir / "obra-farol.png";
        // One byte per pixel, row after row: the pixel at (x, y) sits at y * 256 + x, and 256 ×
        // 256 gives 65536 bytes.
        std::vector<uint8_t> px(256 * 256);
        for (uint32_t y = 0; y < 256; ++y) {
            for (uint32_t x = 0; x < 256; ++x) {
                // Offsets from the centre of the ring at (128, 110), a little above the middle of
                // the image.
                const float dx = static_cast<float>(x) - 128.0f,
                            dy = static_cast<float>(y) - 110.0f;
                const float r = std::sqrt(dx * dx + dy * dy);
                // Pixels whose distance from the centre lies strictly between 54 and 66 are
                // brightened by 90, which makes a band around radius 60.
                const float ring = std::fabs(r - 60.0f) < 6.0f ? 90.0f : 0.0f;
                // The grey rises from 40 in the top row to 193 in the bottom one. At (128, 170)
                // the distance is 60, so the value is 40 + 102 + 90 = 232. The ring peaks at 235,
                // so the cap is not reached with these numbers, but brighter ones would need it:
                // converting a float above 255 to a byte is undefined.
                px[y * 256 + x] = static_cast<uint8_t>(
                    std::min(255.0f, 40.0f + static_cast<float>(y) * 0.6f + ring));
            }
        }
        (void)ai::imagegen::write_mask_png(file, 256, 256, px);
        return file.string();
    }();
    return path;
}

// The base of the lab pictures: the screen and an active model, with no work. The model path is
// just text here, and nothing in this code opens it.
AppState lab(const Context& c) {
    AppState s = window_state(c);
    s.screen = Screen::ImageLab;
    s.panels.active_image_model_id = "sd15-q8";
    s.panels.active_image_model_path = "/models/stable-diffusion-v1-5-pruned-emaonly-Q8_0.gguf";
    return s;
}

// Adds a finished work and its notice to the lab. The running and mask pictures build on it and
// reset the notice, so it appears in imagelab-work.
AppState with_work(const Context& c) {
    AppState s = lab(c);
    s.panels.image_prompt = "um farol ao entardecer, óleo sobre tela";
    s.panels.current_image = sample_work();
    s.panels.last_run_seconds = 14.6f;
    s.panels.upscaler_path = "/models/ESRGAN-4x-NMKD-Superscale-SP_178000_G-F16.gguf";
    s.panels.image_notice = "gere uma imagem antes de usá-la como referência";
    // The file and the strength are kept in two maps under the same key, so a renamed entry has to
    // change in both.
    s.panels.lora_files["lcm-sd15"] = "/loras/lcm.safetensors";
    s.panels.lora_selection["lcm-sd15"] = 1.0f;
    return s;
}

const Registrar kEmpty{"imagelab-empty", "the image lab before the first work",
                       [](const Context& c) { return ui::app::app_view(lab(c)).node(); }};
const Registrar kNoEngine{
    "imagelab-noengine", "the image lab where no engine was found", [](const Context& c) {
        auto s = lab(c);
        s.panels.image_engine_found = false;
        s.panels.image_engine_place = "/home/ilvo/.local/share/tarnvik-ruvuze/engines/sd-cli";
        return ui::app::app_view(s).node();
    }};
const Registrar kWork{"imagelab-work", "the image lab with a work and a notice",
                      [](const Context& c) { return ui::app::app_view(with_work(c)).node(); }};
const Registrar kRunning{"imagelab-running", "the image lab while a job runs",
                         [](const Context& c) {
                             auto s = with_work(c);
                             s.panels.image_notice.reset();
                             s.panels.image_job_running = true;
                             return ui::app::app_view(s).node();
                         }};
const Registrar kMask{"imagelab-mask", "the image lab's mask editor with two strokes",
                      [](const Context& c) {
                          auto s = with_work(c);
                          s.panels.image_notice.reset();
                          // Given the same 256 × 256 size as the work drawn by sample_work; keep
                          // them equal if either changes.
                          s.panels.mask_image = ui::panels::MaskImage{256, 256, {}};
                          // Two strokes, of three points and two points. The coordinates all lie
                          // between 0 and 1, not in pixels.
                          s.panels.mask_strokes = {{{0.2f, 0.3f}, {0.4f, 0.35f}, {0.6f, 0.3f}},
                                                   {{0.5f, 0.7f}, {0.55f, 0.8f}}};
                          return ui::app::app_view(s).node();
                      }};

}  // namespace
}  // namespace tarnvik::tools::screenshot
