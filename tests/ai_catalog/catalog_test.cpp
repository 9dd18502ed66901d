/*
 * Pins the built-in model catalogue and the rules that choose from it. Grouping turns the flat
 * table into families, repositories and quantisation rows for a goal; the fit checks rate a row
 * against a HardwareProfile; the recommendation and pick functions combine both. The tests build
 * no catalogue of their own but name rows by id, so adding, moving or resizing a row can change
 * counts, orders and picks here. The image catalogue is a separate set of tables with lookups by
 * id.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ai/local_catalog/catalog.hpp"
#include "ai/local_catalog/fit.hpp"
#include "ai/local_catalog/image_catalog.hpp"

namespace lc = tarnvik::ai::local_catalog;
using lc::ModelFit;
using lc::ModelTag;
using tarnvik::ai::vram::Gpu;
using tarnvik::ai::vram::HardwareProfile;

namespace {

// Turns a tag into the goal with the same number, which holds just as long as both are numbered
// alike.
lc::CatalogGoal goal(ModelTag t) {
    return static_cast<lc::CatalogGoal>(t);
}

std::vector<std::string> family_names(const std::vector<lc::CatalogFamily>& fams) {
    std::vector<std::string> out;
    for (const auto& f : fams) out.emplace_back(f.name);
    return out;
}

// Returns a reference into fams, so the list has to be kept in a variable while the family is in
// use. A missing name throws, which fails the test with the name in the message.
const lc::CatalogFamily& family(const std::vector<lc::CatalogFamily>& fams, std::string_view n) {
    for (const auto& f : fams) {
        if (f.name == n) return f;
    }
    throw std::runtime_error("no family " + std::string(n));
}

HardwareProfile cpu_only(uint64_t total, uint64_t available) {
    HardwareProfile hw;
    hw.ram_total_mb = total;
    hw.ram_available_mb = available;
    return hw;
}

// By default a discrete card that counts. Passing false for backend leaves gguf_backend unset,
// which makes the fit rules ignore the GPU; unified makes its memory count as system memory.
Gpu gpu(uint64_t vram, bool backend = true, bool unified = false) {
    Gpu g;
    g.vram_mb = vram;
    if (backend) g.gguf_backend = "CUDA";
    g.unified_memory = unified;
    return g;
}

const lc::LocalModelEntry& row(std::string_view id) {
    const auto* r = lc::local_model_by_id(id);
    if (!r) throw std::runtime_error("no row " + std::string(id));
    return *r;
}

}  // namespace

TEST(LocalCatalog, TableKeepsItsOrderAndUniqueIds) {
    auto rows = lc::local_models();
    ASSERT_EQ(rows.size(), 43u);
    EXPECT_EQ(rows[0].id, "bitnet-b1.58-2b");
    EXPECT_EQ(rows[36].id, "kimi-k2.7-code-iq1");
    EXPECT_EQ(rows[42].id, "qwen3vl-8b-abliterated");
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_FALSE(rows[i].tags.empty()) << rows[i].id;
        EXPECT_FALSE(rows[i].description.empty()) << rows[i].id;
        // Compares each row with the later ones, 903 pairs for 43 rows, so a repeated id is found
        // wherever it stands.
        for (size_t j = i + 1; j < rows.size(); ++j) EXPECT_NE(rows[i].id, rows[j].id);
        // Image models have tables of their own, so no row here may carry that tag; the empty
        // group for the Image goal further down rests on it.
        EXPECT_FALSE(rows[i].has_tag(goal(ModelTag::Image))) << rows[i].id;
    }
    EXPECT_EQ(row("kimi-k2.7-code-iq1").note,
              "8 shards + mmproj-F16; visão experimental; exige este llama.cpp e centenas de GB "
              "de memória");
    EXPECT_FALSE(row("qwen3-8b").has_note());
}

TEST(LocalCatalog, GroupingWithoutGoalGivesTheFamiliesInFirstSeenOrder) {
    auto fams = lc::group_catalog_by_family(lc::kGoalAll);
    // A family stands where its first row stands in the table; later rows of the same family join
    // it and do not move it.
    std::vector<std::string> expected = {"BitNet b1.58",
                                         "Qwen3.5",
                                         "DeepSeek-R1 0528",
                                         "Qwen3",
                                         "Liquid LFM2",
                                         "SmolLM3",
                                         "Gemma 3",
                                         "Gemma 4",
                                         "Phi 4",
                                         "Qwen2.5-Coder",
                                         "DeepSeek-R1 Distill",
                                         "Llama 3.1",
                                         "GPT-OSS 20B",
                                         "Qwen3-Coder 30B-A3B",
                                         "Mistral Small",
                                         "Qwen3.6",
                                         "DeepSeek V4 Flash",
                                         "GLM-5.2",
                                         "Kimi K2.7 Code",
                                         "Llama 3.3",
                                         "Gemma 2 sem censura",
                                         "Llama 3.1 sem censura",
                                         "Qwen2.5-Coder sem censura",
                                         "Qwen3.6 sem censura",
                                         "Qwen3-VL sem censura"};
    EXPECT_EQ(family_names(fams), expected);

    const auto& qwen3 = family(fams, "Qwen3");
    ASSERT_EQ(qwen3.repos.size(), 5u);
    std::vector<float> params;
    for (const auto& r : qwen3.repos) params.push_back(r.params_b);
    // Repositories come out by rising parameter count. 1.7f is a float like params_b, so the
    // comparison is exact.
    EXPECT_EQ(params, (std::vector<float>{1.7f, 4, 8, 14, 32}));
    std::vector<std::string_view> eight;
    for (const auto* e : qwen3.repos[2].entries) eight.push_back(e->id);
    // The third repository is the 8 B one. Its rows run from the smallest quantisation up, as do
    // the four of DeepSeek-R1 below.
    EXPECT_EQ(eight, (std::vector<std::string_view>{"qwen3-8b-iq2", "qwen3-8b", "qwen3-8b-q5"}));

    const auto& deepseek = family(fams, "DeepSeek-R1 0528");
    std::vector<lc::QuantKind> quants;
    for (const auto* e : deepseek.repos[0].entries) quants.push_back(e->quant);
    EXPECT_EQ(quants, (std::vector<lc::QuantKind>{lc::QuantKind::IQ1, lc::QuantKind::IQ2,
                                                  lc::QuantKind::Q4_K_M, lc::QuantKind::Q5_K_M}));

    const auto& phi = family(fams, "Phi 4");
    ASSERT_EQ(phi.repos.size(), 2u);
    // The group is called "Phi 4" while the repository keeps its own family name, "Phi-4-mini", so
    // one cannot stand in for the other in a lookup.
    EXPECT_EQ(phi.repos[0].repo, "unsloth/Phi-4-mini-instruct-GGUF");
    EXPECT_EQ(phi.repos[0].family, "Phi-4-mini");
    const auto& gemma4 = family(fams, "Gemma 4");
    EXPECT_EQ(gemma4.repos[0].repo, "unsloth/gemma-4-E4B-it-GGUF");
}

TEST(LocalCatalog, GoalsFilterRepositoriesNotRows) {
    EXPECT_EQ(family_names(lc::group_catalog_by_family(goal(ModelTag::Vision))),
              (std::vector<std::string>{"Qwen3.5", "Gemma 3", "Gemma 4", "Qwen3-VL sem censura"}));
    auto vision = lc::group_catalog_by_family(goal(ModelTag::Vision));
    ASSERT_EQ(family(vision, "Gemma 3").repos.size(), 1u);
    EXPECT_EQ(family(vision, "Gemma 3").repos[0].repo, "unsloth/gemma-3-4b-it-GGUF");

    auto uncensored = family_names(lc::group_catalog_by_family(goal(ModelTag::Uncensored)));
    ASSERT_EQ(uncensored.size(), 5u);
    for (const auto& n : uncensored) EXPECT_NE(n.find("sem censura"), std::string::npos);
    EXPECT_TRUE(lc::group_catalog_by_family(goal(ModelTag::Image)).empty());

    auto exotic = lc::group_catalog_by_family(goal(ModelTag::Exotic));
    // Without the flag, a missing repository would leave the loop without a single check and the
    // test would pass.
    bool found = false;
    for (const auto& r : family(exotic, "Qwen3").repos) {
        if (r.repo == "unsloth/Qwen3-8B-GGUF") {
            found = true;
            // The same three rows as without a goal: a repository that matches is kept whole.
            EXPECT_EQ(r.entries.size(), 3u);
        }
    }
    EXPECT_TRUE(found);
}

TEST(LocalCatalog, ProjectorCompanionsOnlyForTheVisionRepositories) {
    EXPECT_EQ(lc::mmproj_for_repo("unsloth/gemma-3-4b-it-GGUF"),
              (std::vector<std::string>{"mmproj-F16.gguf"}));
    // Kimi has a projector although it is not in the Vision group, so this list does not follow
    // from the tag.
    EXPECT_EQ(lc::mmproj_for_repo("unsloth/Kimi-K2.7-Code-GGUF").size(), 1u);
    // The lookup is exact: a capital G or a trailing slash finds nothing.
    EXPECT_TRUE(lc::mmproj_for_repo("unsloth/Gemma-3-4b-it-GGUF").empty());
    EXPECT_TRUE(lc::mmproj_for_repo("unsloth/gemma-3-4b-it-GGUF/").empty());
    EXPECT_TRUE(lc::mmproj_for_repo("tollibard/Qwen3-VL-8B-Instruct-abliterated-GGUF").empty());
}

TEST(HardwareFit, NeedIsComputedInSinglePrecision) {
    // The need is worked out in float and then widened, which is exact, so no tolerance is needed.
    // The double 6.5845 is a different number, and a change of precision could tip a row that lies
    // right at a limit.
    EXPECT_EQ(lc::model_need_gb(row("qwen3-8b")), static_cast<double>(6.5845003f));
    EXPECT_NE(lc::model_need_gb(row("qwen3-8b")), 6.5845);
}

TEST(HardwareFit, CpuOnlyMachines) {
    // Without a GPU, a row has to fit in memory and stay within 4 B to rate as Fits. The 8 B row
    // needs about 6.6 GB of the 12 GB available, so its parameter count holds it back, not memory.
    auto hw = cpu_only(16384, 12288);
    EXPECT_EQ(lc::assess_model_fit(hw, row("qwen3-4b")), ModelFit::Fits);
    EXPECT_EQ(lc::assess_model_fit(hw, row("qwen3-8b")), ModelFit::CruelSpeed);
    EXPECT_EQ(lc::recommend_local_models(hw, goal(ModelTag::Chat))->id, "qwen3.5-4b");
    EXPECT_EQ(lc::recommend_local_models(hw, goal(ModelTag::Exotic))->id, "qwen3.5-4b-iq2");

    auto small = cpu_only(8192, 4096);
    // Null is a normal answer: nothing for this goal suits the machine, while a small chat model
    // still does.
    EXPECT_EQ(lc::recommend_local_models(small, goal(ModelTag::Code)), nullptr);
    EXPECT_EQ(lc::recommend_local_models(small, goal(ModelTag::Chat))->id, "smollm3-3b");

    auto none = cpu_only(0, 0);
    for (const auto& r : lc::local_models())
        EXPECT_EQ(lc::assess_model_fit(none, r), ModelFit::WontFit);
    EXPECT_EQ(lc::recommend_local_models(none, goal(ModelTag::Chat)), nullptr);
}

TEST(HardwareFit, DiscreteGpuWithOffload) {
    auto hw = cpu_only(32768, 24576);
    hw.gpus.push_back(gpu(8192));
    // The 14 B row needs 11.15 GB, more than the 8 GB on the card, so part of it goes to system
    // memory. The recommendation below stays with the 8 B row, which needs about 6.6 GB and fits
    // whole.
    EXPECT_EQ(lc::assess_model_fit(hw, row("qwen3-14b")), ModelFit::FitsWithOffload);
    EXPECT_EQ(lc::assess_model_fit(hw, row("qwen3-4b")), ModelFit::Fits);
    EXPECT_EQ(lc::recommend_local_models(hw, goal(ModelTag::Chat))->id, "qwen3-8b");
    // Far more than memory and VRAM hold.
    EXPECT_EQ(lc::assess_model_fit(hw, row("kimi-k2.7-code-iq1")), ModelFit::WontFit);
}

TEST(HardwareFit, GpusThatDoNotCount) {
    struct Case {
        const char* name;
        std::vector<Gpu> gpus;
        ModelFit qwen3_14b;
    };
    const std::vector<Case> cases = {
        // Small or backend-less GPUs are ignored: the CPU rule applies (14 B > 4 B).
        {"2047 MB", {gpu(2047)}, ModelFit::CruelSpeed},
        {"no backend", {gpu(24576, false)}, ModelFit::CruelSpeed},
        // Two usable GPUs: only the larger counts; 12 GB holds 11.15 GB.
        {"largest only", {gpu(4096), gpu(12288)}, ModelFit::Fits},
        // 2 × 6 GB would hold it if summed; one 6 GB card offloads.
        {"no summing", {gpu(6144), gpu(6144)}, ModelFit::FitsWithOffload},
        // Unified memory counts as system memory, without the 4 B limit.
        {"unified", {gpu(65536, true, true)}, ModelFit::Fits},
    };
    for (const auto& c : cases) {
        // RAM is the same for each case and large enough for the 11.15 GB, so the GPU list alone
        // decides the rating.
        auto hw = cpu_only(32768, 24576);
        hw.gpus = c.gpus;
        EXPECT_EQ(lc::assess_model_fit(hw, row("qwen3-14b")), c.qwen3_14b) << c.name;
    }
}

TEST(HardwareFit, RepositoryWhoseBestRowIsCruelSpeedYieldsNoPick) {
    auto hw = cpu_only(16384, 12288);
    auto fams = lc::group_catalog_by_family(goal(ModelTag::Code));
    const auto& coder = family(fams, "Qwen2.5-Coder");
    ASSERT_EQ(coder.repos.size(), 1u);
    // The pick is refused because 7 B is over the 4 B limit without a GPU, yet best_in_family
    // still returns a row. A non-null best row is therefore no sign that it may be offered.
    EXPECT_FALSE(lc::pick_family_entry(goal(ModelTag::Code), hw, coder.repos[0]).has_value());
    EXPECT_NE(lc::best_in_family(hw, coder.repos[0].entries), nullptr);
}

TEST(ImageCatalog, LookupsAndNames) {
    // The weight comes back unchanged, hence the exact comparison. Ids are matched by case, so
    // "LCM-SD15" finds nothing.
    auto tag = lc::lora_tag_for_id("storybook-anime-sd15", 0.8f);
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->first, "storybook_anime");
    EXPECT_EQ(tag->second, 0.8f);
    EXPECT_FALSE(lc::lora_tag_for_id("LCM-SD15", 1.0f));
    EXPECT_EQ(lc::lora_tag_for_id("lcm-sd15", 1.0f)->first, "lcm");
    EXPECT_EQ(lc::lora_tag_for_id("pumpkinhead-sd15", 1.0f)->first, "pumpkinhead");

    std::vector<std::string> ids = {"sd15-q8", "cn-sd15-canny", "flux1-schnell"};
    // The ControlNet id is not an image model and is skipped; the others keep their order.
    EXPECT_EQ(lc::image_model_names(ids),
              (std::vector<std::string>{"Stable Diffusion 1.5", "FLUX.1 Schnell"}));
    EXPECT_TRUE(lc::catalog_entries_with_tag(lc::style_refs(), "sdxl-base").empty());
    EXPECT_EQ(lc::catalog_entries_with_tag(lc::style_refs(), "sd15-q8").size(), 2u);
    EXPECT_EQ(lc::catalog_entries_with_tag(lc::controlnets(), "sd15-q8").size(), 1u);

    EXPECT_TRUE(lc::image_model_by_id("sdxl-base")->note.empty());
    EXPECT_TRUE(lc::image_model_by_id("flux2-klein-9b")->note.empty());
    int presets = 0;
    // A LoRA counts once if either steps or cfg is set. The total of 1, with the check below it,
    // means that lcm-sd15 is the sole one with a preset.
    for (const auto& l : lc::loras()) presets += (l.preset.steps || l.preset.cfg) ? 1 : 0;
    EXPECT_EQ(presets, 1);
    EXPECT_EQ(lc::lora_by_id("lcm-sd15")->preset.steps, 6u);
    EXPECT_EQ(lc::image_models().size(), 7u);
    EXPECT_EQ(lc::upscaler_by_id("esrgan-4x-anime")->size_mb, 9.0f);
    EXPECT_EQ(lc::ip_adapter_by_id("ipa-face-sd15")->encoder_file,
              "models/image_encoder/model.safetensors");
}

TEST(ImageCatalog, FluxNotesPromiseNoFilesThatAreNotFetched) {
    for (const auto& m : lc::image_models()) {
        // "baixado" is the Portuguese word for downloaded, so no note may use it. The two Flux
        // notes checked below must say instead that the extra files are not included.
        EXPECT_EQ(m.note.find("baixado"), std::string_view::npos) << m.id;
    }
    EXPECT_EQ(lc::image_model_by_id("flux1-schnell")->note,
              "precisa de VAE + CLIP-L + T5 (não incluídos neste download)");
    EXPECT_NE(lc::image_model_by_id("flux2-klein-4b")->note.find("(não incluídos neste download)"),
              std::string_view::npos);
}
