// The lab's add-on downloads against the stand-in hub over HTTPS on loopback, reached
// through the panels' endpoints: a LoRA lands under its tag in the LoRA folder and the lab
// lists it installed; a failed download keeps its error and installs nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../ai_download/hub_fixture.hpp"
#include "ai/download/registry.hpp"
#include "ai/local_catalog/image_catalog.hpp"
#include "base/digest.hpp"
#include "lab_fixture.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/screens/panels/view/image_lab_view.hpp"
#include "ui/screens/panels/view/image_store.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::panels::testing {
namespace {

namespace pm = panels::panels_msg;
using tarnvik::testing::fake_gguf;
using tarnvik::testing::fake_safetensors;
using tarnvik::testing::HubFile;
using tarnvik::testing::read_file;
using tarnvik::testing::StandInHub;

constexpr const char* kLcmRepo = "latent-consistency/lcm-lora-sdv1-5";
constexpr const char* kLcmFile = "pytorch_lora_weights.safetensors";
constexpr const char* kLcmName = "LCM — gerar em 4-8 passos";

class LabDownloadTest : public LabTest {
  protected:
    void SetUp() override {
        LabTest::SetUp();
        if (HasFatalFailure()) return;
        common::set_ui_language(common::UiLanguage::Pt);
        hub = std::make_unique<StandInHub>(tmp / "tls");
        s = new_panels_state(pool);
        s.endpoints.hub = hub->endpoints();
    }
    // The installed state the lab shows under the LoRA's name.
    std::string shown_state(const std::string& name) const {
        const auto texts = kit::all_texts(view::image_lab_view(theme::kDarkPalette, s));
        for (size_t i = 0; i + 1 < texts.size(); ++i) {
            if (texts[i] == name) return texts[i + 1];
        }
        return "no row " + name;
    }
    DownloadProgress entry(const std::string& id) const {
        std::lock_guard lock(s.downloads->mutex);
        auto it = s.downloads->entries.find(id);
        return it == s.downloads->entries.end() ? DownloadProgress{} : it->second;
    }

    // The store's button on the card of `name`, by its accessible name.
    std::string store_button(const std::string& name) const {
        ai::download::ProgressMap downloads;
        {
            std::lock_guard lock(s.downloads->mutex);
            downloads = s.downloads->entries;
        }
        const view::El column =
            kit::column(view::image_store_sections(theme::kDarkPalette, std::nullopt, downloads));
        for (const auto& text : {"BAIXAR", "BAIXADO", "BAIXANDO…"}) {
            if (kit::find_button(column, std::string(text) + " " + name)) return text;
        }
        return "no card " + name;
    }

    // The start-up check of the downloads, run as a restart runs it.
    void check_downloads_at_start() {
        auto boot = panels_update(s, pm::Bootstrap{}).task;
        ASSERT_TRUE(boot.has_job("panels.find_downloaded_images"));
        for (auto& job : boot.jobs()) {
            if (job.name == "panels.find_downloaded_images") {
                auto m = runtime::run_job<PanelsMessage>(job);
                ASSERT_TRUE(m);
                (void)panels_update(s, std::move(*m)).task;
            }
        }
    }

    std::unique_ptr<StandInHub> hub;
    PanelsState s;
};

TEST_F(LabDownloadTest, ALoraFromTheHubLandsUnderItsTagAndShowsInstalled) {
    const std::string bytes = fake_safetensors();
    hub->add(kLcmRepo, kLcmFile, {bytes});
    EXPECT_EQ(shown_state(kLcmName), "NÃO INSTALADO — baixe em IAs & Chaves");

    auto task = panels_update(s, pm::DownloadLora{"lcm-sd15"}).task;
    ASSERT_EQ(task.job_names(), (std::vector<std::string>{"panels.download:lcm-sd15"}));
    finish(s, std::move(task));

    const auto dest = loras() / "lcm.safetensors";
    ASSERT_EQ(s.lora_files.count("lcm-sd15"), 1u) << entry("lcm-sd15").error_text.value_or("");
    EXPECT_EQ(s.lora_files.at("lcm-sd15"), dest.string());
    EXPECT_EQ(read_file(dest), bytes);
    EXPECT_FALSE(stdfs::exists(models() / kLcmFile));
    const auto e = entry("lcm-sd15");
    EXPECT_TRUE(e.finished);
    EXPECT_FALSE(e.error_text);
    EXPECT_EQ(e.path_text, dest.string());
    EXPECT_EQ(shown_state(kLcmName), "INSTALADO");
    EXPECT_EQ(store_button(kLcmName), "BAIXADO");
    EXPECT_EQ(hub->hub.request_count(), 1u);
    EXPECT_EQ(hub->hub.requests()[0].path, hub->resolve_path(kLcmRepo, kLcmFile));

    // After a restart the lab and the store still know it, and nothing is fetched again.
    s = new_panels_state(pool);
    check_downloads_at_start();
    EXPECT_EQ(shown_state(kLcmName), "INSTALADO");
    EXPECT_EQ(store_button(kLcmName), "BAIXADO");
    EXPECT_EQ(entry("lcm-sd15").path_text, dest.string());
    EXPECT_EQ(entry("lcm-sd15").received_bytes, bytes.size());
    EXPECT_EQ(store_button("Livro ilustrado (anime)"), "BAIXAR");
    EXPECT_EQ(hub->hub.request_count(), 1u);

    // Installed, it steers the next image: switched on, its tag reaches the engine.
    put(models(), "stable-diffusion-v1-5-pruned-emaonly-Q8_0.gguf");
    s.active_image_model_path =
        (models() / "stable-diffusion-v1-5-pruned-emaonly-Q8_0.gguf").string();
    (void)panels_update(s, pm::ToggleLora{"lcm-sd15"}).task;
    s.image_prompt = "um farol";
    finish(s, panels_update(s, pm::GenerateImage{}).task);
    ASSERT_TRUE(s.current_image) << s.image_notice.value_or("");
    const auto args = engine->last_args();
    ASSERT_GE(args.size(), 4u);
    EXPECT_EQ(args[3], "um farol <lora:lcm:1.00>");
}

// After a restart the store knows what an earlier run downloaded and verified: the file with
// its sidecar and a digest that still matches. A file without a sidecar, or whose bytes no
// longer match it, is offered again and left where it is.
TEST_F(LabDownloadTest, ImageFilesDownloadedInAnEarlierRunShowDownloadedAfterARestart) {
    const std::string sd15 = "stable-diffusion-v1-5-pruned-emaonly-Q8_0.gguf";
    const std::string bytes = fake_gguf(4096, 'm');
    hub->add("second-state/stable-diffusion-v1-5-GGUF", sd15, {bytes});
    finish(s, panels_update(s, pm::DownloadImageModel{"sd15-q8"}).task);
    ASSERT_TRUE(entry("sd15-q8").finished);
    ASSERT_FALSE(entry("sd15-q8").error_text) << *entry("sd15-q8").error_text;
    EXPECT_EQ(store_button("Stable Diffusion 1.5"), "BAIXADO");

    // Placed by hand, no sidecar: not a download of ours.
    put(models(), "ESRGAN-4x-NMKD-Superscale-SP_178000_G-F16.gguf");
    // A sidecar whose digest the file no longer has.
    const std::string anime = "RealESRGAN-x4plus_anime-6B-F16.gguf";
    tarnvik::testing::write_file(models() / anime, fake_gguf(600, 'a'));
    tarnvik::testing::write_file(
        models() / (anime + ".sha256"),
        tarnvik::sha256_hex(fake_gguf(600, 'b')) + "  " + anime + "\n# source: remote-etag\n");

    // The restart: a new panels state, its start-up jobs run.
    s = new_panels_state(pool);
    EXPECT_EQ(store_button("Stable Diffusion 1.5"), "BAIXAR");
    check_downloads_at_start();
    const auto e = entry("sd15-q8");
    EXPECT_TRUE(e.finished);
    EXPECT_FALSE(e.error_text);
    EXPECT_EQ(e.path_text, (models() / sd15).string());
    EXPECT_EQ(e.digest, tarnvik::sha256_hex(bytes));
    EXPECT_TRUE(e.verified_by_remote);
    EXPECT_EQ(store_button("Stable Diffusion 1.5"), "BAIXADO");
    EXPECT_EQ(store_button("ESRGAN 4x (NMKD Superscale)"), "BAIXAR");
    EXPECT_EQ(store_button("Real-ESRGAN 4x (anime)"), "BAIXAR");
    EXPECT_TRUE(stdfs::exists(models() / anime));  // looked at, never removed
    EXPECT_EQ(store_button("FLUX.1 Schnell"), "BAIXAR");
}

TEST_F(LabDownloadTest, AFailedDownloadShowsItsErrorAndInstallsNothing) {
    struct Case {
        const char* what;
        std::optional<HubFile> served;  // none: the hub answers 404
        std::string error_starts;
    };
    const std::vector<Case> cases = {
        {"not on the hub", std::nullopt, "arquivo não encontrado no repositório (404)"},
        {"wrong digest", HubFile{fake_safetensors(), true, true, std::string(64, 'a')},
         "checksum SHA-256 divergente (esperado " + std::string(64, 'a')},
        {"not a safetensors file", HubFile{fake_gguf(512)},
         "arquivo baixado não contém o cabeçalho safetensors"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hub = std::make_unique<StandInHub>(tmp / "tls");
        s = new_panels_state(pool);
        s.endpoints.hub = hub->endpoints();
        if (c.served) hub->add(kLcmRepo, kLcmFile, *c.served);

        finish(s, panels_update(s, pm::DownloadLora{"lcm-sd15"}).task);
        EXPECT_EQ(s.lora_files.count("lcm-sd15"), 0u);
        const auto e = entry("lcm-sd15");
        EXPECT_TRUE(e.finished);
        ASSERT_TRUE(e.error_text);
        EXPECT_EQ(e.error_text->rfind(c.error_starts, 0), 0u) << *e.error_text;
        EXPECT_EQ(e.phase, DownloadPhase::Failed);
        EXPECT_FALSE(stdfs::exists(loras() / "lcm.safetensors"));
        EXPECT_FALSE(stdfs::exists(models() / kLcmFile));
        EXPECT_EQ(shown_state(kLcmName), "NÃO INSTALADO — baixe em IAs & Chaves");
        EXPECT_GE(hub->hub.request_count(), 1u);

        // A new press starts again after the failure.
        EXPECT_FALSE(panels_update(s, pm::DownloadLora{"lcm-sd15"}).task.is_none());
    }
}

TEST_F(LabDownloadTest, TheOtherAddOnsComeAsSafetensorsAndTakeTheirPlaces) {
    const auto* ref = ai::local_catalog::ip_adapter_by_id("ipa-sd15");
    const auto* cn = ai::local_catalog::controlnet_by_id("cn-sd15-canny");
    ASSERT_TRUE(ref && cn);
    const std::string adapter = fake_safetensors('\x21');
    const std::string encoder = fake_safetensors('\x22');
    const std::string guide = fake_safetensors('\x23');
    hub->add(std::string(ref->hf_repo), std::string(ref->file), {adapter});
    hub->add(std::string(ref->hf_repo), std::string(ref->encoder_file), {encoder});
    hub->add(std::string(cn->hf_repo), std::string(cn->file), {guide});

    finish(s, panels_update(s, pm::DownloadStyleRef{"ipa-sd15"}).task);
    ASSERT_EQ(s.style_adapter_path, (models() / "ip-adapter_sd15.safetensors").string())
        << entry("ipa-sd15").error_text.value_or("");
    EXPECT_EQ(read_file(*s.style_adapter_path), adapter);
    EXPECT_EQ(s.vision_encoder_path, (models() / "model.safetensors").string());
    EXPECT_EQ(read_file(models() / "model.safetensors"), encoder);
    EXPECT_FLOAT_EQ(s.style_ref_strength, 0.4f);

    finish(s, panels_update(s, pm::DownloadControlNet{"cn-sd15-canny"}).task);
    ASSERT_EQ(s.controlnet_path, (models() / std::string(cn->file)).string())
        << entry("cn-sd15-canny").error_text.value_or("");
    EXPECT_EQ(read_file(*s.controlnet_path), guide);
}

}  // namespace
}  // namespace tarnvik::ui::panels::testing
