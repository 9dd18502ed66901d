// The engine run end to end with a stand-in `sd-cli` script and a stand-in `nvidia-smi`:
// where the engine is found, its exact command line and environment, the files it leaves,
// its failures, inpainting composition, pipelines and video.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ai/imagegen/engine.hpp"
#include "ai/imagegen/mask.hpp"
#include "ai/imagegen/output.hpp"
#include "ai/imagegen/pipeline.hpp"
#include "ai/imagegen/video_assets.hpp"
#include "ai/vram/vram.hpp"
#include "db/open.hpp"
#include "db/pool.hpp"
#include "db/settings.hpp"
#include "fixture.hpp"
#include "support/temp_dir.hpp"

namespace tarnvik::ai::imagegen {
namespace {

using tarnvik::testing::read_file;
using tarnvik::testing::write_file;
using testing::EngineStandIn;
using testing::ScopedEnv;
using Args = std::vector<std::string>;

// Compares whole arguments, so a flag is not found inside a longer argument such as the prompt.
bool has(const Args& a, const std::string& item) {
    return std::find(a.begin(), a.end(), item) != a.end();
}

class ImageEngineTest : public tarnvik::testing::TempDirTest {
  protected:
    // Points the data folder, home and PATH into the temporary folder, so that neither an engine
    // nor a GPU tool of the host is picked up through them. HF_TOKEN and CUDA_VISIBLE_DEVICES are
    // set so that a test can see which of them reaches the engine.
    void SetUp() override {
        data = tmp / "data";
        env.set("XDG_DATA_HOME", data.string());
        env.set("HOME", (tmp / "home").string());
        env.set("CUDA_VISIBLE_DEVICES", "0");
        env.set("HF_TOKEN", "hf-secret");
        env.unset("TARNVIK_DIFFUSION_BIN");
        use_gpu(std::nullopt);
        engine = std::make_unique<EngineStandIn>(tmp / "engine");
        model = tmp / "sd15.safetensors";
        // The content does not matter, because the engine script only records the model's path.
        write_file(model, "weights");
    }
    // The GPU probe sees only the stand-in folder.
    void use_gpu(std::optional<uint64_t> free_mb) {
        // Each call gets a new folder. Reusing one would leave the previous nvidia-smi script in
        // place when the next call asks for no GPU.
        static int n = 0;
        auto dir = testing::nvidia_smi_dir(tmp / ("gpu" + std::to_string(++n)), free_mb);
        // Replaces the PATH instead of extending it, so a real nvidia-smi on the machine cannot
        // answer.
        env.set("PATH", dir.string());
    }
    Path works() const { return data / "tarnvik-ruvuze" / "obras"; }
    // The job is taken by value, so callers keep their own copy and can still read its output_name
    // afterwards. The limit is in seconds.
    Result<ImageTaskResult, std::string> run(GenerationJob job, uint64_t limit = 60) {
        return run_single_job_task(engine->script(), std::move(job), limit);
    }

    // Puts the changed variables back when the fixture is destroyed, which also covers tests that
    // stop at a failed assertion.
    ScopedEnv env;
    Path data, model;
    std::unique_ptr<EngineStandIn> engine;
};

TEST_F(ImageEngineTest, EngineIsFoundOnlyWhereConfigured) {
    const Path script = engine->script();
    const Path canonical = std::filesystem::canonical(script);
    std::filesystem::create_symlink(script, tmp / "link-sd-cli");
    // A working engine waits at the candidate path from the start, so an empty result below means
    // that the search stopped, not that there was nothing to find.
    const Path candidate = data / "tarnvik-ruvuze" / "engines" / "sd-cli";
    std::filesystem::create_directories(candidate.parent_path());
    std::filesystem::copy_file(script, candidate);

    env.set("TARNVIK_DIFFUSION_BIN", script.string());
    EXPECT_EQ(find_diffusion_engine(script.string()), canonical);
    // Blanks around the configured path are trimmed before the file is looked for.
    EXPECT_EQ(find_diffusion_engine("  " + script.string() + "\t"), canonical);
    // A configured path that fails is the answer: neither the variable nor the candidates.
    EXPECT_EQ(find_diffusion_engine("engine/sd-cli"), std::nullopt);
    // The link leads to a valid engine and is refused all the same: the configured path itself
    // must not be a link.
    EXPECT_EQ(find_diffusion_engine((tmp / "link-sd-cli").string()), std::nullopt);
    // A missing or blank setting counts as not configured, and only then is the variable
    // consulted.
    EXPECT_EQ(find_diffusion_engine(std::nullopt), canonical);
    EXPECT_EQ(find_diffusion_engine("   "), canonical);

    // A variable that is set but blank still ends the search: the candidate exists and is not
    // used. Only unsetting it, as below, opens the way to the candidates.
    env.set("TARNVIK_DIFFUSION_BIN", "  ");
    EXPECT_EQ(find_diffusion_engine(std::nullopt), std::nullopt);
    env.unset("TARNVIK_DIFFUSION_BIN");
    EXPECT_EQ(diffusion_engine_candidates().front(), candidate);
    EXPECT_EQ(find_diffusion_engine(std::nullopt), std::filesystem::canonical(candidate));
    ::chmod(candidate.c_str(), 0644);
    // Checks for inequality rather than an empty result, since the candidate list may have further
    // entries that lead to another engine.
    EXPECT_NE(find_diffusion_engine(std::nullopt), std::filesystem::canonical(candidate));
    // With mode 0644 the file is still there but no longer executable, and that alone is enough to
    // refuse it.
    EXPECT_EQ(check_engine_binary(candidate, false), std::nullopt);
}

TEST_F(ImageEngineTest, StoredEngineSettingIsTheOnlyPlaceLooked) {
    auto pool = db::DbPool::builder(tmp / "tarnvik.sqlite").build();
    ASSERT_TRUE(pool);
    auto conn = db::pool_checkout(*pool);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(db::open_database(*conn).ok());
    ASSERT_TRUE(db::set_app_setting(*conn, "diffusion_engine_bin", engine->script().string()).ok());
    // The variable names a file that does not exist, so a successful lookup below can only have
    // come from the stored setting.
    env.set("TARNVIK_DIFFUSION_BIN", (tmp / "no-engine-here").string());

    auto found = find_diffusion_engine(db::get_app_setting(*conn, "diffusion_engine_bin"));
    ASSERT_TRUE(found);
    // Runs the engine that was found, which shows that the returned path can be started and not
    // just that it was accepted.
    ASSERT_TRUE(run_single_job_task(*found, new_txt2img_job(model, "x"), 60));
    EXPECT_EQ(engine->runs(), 1);
    // Without the setting the variable decides, and it names nothing.
    EXPECT_EQ(find_diffusion_engine(db::get_app_setting(*conn, "unset_key")), std::nullopt);
}

TEST_F(ImageEngineTest, DefaultJobRunsOnceWithFourteenArgumentsAndAnEmptiedEnvironment) {
    // The quotes, semicolon and tilde would change the command if a shell saw them. The prompt
    // must reach the engine as one unaltered argument.
    auto job = new_txt2img_job(model, "um gato; rm -rf ~ \"ao luar\"");
    auto r = run(job);
    ASSERT_TRUE(r) << r.error();
    const Path out = works() / job.output_name;
    EXPECT_EQ(r->path, out.string());
    EXPECT_GE(r->seconds, 0.0f);
    EXPECT_EQ(engine->runs(), 1);
    // The whole list is compared, so an additional, missing or reordered argument fails the test.
    // The seven flags with their values make fourteen.
    EXPECT_EQ(engine->last_args(),
              (Args{"-m", model.string(), "-p", job.prompt, "-o", out.string(), "--steps", "20",
                    "-W", "512", "-H", "512", "--seed", "-1"}));
    // These names were all present in the parent's environment, HF_TOKEN set by the fixture among
    // them, so their absence shows that the child receives a chosen set and not a copy.
    auto child_env = engine->last_env();
    EXPECT_EQ(child_env.count("HOME"), 0u);
    EXPECT_EQ(child_env.count("PATH"), 0u);
    EXPECT_EQ(child_env.count("HF_TOKEN"), 0u);
    EXPECT_EQ(child_env.count("XDG_DATA_HOME"), 0u);
    EXPECT_EQ(child_env["CUDA_VISIBLE_DEVICES"], "0");
    // The job asks for 512x512 but the script copies its 64x64 picture, so 64 shows that the
    // engine's file is delivered without rescaling.
    EXPECT_EQ(testing::read_png(out).width, 64u);
    // The works folder is created for its owner alone.
    EXPECT_EQ(tarnvik::testing::mode_of(works()), 0700u);
}

TEST_F(ImageEngineTest, EngineFailuresBecomeTheOperatorsTexts) {
    struct Case {
        const char* mode;
        uint64_t limit;
        std::string message;
    };
    // Each row pairs a script mode with the text the user gets. For "fail-text" the script prints
    // two lines and then blank ones, and the message is the last line with text, trimmed. For
    // "slow" it sleeps 30 seconds against a limit of 1.
    const Case cases[] = {
        {"oom", 60,
         "memória de vídeo insuficiente para este modelo/resolução — tente um modelo menor ou "
         "uma imagem menor"},
        {"fail-silent", 60, "a engine de imagem terminou com erro"},
        {"fail-text", 60, "the model file is broken"},
        {"nofile", 60, "a engine terminou sem gravar a imagem"},
        {"wide", 60, "dimensões de imagem recusadas: 4097x1"},
        {"slow", 1, "geração excedeu o tempo limite; imagem descartada"},
    };
    for (const auto& c : cases) {
        engine->set_mode(c.mode);
        auto r = run(new_txt2img_job(model, "x"), c.limit);
        ASSERT_FALSE(r) << c.mode;
        EXPECT_EQ(r.error(), c.message) << c.mode;
    }
    // A refused job never starts the engine.
    const int before = engine->runs();
    auto refused = run(new_txt2img_job(tmp / "nope.safetensors", "x"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "modelo de imagem não encontrado no disco");
    EXPECT_EQ(engine->runs(), before);
}

TEST_F(ImageEngineTest, LinkedWorksFolderOrOutputIsRefusedBeforeTheEngineStarts) {
    auto job = new_txt2img_job(model, "x");
    std::filesystem::create_directories(works());
    // The link's target does not exist, so the check has to look at the link itself; following it
    // would suggest that the name is free.
    std::filesystem::create_symlink(tmp / "elsewhere", works() / job.output_name);
    auto r = run(job);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "arquivo de saída não pode ser link simbólico");

    std::filesystem::remove_all(works());
    std::filesystem::create_directories(tmp / "real");
    // This time the folder is the link, and its target is a real, usable directory. It is refused
    // nonetheless.
    std::filesystem::create_symlink(tmp / "real", works());
    r = run(new_txt2img_job(model, "x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "diretório de saída inseguro");
    // Covers both refusals: neither job got as far as starting the engine.
    EXPECT_EQ(engine->runs(), 0);
}

TEST_F(ImageEngineTest, TightGpuOffloadsAndGpuCommandLineFollowsTheProbe) {
    // Free memory equal to the need still counts as tight, because some room has to remain. With
    // 4768 MB, which is 768 above the need, offloading is dropped.
    use_gpu(4000);
    auto job = new_txt2img_job(model, "x");
    job.vram_need_mb = 4000;
    ASSERT_TRUE(run(job));
    EXPECT_TRUE(has(engine->last_args(), "--offload-to-cpu"));
    // The probe runs again for each job, so changing the PATH between two runs is enough to change
    // the command line.
    use_gpu(4768);
    ASSERT_TRUE(run(job));
    EXPECT_FALSE(has(engine->last_args(), "--offload-to-cpu"));
}

TEST_F(ImageEngineTest, InpaintComposesTheResultThroughItsOwnMask) {
    const Path source = tmp / "source.png";
    // The source is grey 100 and the engine's picture grey 200, so each composed value tells which
    // of the two it came from.
    testing::write_rgb_png(source, 64, 64, 100, 100, 100);
    const Path mask_path = tmp / "m.png";
    // All pixels are half-way grey except the first two, which are made white and black to cover
    // both ends.
    std::vector<uint8_t> mask(64 * 64, 128);
    mask[0] = 255;
    mask[1] = 0;
    ASSERT_TRUE(write_mask_png(mask_path, 64, 64, mask));

    auto job = new_inpaint_job(model, "x", source, mask_path, 0.85f);
    auto r = run(job);
    ASSERT_TRUE(r) << r.error();
    auto args = engine->last_args();
    // The first fourteen arguments are those of a plain job; the inpainting ones are appended
    // after them.
    EXPECT_EQ((Args(args.begin() + 14, args.end())),
              (Args{"-i", source.string(), "--mask", mask_path.string(), "--strength", "0.85"}));
    auto composed = testing::read_png(r->path);
    // Colour type 2 is RGB with three bytes per pixel, so offsets 0, 3 and 6 below are the first
    // three pixels.
    ASSERT_EQ(composed.color_type, 2);
    EXPECT_EQ(static_cast<unsigned char>(composed.pixels[0]), 200);  // white: the engine's
    EXPECT_EQ(static_cast<unsigned char>(composed.pixels[3]), 100);  // black: the source
    // The blend is 100 + (200 - 100) * 128 / 255, about 150.2, stored as 150.
    EXPECT_EQ(static_cast<unsigned char>(composed.pixels[6]), 150);  // 128: the blend
    EXPECT_EQ(static_cast<unsigned char>(composed.pixels.back()), 150);

    // A mask of another size: the message names all six numbers and the engine's file stays.
    const Path small = tmp / "small.png";
    ASSERT_TRUE(write_mask_png(small, 32, 32, std::vector<uint8_t>(32 * 32, 255)));
    job = new_inpaint_job(model, "x", source, small, 0.85f);
    r = run(job);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "dimensões incompatíveis: saída 64x64, origem 64x64, máscara 32x32");
    // Byte equality with the script's own picture shows that the failed composition did not touch
    // the file.
    EXPECT_EQ(read_file(works() / job.output_name), read_file(tmp / "engine" / "out.png"));
}

TEST_F(ImageEngineTest, PresetPipelineWritesThreeStageFiles) {
    auto base = new_txt2img_job(model, "gato");
    // Drops the four characters of ".png"; the stages put their own tag between this stem and the
    // extension.
    const std::string stem = base.output_name.substr(0, base.output_name.size() - 4);
    const Path upscaler = tmp / "esrgan.pth";
    write_file(upscaler, "u");
    auto r = run_pipeline_task(engine->script(), preset_pipeline(0, upscaler), base, 60);
    ASSERT_TRUE(r) << r.error();
    // The result of a pipeline is the file of its last stage.
    EXPECT_EQ(r->path, (works() / (stem + "-ampliar.png")).string());
    for (const char* tag : {"gerar", "refinar", "ampliar"}) {
        EXPECT_TRUE(std::filesystem::is_regular_file(works() / (stem + "-" + tag + ".png"))) << tag;
    }
    EXPECT_EQ(engine->runs(), 3);
    // Upscaling has its own command form, without prompt, size or seed. Its input is the file
    // written by the stage before it.
    EXPECT_EQ(engine->last_args(),
              (Args{"-M", "upscale", "-i", (works() / (stem + "-refinar.png")).string(),
                    "--upscale-model", upscaler.string(), "-o", r->path}));

    // The image lab's forms: the pipeline with its base job, the runs by engine path.
    std::filesystem::remove_all(works());
    // This overload takes the base job first and the preset number last, and returns the plan
    // together with the job.
    auto lab = preset_pipeline(base, upscaler, 0);
    ASSERT_EQ(lab.plan.size(), 3u);
    auto whole = run_pipeline(engine->script(), lab, 60);
    ASSERT_TRUE(whole) << whole.error();
    EXPECT_EQ(whole->output, works() / (stem + "-ampliar.png"));
    auto single = run_generation_job(engine->script(), new_txt2img_job(model, "y"), 60);
    ASSERT_TRUE(single) << single.error();
    EXPECT_EQ(single->output.parent_path(), works());

    // The second stage fails: its name leads the message and the first stage's file stays.
    std::filesystem::remove_all(works());
    // The "oom-second" mode counts the lines of this log. With the seven earlier runs still in it,
    // the first stage would fail already and the message would begin with "gerar".
    std::filesystem::remove(tmp / "engine" / "runs.log");
    engine->set_mode("oom-second");
    r = run_pipeline_task(engine->script(), preset_pipeline(0, upscaler), base, 60);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(),
              "refinar: memória de vídeo insuficiente para este modelo/resolução — tente um "
              "modelo menor ou uma imagem menor");
    EXPECT_TRUE(std::filesystem::is_regular_file(works() / (stem + "-gerar.png")));

    // Refused plans never start the engine.
    const int before = engine->runs();
    // One backend serves the three refused plans below, each with a different rule: a refinement
    // needs an earlier picture, nothing may follow a video, and a plan needs at least one stage.
    SdCliBackend backend(engine->script());
    auto refused = run_pipeline({stage::Refine{0, 0.35f}}, base, backend, 60);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "refinar: refinar precisa da obra anterior");
    refused = run_pipeline({stage::Video{}, stage::Upscale{upscaler, 512}}, base, backend, 60);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "vídeo encerra a esteira: 'ampliar' não pode vir depois");
    refused = run_pipeline({}, base, backend, 60);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "esteira vazia");
    EXPECT_EQ(engine->runs(), before);
}

TEST_F(ImageEngineTest, SingleJobWaitsForARunningPipelineWithoutCountingTheWait) {
    using Clock = std::chrono::steady_clock;
    // Every run now takes at least one second, which makes the order and the waiting measurable.
    engine->set_mode("sleep1");
    auto base = new_txt2img_job(model, "x");
    PipelinePlan plan = {stage::Generate{0}, stage::Refine{0, 0.5f}};
    auto pipeline = std::async(std::launch::async, [&] {
        auto r = run_pipeline_task(engine->script(), plan, base, 60);
        // The finishing time is taken inside the thread; taken after get() it would include the
        // main thread's own delay.
        return std::make_pair(std::move(r), Clock::now());
    });
    while (engine->runs() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The clock starts once the log shows a run, so the pipeline already holds the lease when the
    // single job asks for it.
    const auto started = Clock::now();
    auto single = run_single_job_task(engine->script(), new_txt2img_job(model, "y"), 60);
    const auto single_done = Clock::now();
    auto [piped, pipeline_done] = pipeline.get();
    ASSERT_TRUE(piped) << piped.error();
    ASSERT_TRUE(single) << single.error();
    EXPECT_EQ(engine->runs(), 3);
    // The single job ends after both stages, so the lease is kept for the whole pipeline and not
    // handed over between stages.
    EXPECT_GT(single_done, pipeline_done);
    // Two stages of at least one second each add up in the pipeline's reported time.
    EXPECT_GE(piped->seconds, 2.0f);
    const float waited = std::chrono::duration<float>(single_done - started).count();
    EXPECT_GE(waited, 1.5f);
    // The job's own run takes about 1 second of the roughly 3 that pass here. If the wait were
    // counted, the two values would be nearly equal.
    EXPECT_LT(single->seconds, waited - 0.5f);
}

TEST_F(ImageEngineTest, RefusedJobsNeverWaitForTheLease) {
    // The test holds the lease itself, so a job that asked for it before checking its input would
    // block.
    auto held = vram::acquire_gpu_lease();
    auto refused = std::async(std::launch::async, [&] {
        // The prompt is a single blank, which counts as no description.
        return run_generation_job(engine->script(), new_txt2img_job(model, " "), 60);
    });
    // The answer can arrive while the lease is held only if the checks come before the lease is
    // requested.
    ASSERT_EQ(refused.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto r = refused.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "descreva a imagem antes de gerar");
    SdCliBackend backend(engine->script());
    auto plan = std::async(std::launch::async, [&] {
        // The plan is wrong in its order, since a video must come last, so it too has to be
        // refused without the lease.
        return run_pipeline(PipelinePlan{stage::Video{}, stage::Generate{0}},
                            new_txt2img_job(model, "x"), backend, 60);
    });
    ASSERT_EQ(plan.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_FALSE(plan.get());
}

TEST_F(ImageEngineTest, VideoWithTheFourFilesOfTheModelsFolder) {
    const Path models = data / "tarnvik-ruvuze" / "models";
    // Six files for four roles: two quantisations of the diffusion model and an extra mmproj file
    // next to the text encoder make the choice matter.
    for (const char* f :
         {"ltx-2-distilled-Q8.gguf", "ltx-2-distilled-Q4.gguf", "LTX-2-VAE.safetensors",
          "ltx-2-connectors.safetensors", "gemma-3-it-Q4.gguf", "gemma-3-it-mmproj.gguf"}) {
        write_file(models / f, "x");
    }
    auto assets = check_ltx_assets_in_data_dir();
    ASSERT_TRUE(assets) << assets.error();
    // Both quantisations fit, and Q4 is taken although Q8 was created earlier.
    EXPECT_EQ(assets->diffusion_model, models / "ltx-2-distilled-Q4.gguf");
    // The file name is in capitals, so names are matched without regard to case.
    EXPECT_EQ(assets->vae, models / "LTX-2-VAE.safetensors");
    // The mmproj file also begins with "gemma" and must not be taken for the text encoder.
    EXPECT_EQ(assets->text_encoder, models / "gemma-3-it-Q4.gguf");

    auto job = new_video_job(*assets, "ondas", 25, 24, 10004);
    // A name ending in .png is given on purpose: a video job replaces the extension with .webm.
    // The script copies a PNG there, so only the name is tested.
    job.output_name = "clip.png";
    use_gpu(20000);
    auto r = run(job);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->path, (works() / "clip.webm").string());
    auto args = engine->last_args();
    // With enough GPU memory the command gains --backend and its value; without a GPU those two
    // are gone and 30 arguments remain.
    EXPECT_EQ(args.size(), 32u);
    EXPECT_TRUE(has(args, "te=cpu,diffusion=cuda0,vae=cuda0"));
    use_gpu(std::nullopt);
    ASSERT_TRUE(run(job));
    args = engine->last_args();
    EXPECT_EQ(args.size(), 30u);
    EXPECT_FALSE(has(args, "--backend"));
}

TEST(ImageVideoAssets, NamesTheFirstMissingFile) {
    tarnvik::testing::TempDir dir;
    // The folder is empty, so all the files are missing; the message names just the first one
    // looked for, the diffusion model.
    auto r = check_ltx_assets(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "o modelo de difusão de vídeo (LTX) não encontrado");
    for (const char* f : {"ltx-distilled.gguf", "ltx-vae.st", "ltx-connectors.st"}) {
        write_file(dir / f, "x");
    }
    // The only encoder is in a subfolder, and the search does not descend into it.
    std::filesystem::create_directories(dir / "sub");
    write_file(dir / "sub" / "gemma-it.gguf", "x");
    // A directory with a fitting name does not count as the file either.
    std::filesystem::create_directories(dir / "gemma-it-dir");
    r = check_ltx_assets(dir.path());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "o text encoder (Gemma) não encontrado");
    // Here a link to a regular file is accepted, unlike the engine path and the output file, and
    // the result is the link's own path.
    std::filesystem::create_symlink(dir / "sub" / "gemma-it.gguf", dir / "gemma-it-link.gguf");
    r = check_ltx_assets(dir.path());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text_encoder, dir / "gemma-it-link.gguf");
}

}  // namespace
}  // namespace tarnvik::ai::imagegen
