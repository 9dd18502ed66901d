// The lab's runs that start from a work, and its failures, carried to the end through the
// panels update with the stand-in engine: an upscale becomes the current work, an inpaint
// comes back composed over its source through its own mask, the pipeline leaves its three
// stage files, a video runs on the LTX files of the models folder, and every engine failure
// is shown as the operator's text with nothing recorded.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/raw_connection.hpp"
#include "db/zuvezas/store.hpp"
#include "lab_fixture.hpp"
#include "ui/common/language.hpp"

namespace tarnvik::ui::panels::testing {
namespace {

namespace pm = panels::panels_msg;
using Args = std::vector<std::string>;
using ai::imagegen::testing::read_png;

class LabRunsTest : public LabTest {
  protected:
    void SetUp() override {
        LabTest::SetUp();
        // An ASSERT that fails in the base SetUp returns from that function only. Without this
        // check the lines below would go on with a pool that may still be empty.
        if (HasFatalFailure()) return;
        // The notices below are compared as whole Portuguese texts, and the language is a setting
        // outside the fixture that an earlier test may have changed.
        common::set_ui_language(common::UiLanguage::Pt);
        put(models(), "stable-diffusion-v1-5-pruned-emaonly-Q8_0.gguf");
        upscaler = put(models(), "ESRGAN-4x-NMKD-Superscale-SP_178000_G-F16.gguf");
        s = new_panels_state(pool);
        // The source is one flat colour, 10, 20, 30, so that in a composed result its pixels can
        // be told from the engine's, which are 200 in each channel. Its folder is created by hand
        // because no run has written a work yet.
        source = works() / "base.png";
        stdfs::create_directories(works());
        ai::imagegen::testing::write_rgb_png(source, 64, 64, 10, 20, 30);
        s.current_image = source.string();
        s.image_prompt = "um farol";
    }
    // Presses `run` and lets its job finish; false when no job started.
    bool run(const PanelsMessage& m) {
        auto task = panels_update(s, m).task;
        // No task means the press itself was refused and only a notice was left. A job that starts
        // and then fails still returns true, so callers must check the notice and the current work
        // as well.
        if (task.is_none()) return false;
        finish(s, std::move(task));
        return true;
    }
    // Counts at most the 50 latest memories. A failed checkout or query also gives 0, but it fails
    // the test through its EXPECT first, so it can't pass for "nothing recorded".
    size_t memories() {
        auto conn = db::pool_checkout(*pool);
        EXPECT_TRUE(conn);
        if (!conn) return 0;
        auto recent = db::zuvezas::list_recent_memories(raw_connection(*conn), 50);
        EXPECT_TRUE(recent);
        return recent ? recent->size() : 0;
    }
    // The RGB of one pixel of an 8-bit RGB file.
    static std::vector<int> rgb_at(const stdfs::path& png, uint32_t x, uint32_t y) {
        const auto img = read_png(png);
        EXPECT_EQ(img.color_type, 2);
        // Rows follow each other without padding, three bytes a pixel: in a 64 wide image (32, 32)
        // starts at (32 * 64 + 32) * 3 = 6240. A pixel past the end gives an empty list, which
        // equals no expected colour.
        const size_t at = (static_cast<size_t>(y) * img.width + x) * 3;
        if (at + 2 >= img.pixels.size()) return {};
        // Through unsigned char, because a signed one would turn the engine's 200 into -56.
        return {static_cast<unsigned char>(img.pixels[at]),
                static_cast<unsigned char>(img.pixels[at + 1]),
                static_cast<unsigned char>(img.pixels[at + 2])};
    }

    PanelsState s;
    stdfs::path source, upscaler;
};

TEST_F(LabRunsTest, AnUpscaleBecomesTheCurrentWork) {
    s.upscaler_path = upscaler.string();
    ASSERT_TRUE(run(pm::UpscaleImage{})) << s.image_notice.value_or("");
    ASSERT_TRUE(s.current_image) << s.image_notice.value_or("");
    // The notice is dereferenced only when the check fails, which is when it holds a value.
    EXPECT_FALSE(s.image_notice) << *s.image_notice;
    EXPECT_NE(*s.current_image, source.string());
    EXPECT_EQ(stdfs::path(*s.current_image).parent_path(), works());
    // The whole command line is compared, so an extra argument fails too. The `-o` path must be
    // the very file that became the current work.
    EXPECT_EQ(engine->last_args(), (Args{"-M", "upscale", "-i", source.string(), "--upscale-model",
                                         upscaler.string(), "-o", *s.current_image}));
    EXPECT_EQ(memories(), 1u);
}

TEST_F(LabRunsTest, AnInpaintComesBackComposedOverItsSource) {
    (void)panels_update(s, pm::OpenMaskEditor{}).task;
    // The update that opens the editor fills `mask_image` itself; its task was dropped, so nothing
    // that needs a job may be expected here.
    ASSERT_TRUE(s.mask_image) << s.image_notice.value_or("");
    // One stroke across the middle of the image.
    s.mask_strokes = {{{0.2f, 0.5f}, {0.8f, 0.5f}}};
    ASSERT_TRUE(run(pm::InpaintImage{})) << s.image_notice.value_or("");
    ASSERT_TRUE(s.current_image) << s.image_notice.value_or("");
    EXPECT_NE(*s.current_image, source.string());
    const auto args = engine->last_args();
    // Stops the test before the fixed positions 15 and 17 are read from a shorter list.
    ASSERT_EQ(args.size(), 20u);
    EXPECT_EQ(args[15], source.string());
    EXPECT_EQ(stdfs::path(args[17]).parent_path(), works());
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // name begins with `.mask-`.
    EXPECT_EQ(stdfs::path(args[17]).filename().string().rfind(".mask-", 0), 0u) << args[17];
    EXPECT_FALSE(stdfs::exists(args[17]));  // the run's own mask goes with its job

    // Painted pixels are the engine's (200), the untouched corner the source's.
    const stdfs::path work = *s.current_image;
    // Stroke points are fractions of the image: 0.2 to 0.8 at height 0.5 is x 12.8 to 51.2 at y 32
    // on 64 by 64. So (32, 32) lies under the stroke and both corners are well away from it.
    EXPECT_EQ(rgb_at(work, 32, 32), (std::vector<int>{200, 200, 200}));
    EXPECT_EQ(rgb_at(work, 0, 0), (std::vector<int>{10, 20, 30}));
    EXPECT_EQ(rgb_at(work, 63, 63), (std::vector<int>{10, 20, 30}));
    // The source itself is not touched.
    EXPECT_EQ(rgb_at(source, 32, 32), (std::vector<int>{10, 20, 30}));
}

TEST_F(LabRunsTest, ThePipelineLeavesItsThreeStageFiles) {
    s.upscaler_path = upscaler.string();
    ASSERT_TRUE(run(pm::RunPipelinePreset{})) << s.image_notice.value_or("");
    ASSERT_TRUE(s.current_image) << s.image_notice.value_or("");
    EXPECT_FALSE(s.image_notice) << *s.image_notice;
    EXPECT_EQ(engine->runs(), 3);

    const std::string last = stdfs::path(*s.current_image).filename().string();
    // Guards the subtraction below and asks for a stem that isn't empty.
    ASSERT_GT(last.size(), std::string("-ampliar.png").size());
    ASSERT_TRUE(last.ends_with("-ampliar.png")) << last;
    // The three files share one stem: from `X-ampliar.png` this takes `X`, and the loop looks for
    // `X-gerar.png`, `X-refinar.png` and `X-ampliar.png`.
    const std::string stem = last.substr(0, last.size() - std::string("-ampliar.png").size());
    for (const char* stage : {"gerar", "refinar", "ampliar"}) {
        EXPECT_TRUE(stdfs::is_regular_file(works() / (stem + "-" + stage + ".png"))) << stage;
    }
    // The last stage upscales what the refine left.
    EXPECT_EQ(engine->last_args(),
              (Args{"-M", "upscale", "-i", (works() / (stem + "-refinar.png")).string(),
                    "--upscale-model", upscaler.string(), "-o", *s.current_image}));
    // Three engine runs but one memory: the stages in between leave files, not records.
    EXPECT_EQ(memories(), 1u);
}

TEST_F(LabRunsTest, AVideoRunsOnTheLtxFilesOfTheModelsFolder) {
    // With no LTX file in the folder the press is refused before any job exists, hence false and
    // no engine run.
    EXPECT_FALSE(run(pm::GenerateVideo{}));
    EXPECT_EQ(s.image_notice, "o modelo de difusão de vídeo (LTX) não encontrado");
    EXPECT_EQ(engine->runs(), 0);

    // The files arrive after the state was built and the same state finds them at the next press,
    // so the folder is looked up again for each video.
    for (const char* f : {"ltx-2-distilled-Q4.gguf", "LTX-2-VAE.safetensors",
                          "ltx-2-connectors.safetensors", "gemma-3-it-Q4.gguf"}) {
        put(models(), f);
    }
    s.image_prompt = "ondas na praia";
    ASSERT_TRUE(run(pm::GenerateVideo{})) << s.image_notice.value_or("");
    ASSERT_TRUE(s.current_image) << s.image_notice.value_or("");
    EXPECT_FALSE(s.image_notice) << *s.image_notice;
    // A video takes the same `current_image` field as a picture; the extension is what tells them
    // apart.
    EXPECT_EQ(stdfs::path(*s.current_image).extension(), ".webm");
    EXPECT_EQ(stdfs::path(*s.current_image).parent_path(), works());
    const auto args = engine->last_args();
    EXPECT_EQ(args.size(), 30u);
    EXPECT_EQ(std::find(args.begin(), args.end(), "--backend"), args.end());  // no GPU here
    auto frames = std::find(args.begin(), args.end(), "--video-frames");
    ASSERT_NE(frames, args.end());
    EXPECT_EQ(*(frames + 1), "17");
    EXPECT_EQ(memories(), 1u);
}

TEST_F(LabRunsTest, EngineFailuresShowTheirTextsAndKeepTheWork) {
    struct Case {
        const char* mode;
        PanelsMessage run;
        std::string notice;
    };
    const std::string oom =
        "memória de vídeo insuficiente para este modelo/resolução — tente um modelo menor ou "
        "uma imagem menor";
    const std::vector<Case> cases = {
        {"oom", pm::GenerateImage{}, oom},
        {"fail-silent", pm::RefineImage{}, "a engine de imagem terminou com erro"},
        {"fail-text", pm::UpscaleImage{}, "the model file is broken"},
        {"nofile", pm::GenerateImage{}, "a engine terminou sem gravar a imagem"},
        {"wide", pm::GenerateImage{}, "dimensões de imagem recusadas: 4097x1"},
        {"oom-second", pm::RunPipelinePreset{}, "refinar: " + oom},
    };
    s.upscaler_path = upscaler.string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // Each case starts with no logged runs. Removing a file that isn't there, as in the first
        // case, is no error.
        stdfs::remove(engine->script().parent_path() / "runs.log");
        engine->set_mode(c.mode);
        ASSERT_TRUE(run(c.run)) << s.image_notice.value_or("");
        EXPECT_EQ(s.image_notice, c.notice);
        EXPECT_FALSE(s.image_job_running);
        // The cases share one state, so the source must survive each failure for the next refine
        // or upscale to have something to work on.
        EXPECT_EQ(s.current_image, source.string());
    }
    // This covers the pipeline too, whose first stage had succeeded before the second failed.
    EXPECT_EQ(memories(), 0u);

    // A job the validation refuses never reaches the engine and shows why.
    stdfs::remove(engine->script().parent_path() / "runs.log");
    s.image_prompt = "   ";
    // Unlike the missing video model, a blank prompt is refused inside the job: the press starts
    // one, so `run` is true and the reason arrives with its completion.
    ASSERT_TRUE(run(pm::GenerateImage{}));
    EXPECT_EQ(s.image_notice, "descreva a imagem antes de gerar");
    EXPECT_EQ(engine->runs(), 0);
}

TEST_F(LabRunsTest, AWorkerThatThrowsShowsTheWorkersTextInTheInterfaceLanguage) {
    struct Case {
        PanelsMessage run;
        common::UiLanguage language;
        std::string notice;
    };
    // The part after the colon is the exception's own text and stays untranslated. The pipeline's
    // prefix is expected in Portuguese even with the interface in English.
    const std::vector<Case> cases = {
        {pm::GenerateImage{}, common::UiLanguage::Pt, "worker de imagem: engine gone"},
        {pm::GenerateImage{}, common::UiLanguage::En, "image worker: engine gone"},
        {pm::GenerateImage{}, common::UiLanguage::Zh, "图像工作进程： engine gone"},
        {pm::RunPipelinePreset{}, common::UiLanguage::En, "worker da esteira: engine gone"},
    };
    s.upscaler_path = upscaler.string();
    for (const auto& c : cases) {
        common::set_ui_language(c.language);
        auto task = panels_update(s, c.run).task;
        // Exactly one job, so replacing the first one below leaves no real work behind.
        ASSERT_EQ(task.size(), 1u) << s.image_notice.value_or("");
        EXPECT_TRUE(s.image_job_running);
        // The job dies on the pool; the barrier hands its failure message to the lab.
        auto& job = task.jobs()[0];
        // Only the body is swapped. The rest of the job stays as the lab built it, so the failure
        // message is the one a real worker would cause.
        job.run = []() -> std::optional<PanelsMessage> { throw std::runtime_error("engine gone"); };
        auto m = runtime::run_job<PanelsMessage>(job);
        ASSERT_TRUE(m);
        (void)panels_update(s, std::move(*m)).task;
        EXPECT_EQ(s.image_notice, c.notice);
        // The flag must be down again, or the next case's press would meet a lab that is still
        // busy.
        EXPECT_FALSE(s.image_job_running);
        EXPECT_EQ(s.current_image, source.string());
    }
    common::set_ui_language(common::UiLanguage::Pt);
    // The bodies that would have called the engine were replaced, so none of the four presses
    // reached it.
    EXPECT_EQ(engine->runs(), 0);
}

}  // namespace
}  // namespace tarnvik::ui::panels::testing
