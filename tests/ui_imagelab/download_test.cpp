// The lab's add-on downloads against the stand-in hub over HTTPS on loopback, reached
// through the panels' endpoints: a LoRA lands under its tag in the LoRA folder and the lab
// lists it installed; a failed download keeps its error and installs nothing.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../ai_download/hub_fixture.hpp"
#include "ai/local_catalog/image_catalog.hpp"
#include "lab_fixture.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/panels/view/image_lab_view.hpp"
#include "ui/state/messages/language.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::panels::testing {
namespace {

namespace pm = state::panels_msg;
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
        state::set_ui_language(state::UiLanguage::Pt);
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

    std::unique_ptr<StandInHub> hub;
    PanelsState s;
};

TEST_F(LabDownloadTest, ALoraFromTheHubLandsUnderItsTagAndShowsInstalled) {
    const std::string bytes = fake_safetensors();
    hub->add(kLcmRepo, kLcmFile, {bytes});
    EXPECT_EQ(shown_state(kLcmName), "NÃO INSTALADO — baixe em IAs & Chaves");

    auto task = panels_update(s, pm::DownloadLora{"lcm-sd15"});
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
    EXPECT_EQ(hub->hub.request_count(), 1u);
    EXPECT_EQ(hub->hub.requests()[0].path, hub->resolve_path(kLcmRepo, kLcmFile));

    // Installed, it steers the next image: switched on, its tag reaches the engine.
    put(models(), "stable-diffusion-v1-5-pruned-emaonly-Q8_0.gguf");
    s.active_image_model_path =
        (models() / "stable-diffusion-v1-5-pruned-emaonly-Q8_0.gguf").string();
    (void)panels_update(s, pm::ToggleLora{"lcm-sd15"});
    s.image_prompt = "um farol";
    finish(s, panels_update(s, pm::GenerateImage{}));
    ASSERT_TRUE(s.current_image) << s.image_notice.value_or("");
    const auto args = engine->last_args();
    ASSERT_GE(args.size(), 4u);
    EXPECT_EQ(args[3], "um farol <lora:lcm:1.00>");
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

        finish(s, panels_update(s, pm::DownloadLora{"lcm-sd15"}));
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
        EXPECT_FALSE(panels_update(s, pm::DownloadLora{"lcm-sd15"}).is_none());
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

    finish(s, panels_update(s, pm::DownloadStyleRef{"ipa-sd15"}));
    ASSERT_EQ(s.style_adapter_path, (models() / "ip-adapter_sd15.safetensors").string())
        << entry("ipa-sd15").error_text.value_or("");
    EXPECT_EQ(read_file(*s.style_adapter_path), adapter);
    EXPECT_EQ(s.vision_encoder_path, (models() / "model.safetensors").string());
    EXPECT_EQ(read_file(models() / "model.safetensors"), encoder);
    EXPECT_FLOAT_EQ(s.style_ref_strength, 0.4f);

    finish(s, panels_update(s, pm::DownloadControlNet{"cn-sd15-canny"}));
    ASSERT_EQ(s.controlnet_path, (models() / std::string(cn->file)).string())
        << entry("cn-sd15-canny").error_text.value_or("");
    EXPECT_EQ(read_file(*s.controlnet_path), guide);
}

}  // namespace
}  // namespace tarnvik::ui::panels::testing
