// What the lab finds on disk at start-up and the job options its selections give.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lab_fixture.hpp"

namespace tarnvik::ui::panels::testing {
namespace {

// Builds a panels state over a prepared models and LoRA folder and checks which files it selects,
// then sets fields by hand to see what job options they give. Detection runs when the state is
// created, so files must be put in place first; a later call only fills what is still empty. The
// last test starts jobs directly through start_image_job, without a panel message.
class LabAssetsTest : public LabTest {};

TEST_F(LabAssetsTest, InstalledFilesArePreselectedInCatalogOrder) {
    // This name sorts before the sd15 file and was put first, yet sd15-q8 is selected: the
    // catalog's order decides.
    put(models(), "flux2-dev-Q4_K_M.gguf");
    const auto sd15 = put(models(), "stable-diffusion-v1-5-pruned-emaonly-Q8_0.gguf");
    const auto anime = put(models(), "RealESRGAN-x4plus_anime-6B-F16.gguf");
    const auto canny = put(models(), "control_v11p_sd15_canny_fp16.safetensors");
    put(loras(), "lcm.safetensors");
    put(loras(), "storybook-anime-sd15.safetensors");  // named by the id, not the tag
    auto s = new_panels_state(pool);
    EXPECT_EQ(s.active_image_model_id, "sd15-q8");
    EXPECT_EQ(s.active_image_model_path, sd15.string());
    EXPECT_EQ(s.upscaler_path, anime.string());
    EXPECT_EQ(s.controlnet_path, canny.string());
    // Only the LCM file counts, since a LoRA is recognized by its tag's file name.
    EXPECT_EQ(s.lora_files.size(), 1u);
    EXPECT_EQ(s.lora_files.at("lcm-sd15"), (loras() / "lcm.safetensors").string());
    EXPECT_FALSE(s.style_adapter_path);

    // Values already set are kept.
    s.active_image_model_path = "/elsewhere/model.gguf";
    s.active_image_model_id = "flux2-dev-q4";
    // The sd15 file is still on disk, so a second detection would select it if it did not respect
    // the values already set.
    detect_installed_image_assets(s);
    EXPECT_EQ(s.active_image_model_id, "flux2-dev-q4");
}

TEST_F(LabAssetsTest, StyleAdapterNeedsTheEncoder) {
    const auto face = put(models(), "ip-adapter-full-face_sd15.safetensors");
    auto without = new_panels_state(pool);
    EXPECT_FALSE(without.style_adapter_path);
    EXPECT_FALSE(without.vision_encoder_path);
    EXPECT_FLOAT_EQ(without.style_ref_strength, 0.4f);

    const auto encoder = put(models(), "model.safetensors");
    auto with = new_panels_state(pool);
    EXPECT_EQ(with.style_adapter_path, face.string());
    EXPECT_EQ(with.vision_encoder_path, encoder.string());
    EXPECT_FLOAT_EQ(with.style_ref_strength, 0.5f);

    const auto style = put(models(), "ip-adapter_sd15.safetensors");
    auto both = new_panels_state(pool);
    // With both adapters installed the plain one wins, though the face one was there first.
    EXPECT_EQ(both.style_adapter_path, style.string());
    EXPECT_FLOAT_EQ(both.style_ref_strength, 0.4f);
}

TEST_F(LabAssetsTest, JobOptionsFollowTheSelectedModelAndInstalledLoras) {
    PanelsState s = new_panels_state(pool);
    // No active model gives 0, and so does an id the catalog does not know.
    EXPECT_EQ(selected_model_vram_mb(s), 0u);
    s.active_image_model_id = "flux2-dev-q4";
    EXPECT_EQ(selected_model_vram_mb(s), 24576u);
    s.active_image_model_id = "no-such-model";
    EXPECT_EQ(selected_model_vram_mb(s), 0u);

    s.lora_selection["lcm-sd15"] = 1.0f;
    EXPECT_FALSE(lora_steps_override(s));  // selected, but its file is missing
    EXPECT_FALSE(lora_cfg_override(s));
    s.lora_files["lcm-sd15"] = "/l/lcm.safetensors";
    s.lora_files["storybook-anime-sd15"] = "/l/storybook_anime.safetensors";
    s.lora_selection["storybook-anime-sd15"] = 0.8f;
    // The LCM preset sets the steps, and the second LoRA, also selected and installed, does not
    // change them.
    EXPECT_EQ(lora_steps_override(s), 6u);
    // The fallback of 0 makes a missing override fail the check instead of throwing.
    EXPECT_FLOAT_EQ(lora_cfg_override(s).value_or(0.0f), 1.5f);

    s.controlnet_path = "/m/canny.safetensors";
    s.guide_image = "/o/guide.png";
    s.style_adapter_path = "/m/ip.safetensors";
    s.vision_encoder_path = "/m/model.safetensors";
    s.style_ref_image = "/o/ref.png";
    s.style_ref_strength = 0.3f;
    s.active_image_model_id = "sdxl-base";
    // All files and images are set, so the refusal comes from the model: these add-ons are for
    // sd15, not for sdxl-base.
    EXPECT_FALSE(current_style_reference(s));
    EXPECT_FALSE(current_control_guide(s));
    s.active_image_model_id = "sd15-q8";
    auto ref = current_style_reference(s);
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->image, "/o/ref.png");
    EXPECT_FLOAT_EQ(ref->strength, 0.3f);
    auto guide = current_control_guide(s);
    ASSERT_TRUE(guide);
    EXPECT_FLOAT_EQ(guide->strength, 0.9f);
    EXPECT_TRUE(guide->canny);
    s.guide_image.reset();
    EXPECT_FALSE(current_control_guide(s));
}

TEST_F(LabAssetsTest, WithoutEngineTheJobIsDroppedUntilThePathIsConfigured) {
    auto conn = db::pool_checkout(*pool);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(db::set_app_setting(*conn, "diffusion_engine_bin", "relative/sd-cli").ok());
    PanelsState s = new_panels_state(pool);
    // The start itself gives no refusal; the missing engine is found when finish runs the job.
    auto refused = start_image_job(s, ai::imagegen::new_txt2img_job("/m/x.gguf", "um gato"));
    finish(s, std::move(refused));
    EXPECT_EQ(engine->runs(), 0);
    EXPECT_FALSE(s.image_job_running);
    ASSERT_TRUE(s.image_notice);
    ASSERT_TRUE(db::set_app_setting(*conn, "diffusion_engine_bin", engine->script().string()).ok());
    // The same state starts again without being rebuilt, because the setting is read anew.
    // Starting also clears the notice of the failed attempt.
    auto task = start_image_job(s, ai::imagegen::new_txt2img_job("/m/x.gguf", "um gato"));
    EXPECT_EQ(task.job_names(), (std::vector<std::string>{"panels.image_job"}));
    EXPECT_TRUE(s.image_job_running);
    EXPECT_FALSE(s.image_notice);
}

}  // namespace
}  // namespace tarnvik::ui::panels::testing
