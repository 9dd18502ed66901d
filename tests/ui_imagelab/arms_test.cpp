// The image lab's runs through the panels update, on a real SQLite file with the stand-in
// engine found through the `diffusion_engine_bin` setting: the job each press builds, the
// refusals, the inpaint's own mask, the work's memory, and the mask editor and LoRA arms.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/imagegen/mask.hpp"
#include "db/raw_connection.hpp"
#include "db/zuvezas/store.hpp"
#include "lab_fixture.hpp"
#include "runtime/gui_guard.hpp"
#include "ui/common/language.hpp"

namespace tarnvik::ui::panels::testing {
namespace {

namespace pm = panels::panels_msg;
using Args = std::vector<std::string>;
using tarnvik::testing::read_file;

class LabArmsTest : public LabTest {
  protected:
    void SetUp() override {
        LabTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so without this
        // check the lines below would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        // The notices are compared as Portuguese literals, so the language must be set before an
        // update writes one.
        common::set_ui_language(common::UiLanguage::Pt);
        // The file must be there before the state is built: new_panels_state looks for installed
        // models, and sd15-q8 becomes the active one because of this file.
        model = put(models(), "stable-diffusion-v1-5-pruned-emaonly-Q8_0.gguf");
        s = new_panels_state(pool);
    }
    // A work on disk the later runs start from.
    stdfs::path source_image() {
        const auto p = works() / "base.png";
        stdfs::create_directories(works());
        // 64 by 64 differs from the 512-point drawing area, so a test can tell the image's size
        // from the editor's.
        ai::imagegen::testing::write_rgb_png(p, 64, 64, 10, 20, 30);
        return p;
    }
    // The editor open on the current image with one stroke across its middle.
    void paint_stroke() {
        (void)panels_update(s, pm::OpenMaskEditor{}).task;
        // A failed open leaves only this helper, and the test goes on. MaskPressed carries no
        // position: the move before it sets where the stroke starts and the move after it adds the
        // second point, so the result is one stroke of two points.
        ASSERT_TRUE(s.mask_image);
        (void)panels_update(s, pm::MaskMoved{{100.0f, 256.0f}}).task;
        (void)panels_update(s, pm::MaskPressed{}).task;
        (void)panels_update(s, pm::MaskMoved{{400.0f, 256.0f}}).task;
        (void)panels_update(s, pm::MaskReleased{}).task;
    }
    // Runs the mask's write job an inpaint returned and applies its report; the run's task,
    // unrun.
    PanelsTask mask_written(PanelsTask pressed) {
        // The press may return nothing but the mask job; the engine run comes only from that job's
        // report.
        EXPECT_EQ(pressed.job_names(), std::vector<std::string>{"panels.write_mask"});
        PanelsTask out;
        for (auto& job : pressed.jobs()) {
            // run_job yields the job's message if there is one, and the update that takes it
            // returns the next task. After a failed write that task is none, so the result is none
            // too.
            if (auto m = runtime::run_job<PanelsMessage>(job))
                out.and_then(panels_update(s, std::move(*m)).task);
        }
        return out;
    }
    std::vector<stdfs::path> masks_in_works() const {
        std::vector<stdfs::path> out;
        // directory_iterator throws on a folder that does not exist, and no folder means no masks.
        if (!stdfs::exists(works())) return out;
        for (const auto& e : stdfs::directory_iterator(works())) {
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            if (e.path().filename().string().rfind(".mask", 0) == 0) out.push_back(e.path());
        }
        return out;
    }

    stdfs::path model;
    PanelsState s;
};

// Follows one generation from the press to the engine's arguments and the stored memory; both must
// carry the prompt the job was built with.
TEST_F(LabArmsTest, GenerateRunsTheEngineOnceAndStoresTheWorkAsADerivedFact) {
    ASSERT_EQ(s.active_image_model_id, "sd15-q8");
    (void)panels_update(s, pm::ImagePromptChanged{"  um farol ao entardecer  "}).task;
    // Kept unrun until finish below, so the second press and the prompt change happen while the
    // job counts as running.
    auto task = panels_update(s, pm::GenerateImage{}).task;
    ASSERT_EQ(task.job_names(), (std::vector<std::string>{"panels.image_job"}));
    EXPECT_TRUE(s.image_job_running);

    // A second press while the first runs changes nothing, not even the notice.
    s.image_notice = "antes";
    EXPECT_TRUE(panels_update(s, pm::GenerateImage{}).task.is_none());
    EXPECT_EQ(s.image_notice, "antes");

    // The field changes before the work arrives: the memory keeps the job's own prompt.
    (void)panels_update(s, pm::ImagePromptChanged{"outra coisa"}).task;
    finish(s, std::move(task));
    EXPECT_FALSE(s.image_job_running);
    ASSERT_TRUE(s.current_image) << s.image_notice.value_or("");
    EXPECT_EQ(stdfs::path(*s.current_image).parent_path(), works());
    EXPECT_TRUE(stdfs::exists(*s.current_image));
    EXPECT_FALSE(s.image_notice);

    EXPECT_EQ(engine->runs(), 1);
    const auto args = engine->last_args();
    // Three pairs for the model, prompt and output path, then four pairs of options: 6 + 8 = 14.
    ASSERT_EQ(args.size(), 14u);
    EXPECT_EQ(args[0], "-m");
    EXPECT_EQ(args[1], model.string());
    // The engine gets the prompt with its outer spaces; the memory checked below holds it trimmed.
    EXPECT_EQ(args[3], "  um farol ao entardecer  ");
    EXPECT_EQ(args[5], *s.current_image);
    EXPECT_EQ(std::vector<std::string>(args.begin() + 6, args.end()),
              (Args{"--steps", "20", "-W", "512", "-H", "512", "--seed", "-1"}));
    EXPECT_EQ(engine->last_env().count("HOME"), 0u);

    auto conn = db::pool_checkout(*pool);
    ASSERT_TRUE(conn);
    auto recent = db::zuvezas::list_recent_memories(raw_connection(*conn), 10);
    ASSERT_TRUE(recent);
    // The query allows 10 rows, so a size of 1 shows that the refused press stored nothing.
    ASSERT_EQ(recent->size(), 1u);
    EXPECT_EQ(recent->front().content, "um farol ao entardecer · " + *s.current_image);
    auto meta = db::zuvezas::memory_metadata_and_sources(raw_connection(*conn), recent->front().id);
    ASSERT_TRUE(meta);
    // The check above covers the query, this one that the memory's row was found.
    ASSERT_TRUE(*meta);
    EXPECT_EQ((*meta)->trust_tier, db::zuvezas::TrustTier::Derived);
    EXPECT_EQ((*meta)->memory_kind, db::zuvezas::MemoryKind::Fact);
}

// The state has an image, an upscaler, a prompt and a stroke, so the running flag is what refuses
// the runs. The notice set beforehand shows it: a refusal for a missing input would replace that
// text.
TEST_F(LabArmsTest, EveryRunIsRefusedWhileAJobRuns) {
    const auto image = source_image();
    s.current_image = image.string();
    s.upscaler_path = put(models(), "ESRGAN-4x-NMKD-Superscale-SP_178000_G-F16.gguf").string();
    s.image_prompt = "um gato";
    paint_stroke();
    // Set by hand after the stroke is drawn; no job stands behind it, so no report clears it
    // during the loop.
    s.image_job_running = true;
    s.image_notice = "em andamento";
    const std::vector<PanelsMessage> runs = {pm::GenerateImage{}, pm::GenerateVideo{},
                                             pm::RefineImage{},   pm::UpscaleImage{},
                                             pm::InpaintImage{},  pm::RunPipelinePreset{}};
    for (const auto& m : runs) {
        EXPECT_TRUE(panels_update(s, m).task.is_none());
        EXPECT_EQ(s.image_notice, "em andamento");
        EXPECT_TRUE(s.image_job_running);
        EXPECT_TRUE(s.mask_image);  // the editor and its strokes stay for a later run
        EXPECT_EQ(s.mask_strokes.size(), 1u);
    }
    EXPECT_TRUE(masks_in_works().empty());
    EXPECT_EQ(engine->runs(), 0);
}

// Each case starts from a state with a model, an image and a prompt, applies its own change, and
// expects a notice, no task and no running flag.
TEST_F(LabArmsTest, PreconditionsShowTheirNotices) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*prepare)(PanelsState&);
        PanelsMessage message;
        std::string notice;
    };
    const std::vector<Case> cases = {
        {"refine without model", [](PanelsState& st) { st.active_image_model_path.reset(); },
         pm::RefineImage{}, "gere uma imagem antes de refinar"},
        {"refine blank", [](PanelsState& st) { st.image_prompt = "  \t"; }, pm::RefineImage{},
         "descreva o que mudar antes de refinar"},
        {"upscale without upscaler", [](PanelsState&) {}, pm::UpscaleImage{},
         "baixe um ampliador (ESRGAN) em IAs & Chaves → Imagem"},
        {"upscale without image",
         [](PanelsState& st) {
             // No such file exists: a path that is set gets past the upscaler check, so the
             // missing image is what is reported.
             st.upscaler_path = "/x/up.gguf";
             st.current_image.reset();
         },
         pm::UpscaleImage{}, "gere uma imagem antes de ampliar"},
        {"inpaint without editor", [](PanelsState&) {}, pm::InpaintImage{},
         "abra o editor de máscara primeiro"},
        {"pipeline without upscaler", [](PanelsState&) {}, pm::RunPipelinePreset{},
         "a esteira precisa de um difusor E de um ampliador — baixe em IAs & Chaves → Imagem"},
        {"pipeline blank",
         [](PanelsState& st) {
             st.upscaler_path = "/x/up.gguf";
             st.image_prompt = " ";
         },
         pm::RunPipelinePreset{}, "descreva a imagem antes de rodar a esteira"},
        {"generate without model", [](PanelsState& st) { st.active_image_model_path.reset(); },
         pm::GenerateImage{}, "baixe um modelo de imagem antes de gerar"},
        {"guide without image", [](PanelsState& st) { st.current_image.reset(); }, pm::UseAsGuide{},
         "gere uma imagem antes de usá-la como guia"},
        {"mask without image", [](PanelsState& st) { st.current_image.reset(); },
         pm::OpenMaskEditor{}, "gere uma imagem antes de repintar"},
    };
    const auto image = source_image();
    for (const auto& c : cases) {
        // A new state per case keeps a notice or a cleared field from reaching the next one; the
        // model SetUp put on disk is found again each time.
        PanelsState st = new_panels_state(pool);
        st.current_image = image.string();
        st.image_prompt = "um gato";
        c.prepare(st);
        EXPECT_TRUE(panels_update(st, c.message).task.is_none()) << c.what;
        EXPECT_EQ(st.image_notice, c.notice) << c.what;
        EXPECT_FALSE(st.image_job_running) << c.what;
    }
    EXPECT_EQ(engine->runs(), 0);
}

// Lists the works folder between the mask job and the run, then again after the run, to follow one
// mask file from its writing to its removal.
TEST_F(LabArmsTest, EachInpaintWritesItsOwnMaskRemovedWhenItsJobEnds) {
    s.current_image = source_image().string();
    s.image_prompt = "um chapéu";
    paint_stroke();
    // Runs only the first step: the mask is on disk and the engine has not started, so the file
    // can be listed before the run removes it.
    auto first = mask_written(panels_update(s, pm::InpaintImage{}).task);
    ASSERT_FALSE(first.is_none()) << s.image_notice.value_or("");
    // The editor closes and its strokes go once the mask is written, before the engine has run.
    EXPECT_FALSE(s.mask_image);
    EXPECT_TRUE(s.mask_strokes.empty());
    const auto first_masks = masks_in_works();
    ASSERT_EQ(first_masks.size(), 1u);
    EXPECT_NE(first_masks[0].filename(), ".mask.png");

    // The engine got that mask and a composed result comes back.
    finish(s, std::move(first));
    ASSERT_TRUE(s.current_image) << s.image_notice.value_or("");
    const auto args = engine->last_args();
    auto at = std::find(args.begin(), args.end(), "--mask");
    ASSERT_NE(at, args.end());
    // The path was noted before finish, since the file itself is gone by now.
    EXPECT_EQ(*(at + 1), first_masks[0].string());
    EXPECT_TRUE(masks_in_works().empty());

    // A second run names another file.
    paint_stroke();
    // The editor was reopened on the first run's result, now the current image, and needed a new
    // stroke because the first inpaint cleared the old one.
    auto second = mask_written(panels_update(s, pm::InpaintImage{}).task);
    const auto second_masks = masks_in_works();
    ASSERT_EQ(second_masks.size(), 1u);
    EXPECT_NE(second_masks[0], first_masks[0]);
    finish(s, std::move(second));
    EXPECT_TRUE(masks_in_works().empty());
}

// The mask file is written by the inpaint's own job, not in the update; the run starts
// when that job reports, and until then no other run starts. A mask that cannot be written
// says why and keeps the editor and its strokes.
TEST_F(LabArmsTest, AnInpaintWritesItsMaskInAJobBeforeItsRun) {
    s.current_image = source_image().string();
    s.image_prompt = "um chapéu";
    paint_stroke();
    auto pressed = panels_update(s, pm::InpaintImage{}).task;
    EXPECT_EQ(pressed.job_names(), std::vector<std::string>{"panels.write_mask"});
    // The task is still unrun, so a mask here would mean the update had written it.
    EXPECT_TRUE(masks_in_works().empty());
    // The flag goes up at the press, not when the engine starts; that is what refuses the two
    // presses below while the mask is still unwritten.
    EXPECT_TRUE(s.image_job_running);
    EXPECT_TRUE(panels_update(s, pm::InpaintImage{}).task.is_none());
    EXPECT_TRUE(panels_update(s, pm::GenerateImage{}).task.is_none());
    auto run = mask_written(std::move(pressed));
    EXPECT_EQ(run.job_names(), std::vector<std::string>{"panels.image_job"});
    EXPECT_EQ(masks_in_works().size(), 1u);
    EXPECT_FALSE(s.mask_image);
    finish(s, std::move(run));
    EXPECT_TRUE(masks_in_works().empty());
    // Two inpaint presses and one generate press have led to a single engine run.
    EXPECT_EQ(engine->runs(), 1);

    // The works folder is a file: the write fails.
    paint_stroke();
    // The stroke has to come first: opening the editor reads the current image, which is in the
    // folder removed here.
    stdfs::remove_all(works());
    tarnvik::testing::write_file(works(), "not a folder");
    // The press itself still returns the mask job, as mask_written checks; the failure shows only
    // in the report, which starts no run.
    EXPECT_TRUE(mask_written(panels_update(s, pm::InpaintImage{}).task).is_none());
    ASSERT_TRUE(s.image_notice);
    EXPECT_FALSE(s.image_notice->empty());
    // The flag must drop after a failed write, or it would refuse the later press that the kept
    // strokes are there for.
    EXPECT_FALSE(s.image_job_running);
    EXPECT_TRUE(s.mask_image);
    EXPECT_EQ(s.mask_strokes.size(), 1u);
    EXPECT_EQ(engine->runs(), 1);
}

// Opening the lab looks for the engine off the GUI thread: the lab knows before any press
// whether one is there, and where to put one.
TEST_F(LabArmsTest, OpeningTheLabChecksForTheEngine) {
    EXPECT_FALSE(s.image_engine_found);
    auto found = reload_panel_data(s, Screen::ImageLab);
    ASSERT_EQ(found.job_names(), (std::vector<std::string>{"panels.image_engine_check"}));
    finish(s, std::move(found));
    EXPECT_EQ(s.image_engine_found, std::optional<bool>(true));

    auto conn = db::pool_checkout(*pool);
    ASSERT_TRUE(conn);
    // The setting changes under a state that already exists, so the second check must read the
    // database again instead of reusing its first answer.
    ASSERT_TRUE(
        db::set_app_setting(*conn, "diffusion_engine_bin", (tmp / "nothing").string()).ok());
    finish(s, reload_panel_data(s, Screen::ImageLab));
    EXPECT_EQ(s.image_engine_found, std::optional<bool>(false));
    // The place shown is the product's own engines folder, not the configured path that led
    // nowhere.
    EXPECT_EQ(s.image_engine_place, (product() / "engines" / "sd-cli").string());
    // A check on opening only records what it found; a notice about the engine waits for a press.
    EXPECT_FALSE(s.image_notice);
    EXPECT_EQ(engine->runs(), 0);
}

// A run looks for the engine in its own job, not in the update: the update touches no file
// or database, and the job finds what is there when it runs. Without one it runs nothing,
// and only its report says so.
TEST_F(LabArmsTest, ARunLooksForTheEngineInItsJob) {
    (void)panels_update(s, pm::ImagePromptChanged{"um farol"}).task;
    // Declared outside the block so that the task outlives the guard.
    PanelsTask task;
    {
        // Only the update is inside the guard's scope. The setting change and finish come after
        // it, because they do reach the database and files.
        const runtime::GuiSection section("update");
        task = panels_update(s, pm::GenerateImage{}).task;
    }
    ASSERT_EQ(task.job_names(), (std::vector<std::string>{"panels.image_job"}));
    EXPECT_TRUE(s.image_job_running);
    // The press alone turns the unknown state into found, before a job has looked; the report
    // corrects it below.
    EXPECT_EQ(s.image_engine_found, std::optional<bool>(true));
    auto conn = db::pool_checkout(*pool);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(
        db::set_app_setting(*conn, "diffusion_engine_bin", (tmp / "nothing").string()).ok());
    finish(s, std::move(task));
    EXPECT_EQ(engine->runs(), 0);
    EXPECT_FALSE(s.image_job_running);
    EXPECT_FALSE(s.current_image);
    EXPECT_EQ(s.image_engine_found, std::optional<bool>(false));
    EXPECT_EQ(s.image_notice, "engine de imagem não encontrada — coloque o sd-cli em " +
                                  (product() / "engines" / "sd-cli").string());

    // Without a model as well, the missing engine the job found is what is said.
    s.active_image_model_path.reset();
    s.image_notice.reset();
    // The engine is now known to be missing, so this press is refused in the update, with no job.
    // With the engine state still unknown, the same missing model gives the model notice instead,
    // as the preconditions test shows.
    EXPECT_TRUE(panels_update(s, pm::GenerateImage{}).task.is_none());
    EXPECT_EQ(s.image_notice, "engine de imagem não encontrada — coloque o sd-cli em " +
                                  (product() / "engines" / "sd-cli").string());
    EXPECT_EQ(engine->runs(), 0);
}

// Unlike a failed mask write, a missing engine does not bring the editor back: by then the mask
// step has closed it.
TEST_F(LabArmsTest, InpaintWithoutEngineClosesTheEditorAndLeavesNoMask) {
    auto conn = db::pool_checkout(*pool);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(
        db::set_app_setting(*conn, "diffusion_engine_bin", (tmp / "nothing").string()).ok());
    s.current_image = source_image().string();
    s.image_prompt = "um chapéu";
    paint_stroke();
    // finish takes the inpaint through to its end here, so the state below is the one after the
    // last report.
    finish(s, panels_update(s, pm::InpaintImage{}).task);
    EXPECT_EQ(s.image_notice, "engine de imagem não encontrada — coloque o sd-cli em " +
                                  (product() / "engines" / "sd-cli").string());
    EXPECT_EQ(s.image_engine_found, std::optional<bool>(false));
    EXPECT_FALSE(s.mask_image);
    EXPECT_FALSE(s.image_job_running);
    // The mask must be removed even though no engine ever read it.
    EXPECT_TRUE(masks_in_works().empty());
}

// An inpaint needs a minimum painted share of the image, not just a stroke; a smaller one is
// refused and stays open for more painting.
TEST_F(LabArmsTest, ATinyStrokeKeepsTheEditorOpen) {
    s.current_image = source_image().string();
    s.image_prompt = "um chapéu";
    (void)panels_update(s, pm::OpenMaskEditor{}).task;
    (void)panels_update(s, pm::MaskBrushChanged{0.0f}).task;
    // A brush of 0 is raised to the lower limit, 0.02.
    EXPECT_FLOAT_EQ(s.mask_brush, 0.02f);
    // One stroke holding a single point at the top left corner, set directly instead of through
    // pointer messages.
    s.mask_strokes = {{{0.0f, 0.0f}}};
    s.mask_image->width = 4096;  // one corner dot on a large image is below 0.1 %
    s.mask_image->height = 4096;
    // No task at all, not even the mask job: the share is judged in the update.
    EXPECT_TRUE(panels_update(s, pm::InpaintImage{}).task.is_none());
    EXPECT_EQ(s.image_notice, "pinte a região a repintar antes de gerar");
    EXPECT_TRUE(s.mask_image);
}

// Three kinds of run on one state: a refine that works, an upscale that fails for lack of memory,
// and a pipeline that works after that failure.
TEST_F(LabArmsTest, RefineUpscaleAndPipelineRunAndFailuresShowTheirTexts) {
    s.current_image = source_image().string();
    s.image_prompt = "mais luz";
    auto refine = panels_update(s, pm::RefineImage{}).task;
    ASSERT_FALSE(refine.is_none());
    finish(s, std::move(refine));
    auto args = engine->last_args();
    // Looked up by value, so the test does not depend on where the argument stands.
    EXPECT_NE(std::find(args.begin(), args.end(), "0.55"), args.end());

    // Assigned directly because the state was built before this file was there.
    s.upscaler_path = put(models(), "ESRGAN-4x-NMKD-Superscale-SP_178000_G-F16.gguf").string();
    engine->set_mode("oom");
    auto upscale = panels_update(s, pm::UpscaleImage{}).task;
    ASSERT_FALSE(upscale.is_none());
    // Taken before the job runs, to show that a failed upscale leaves the current image alone.
    const auto before = s.current_image;
    finish(s, std::move(upscale));
    ASSERT_TRUE(s.image_notice);
    EXPECT_NE(s.image_notice->find("memória"), std::string::npos) << *s.image_notice;
    EXPECT_EQ(s.current_image, before);
    EXPECT_FALSE(s.image_job_running);

    engine->set_mode("ok");
    // The counter already holds the refine and the upscale, so the pipeline is measured as a
    // difference.
    const int runs_before = engine->runs();
    auto pipeline = panels_update(s, pm::RunPipelinePreset{}).task;
    ASSERT_EQ(pipeline.job_names(), (std::vector<std::string>{"panels.image_pipeline"}));
    finish(s, std::move(pipeline));
    // The pipeline is one job for the panels but three engine runs inside it.
    EXPECT_EQ(engine->runs() - runs_before, 3);
    ASSERT_TRUE(s.current_image) << s.image_notice.value_or("");
    // The streamed text is evaluated only if the check fails, so an empty notice is not
    // dereferenced when it passes.
    EXPECT_FALSE(s.image_notice) << *s.image_notice;
    EXPECT_TRUE(stdfs::exists(*s.current_image));
}

// Switching a LoRA on and having its file are separate: an id without a file can be selected, but
// only the installed lcm-sd15 shows up in the engine's prompt.
TEST_F(LabArmsTest, LorasAreSwitchedAndTheirPresetsReachTheJob) {
    put(loras(), "lcm.safetensors");
    // The state from SetUp was built before the LoRA file was there, so a new one has to find it.
    s = new_panels_state(pool);
    ASSERT_EQ(s.lora_files.count("lcm-sd15"), 1u);
    (void)panels_update(s, pm::ToggleLora{"lcm-sd15"}).task;
    EXPECT_FLOAT_EQ(s.lora_selection.at("lcm-sd15"), 1.0f);
    (void)panels_update(s, pm::ToggleLora{"storybook-anime-sd15"}).task;
    // This entry starts at its own weight of 0.8, while an id the catalog does not know starts at
    // 1.0, as seen below.
    EXPECT_FLOAT_EQ(s.lora_selection.at("storybook-anime-sd15"), 0.8f);
    (void)panels_update(s, pm::ToggleLora{"storybook-anime-sd15"}).task;
    (void)panels_update(s, pm::ToggleLora{"unknown"}).task;
    EXPECT_FLOAT_EQ(s.lora_selection.at("unknown"), 1.0f);
    (void)panels_update(s, pm::ToggleLora{"unknown"}).task;
    (void)panels_update(s, pm::LoraWeightChanged{"lcm-sd15", 2.5f}).task;
    // Weights are capped: 2.5 becomes 2.0.
    EXPECT_FLOAT_EQ(s.lora_selection.at("lcm-sd15"), 2.0f);
    (void)panels_update(s, pm::LoraWeightChanged{"pumpkinhead-sd15", 1.0f}).task;
    // Changing the weight of a LoRA that is off does not switch it on.
    EXPECT_EQ(s.lora_selection.count("pumpkinhead-sd15"), 0u);
    (void)panels_update(s, pm::LoraWeightChanged{"lcm-sd15", 0.5f}).task;

    s.image_prompt = "um robô <lora:../../etc/passwd:1>";
    auto task = panels_update(s, pm::GenerateImage{}).task;
    finish(s, std::move(task));
    const auto args = engine->last_args();
    ASSERT_GE(args.size(), 8u);
    // The tag typed into the prompt is taken out but the space before it stays, and the selected
    // LoRA's tag is appended with a space of its own, hence the two spaces. The weight 0.5 is
    // written with two decimals.
    EXPECT_EQ(args[3], "um robô  <lora:lcm:0.50>");
    // The value after --steps: the LoRA's preset of 6 replaces the usual 20.
    EXPECT_EQ(args[7], "6");
    EXPECT_NE(std::find(args.begin(), args.end(), "--lora-model-dir"), args.end());
}

// Pointer positions arrive in points of a 512 by 512 drawing area and are stored as fractions from
// 0 to 1, whatever the size of the image.
TEST_F(LabArmsTest, MaskEditorFollowsThePointerInTheDrawingArea) {
    (void)panels_update(s, pm::MaskPressed{}).task;
    // With the editor closed a press starts no stroke.
    EXPECT_FALSE(s.mask_drawing);
    EXPECT_TRUE(s.mask_strokes.empty());
    (void)panels_update(s, pm::MaskMoved{{1024.0f, -5.0f}}).task;
    // 1024 / 512 gives 2, held to 1, and -5 is held to 0. The cursor follows the pointer even
    // while the editor is closed.
    EXPECT_FLOAT_EQ(s.mask_cursor.x, 1.0f);
    EXPECT_FLOAT_EQ(s.mask_cursor.y, 0.0f);
    (void)panels_update(s, pm::MaskBrushChanged{0.5f}).task;
    // The upper brush limit: 0.5 becomes 0.2.
    EXPECT_FLOAT_EQ(s.mask_brush, 0.2f);

    s.current_image = source_image().string();
    paint_stroke();
    // The editor keeps the image's own size, 64, and not that of the drawing area.
    ASSERT_EQ(s.mask_image->width, 64u);
    ASSERT_EQ(s.mask_strokes.size(), 1u);
    EXPECT_EQ(s.mask_strokes[0].size(), 2u);
    // 400 / 512 = 0.78125, the place where the pointer was let go.
    EXPECT_FLOAT_EQ(s.mask_strokes[0][1].x, 400.0f / 512.0f);
    (void)panels_update(s, pm::MaskUndo{}).task;
    // One undo takes away the whole stroke, both points.
    EXPECT_TRUE(s.mask_strokes.empty());
    (void)panels_update(s, pm::CloseMaskEditor{}).task;
    EXPECT_FALSE(s.mask_image);

    // A file that is no PNG keeps the editor closed with the decoder's text.
    tarnvik::testing::write_file(works() / "broken.png", "not a png");
    s.current_image = (works() / "broken.png").string();
    (void)panels_update(s, pm::OpenMaskEditor{}).task;
    EXPECT_FALSE(s.mask_image);
    EXPECT_TRUE(s.image_notice);
}

// The file is fetched into the models folder and then moved to the LoRA folder under its tag; the
// lab lists it only if that move succeeds.
TEST_F(LabArmsTest, ADownloadedLoraIsInstalledOnlyWhenWhollyInPlace) {
    const auto downloaded = put(models(), "pytorch_lora_weights.safetensors");
    (void)panels_update(s, pm::LoraDownloaded{"lcm-sd15", downloaded.string()}).task;
    EXPECT_EQ(s.lora_files.at("lcm-sd15"), (loras() / "lcm.safetensors").string());
    EXPECT_EQ(read_file(loras() / "lcm.safetensors"), "weights");
    EXPECT_FALSE(stdfs::exists(downloaded));

    // A destination that cannot take the file: the entry gets the error, nothing recorded.
    stdfs::create_directories(loras() / "storybook_anime.safetensors" / "occupied");
    const auto second = put(models(), "storybook_anime_lora.safetensors");
    (void)panels_update(s, pm::LoraDownloaded{"storybook-anime-sd15", second.string()}).task;
    EXPECT_EQ(s.lora_files.count("storybook-anime-sd15"), 0u);
    {
        // The entries are shared with the download jobs, so they are read under the mutex; the
        // inner scope releases it before the next update, which may need it.
        std::lock_guard lock(s.downloads->mutex);
        // No download was started for this id in the test, so the entry exists because the failed
        // install recorded it.
        const auto& e = s.downloads->entries.at("storybook-anime-sd15");
        EXPECT_TRUE(e.finished);
        ASSERT_TRUE(e.error_text);
        EXPECT_NE(e.error_text->find("LoRA"), std::string::npos);
        EXPECT_EQ(e.phase, ai::download::DownloadPhase::Failed);
    }
    // A half-made copy would carry .part in its name; none may stay behind after either install.
    for (const auto& f : stdfs::directory_iterator(loras())) {
        EXPECT_EQ(f.path().filename().string().find(".part"), std::string::npos) << f.path();
    }

    // A failed download changes nothing of the lab.
    (void)panels_update(s, pm::LoraDownloaded{"pumpkinhead-sd15", Err(std::string("rede"))}).task;
    EXPECT_EQ(s.lora_files.count("pumpkinhead-sd15"), 0u);
}

// The tasks here are never run, so a download stays in progress and its second press is refused.
TEST_F(LabArmsTest, DownloadsStartOncePerItemAndKnowOnlyCatalogIds) {
    auto first = panels_update(s, pm::DownloadUpscaler{"esrgan-4x-anime"}).task;
    EXPECT_EQ(first.job_names(), (std::vector<std::string>{"panels.download:esrgan-4x-anime"}));
    EXPECT_TRUE(panels_update(s, pm::DownloadUpscaler{"esrgan-4x-anime"}).task.is_none());
    EXPECT_TRUE(panels_update(s, pm::DownloadLora{"nope"}).task.is_none());
    // The id is a real one, but of an upscaler: each kind of download looks only in its own
    // catalog.
    EXPECT_TRUE(panels_update(s, pm::DownloadControlNet{"esrgan-4x-anime"}).task.is_none());
    EXPECT_FALSE(panels_update(s, pm::DownloadControlNet{"cn-sd15-canny"}).task.is_none());

    // A finished image model becomes active only when none is.
    s.active_image_model_path.reset();
    // SetUp's model file made sd15-q8 active, so both fields are cleared to get to the state
    // without a model.
    s.active_image_model_id.reset();
    (void)panels_update(s, pm::ImageModelDownloaded{"sdxl-base", std::string("/m/sdxl.gguf")}).task;
    (void)panels_update(s, pm::ImageModelDownloaded{"sd15-q8", std::string("/m/sd15.gguf")}).task;
    // The first model to report is taken and the second leaves it in place.
    EXPECT_EQ(s.active_image_model_id, "sdxl-base");
    EXPECT_EQ(s.active_image_model_path, "/m/sdxl.gguf");

    put(models(), "model.safetensors");
    (void)panels_update(s, pm::StyleRefDownloaded{"ipa-face-sd15", std::string("/m/face.st")}).task;
    // The path is taken from the report as it is; no such file exists in this test.
    EXPECT_EQ(s.style_adapter_path, "/m/face.st");
    EXPECT_FLOAT_EQ(s.style_ref_strength, 0.5f);
    // The report names only the adapter; the encoder is found by its file name in the models
    // folder, which is why it was put there first.
    EXPECT_EQ(s.vision_encoder_path, (models() / "model.safetensors").string());
}

}  // namespace
}  // namespace tarnvik::ui::panels::testing
