// Jobs, their validation, the engine's command line, output names, verdicts and the
// pipeline's stage jobs: everything decided before the engine starts.
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ai/imagegen/command_line.hpp"
#include "ai/imagegen/engine.hpp"
#include "ai/imagegen/job.hpp"
#include "ai/imagegen/pipeline.hpp"
#include "fixture.hpp"
#include "support/temp_dir.hpp"

namespace tarnvik::ai::imagegen {
namespace {

using tarnvik::testing::write_file;
using testing::ScopedEnv;
using Args = std::vector<std::string>;
using Kind = vram::GpuFitVerdict::Kind;

// Builds jobs with the constructors and the with_* wrappers, then checks what the pure decisions
// make of them: validation, command line, output name, GPU verdict, failure text and stage jobs.
// The fixture gives each test a temporary folder with small files standing for model, source, mask
// and add-ons, and points the data folder into it, so that the LoRA and image folders are created
// there too. Tests that need no files use plain TEST. A job is a value that the tests copy and
// alter field by field, and no engine is run on it.
class ImageJobTest : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override {
        // Set before any test calls loras_dir() or obras_dir(), since both resolve under this
        // folder. Without it the tests would create folders and LoRA files in the real data folder
        // of whoever runs them.
        env.set("XDG_DATA_HOME", tmp.path().string());
        model = tmp / "sd15.safetensors";
        source = tmp / "source.png";
        mask = tmp / "mask.png";
        // One byte is enough content: validation looks at whether these paths are files and does
        // not read a format, so the tests can use any of them as model, encoder or image.
        for (const auto& f : {model, source, mask, tmp / "a.bin", tmp / "b.bin", tmp / "c.bin"}) {
            write_file(f, "x");
        }
    }
    // Puts a file where the tag builder looks for an installed LoRA. loras_dir() creates the
    // folder on the way, so the write has a place to go. The name is given without its extension,
    // as it appears in a job's list.
    Path install_lora(const std::string& name) {
        Path p = loras_dir() / (name + ".safetensors");
        write_file(p, "lora");
        return p;
    }
    ScopedEnv env;
    Path model, source, mask;
};

// The image folders are the owner's alone, like the data folder that holds them, whatever
// the process's umask would give.
TEST_F(ImageJobTest, ImageFoldersAreCreatedOwnerOnly) {
    // A umask of 022 alone would turn 0777 into 0755, so the 0700 expected below has to come from
    // the code that makes the folders. The umask belongs to the whole process, so it is put back
    // before the first ASSERT, which could leave the test early.
    const ::mode_t old_mask = ::umask(022);
    const Path loras = loras_dir();
    const Path obras = obras_dir();
    ::umask(old_mask);
    for (const Path& dir : {loras, obras, loras.parent_path()}) {
        struct ::stat st {};
        ASSERT_EQ(::stat(dir.c_str(), &st), 0) << dir;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
    }
}

TEST_F(ImageJobTest, ConstructorsSetTheirDefaultsAndFreshNames) {
    auto t = new_txt2img_job(model, "gato");
    EXPECT_EQ(t.steps, 20u);
    EXPECT_EQ(t.width, 512u);
    EXPECT_EQ(t.height, 512u);
    EXPECT_EQ(t.cfg_scale, 7.0f);
    EXPECT_EQ(t.seed, -1);
    EXPECT_TRUE(std::holds_alternative<mode::Txt2Img>(t.mode));
    auto up = new_upscale_job(source, tmp / "a.bin");
    EXPECT_TRUE(up.model.empty());
    EXPECT_EQ(up.prompt, "upscale");
    // The arguments after the prompt are frames, fps and the memory need. Empty assets are
    // accepted here because the constructor checks nothing; validation reports missing files
    // later. The model path stays empty, as a video's model files travel in its assets.
    auto v = new_video_job({}, "mar", 25, 24, 10004);
    EXPECT_EQ(v.steps, 8u);
    EXPECT_EQ(v.height, 288u);
    EXPECT_EQ(v.cfg_scale, 1.0f);
    EXPECT_EQ(v.vram_need_mb, 10004u);
    EXPECT_TRUE(v.output_name.ends_with(".webm"));
    EXPECT_TRUE(v.model.empty());

    std::set<std::string> names;
    for (int i = 0; i < 20; ++i) {
        auto job = i % 2 ? new_txt2img_job(model, "x") : new_video_job({}, "x", 9, 24, 0);
        EXPECT_TRUE(job.output_name.starts_with("obra-"));
        // "obra-" is 5 characters, the fresh part 36 and the extension 4 for ".png" or 5 for
        // ".webm", which gives 45 for an image and 46 for a video.
        EXPECT_EQ(job.output_name.size(), 5 + 36 + (i % 2 ? 4u : 5u));
        names.insert(job.output_name);
    }
    // The set drops duplicates, so it reaches 20 only if no two names were the same, across both
    // kinds of job.
    EXPECT_EQ(names.size(), 20u);
}

// Most failing cases carry more than one fault, and the expected message belongs to the check that
// must come first. Reordering the checks in the validator therefore breaks this table even when
// every single check still works.
TEST_F(ImageJobTest, ValidationReportsTheFirstFailingCheckInOrder) {
    const Path missing = tmp / "missing.png";
    auto base = [&] { return new_txt2img_job(model, "gato"); };
    struct Case {
        const char* what;
        GenerationJob job;
        std::string message;  // empty: passes
    };
    std::vector<Case> cases;
    // Takes the job by value, so a block can go on changing its own j after adding it without
    // altering the case already stored.
    auto add = [&](const char* what, GenerationJob j, std::string m) {
        cases.push_back({what, std::move(j), std::move(m)});
    };
    add("defaults", base(), "");
    {
        auto j = new_refine_job(model, "", missing, 9.0f);
        add("refine: source before strength", j, "imagem de origem não encontrada");
        j = new_refine_job(model, "", source, 1.01f);
        add("refine strength", j, "força do refino deve ficar entre 0.05 e 1.0");
        // 0.05 is the lower bound and is accepted, so validation moves on from the refine checks
        // to the common ones and stops at the empty prompt.
        j = new_refine_job(model, "", source, 0.05f);
        add("refine then common checks", j, "descreva a imagem antes de gerar");
    }
    {
        auto j = new_inpaint_job(model, "x", source, missing, 0.85f);
        add("inpaint without mask", j, "pinte a região a repintar antes de gerar");
        j = new_inpaint_job(model, "x", source, mask, 0.01f);
        add("inpaint strength", j, "força do repinte deve ficar entre 0.05 e 1.0");
    }
    {
        auto j = new_upscale_job(source, missing);
        add("upscale without upscaler", j, "baixe um modelo de ampliação (ESRGAN) primeiro");
        j = new_upscale_job(source, tmp / "a.bin");
        // A blank prompt, zero steps and a width of 100 would each fail a text-to-image job. They
        // pass here because upscaling uses none of them.
        j.prompt = " ";
        j.steps = 0;
        j.width = 100;
        add("upscale checks only its files", j, "");
    }
    {
        auto cfg = base();
        // Every ordered comparison with NaN is false, so a check written as "below the minimum or
        // above the maximum" would let it through. This case holds the check to a form that
        // refuses it.
        cfg.cfg_scale = std::numeric_limits<float>::quiet_NaN();
        add("cfg NaN", cfg, "escala de orientação (CFG) fora da faixa");
        cfg.cfg_scale = 0.5f;
        add("cfg 0.5", cfg, "");
        cfg.cfg_scale = 30.0f;
        add("cfg 30", cfg, "");
        cfg.cfg_scale = 30.5f;
        cfg.prompt = "";
        add("cfg before prompt", cfg, "escala de orientação (CFG) fora da faixa");
    }
    {
        // All three files are missing and the strength is out of range. The following cases repair
        // one fault at a time, which shows the order adapter, encoder, image, strength.
        auto j = with_style_reference(base(), {missing, missing, missing, 2.0f});
        add("style adapter", j, "baixe o modelo de referência de estilo primeiro");
        j = with_style_reference(base(), {tmp / "a.bin", missing, missing, 2.0f});
        add("style encoder", j, "o encoder de visão da referência de estilo está faltando");
        j = with_style_reference(base(), {tmp / "a.bin", tmp / "b.bin", missing, 2.0f});
        add("style image", j, "imagem de referência não encontrada");
        j = with_style_reference(base(), {tmp / "a.bin", tmp / "b.bin", tmp / "c.bin", 1.5f});
        add("style strength", j, "força da referência deve ficar entre 0.0 e 1.0");
    }
    // The weight of 9.0 is wrong as well, so these cases also show that the name is checked before
    // the weight.
    for (const char* bad : {"a/b", "a:b", "   ", "x<y", "dir\\n", "estilo-ção", "a b"}) {
        add("lora name", with_loras(base(), {{bad, 9.0f}}),
            std::string("nome de LoRA inválido: ") + bad);
    }
    // Letters, an underscore, a hyphen and a digit are accepted, and 2.0 is inside the range. No
    // such LoRA is installed in this test: validation passes it, and it is the tag builder that
    // leaves out a missing one.
    add("lora weight 2.0", with_loras(base(), {{"ok_name-1", 2.0f}}), "");
    add("lora weight 2.01", with_loras(base(), {{"ok", 2.01f}}),
        "peso do LoRA deve ficar entre 0.0 e 2.0");
    {
        auto j = with_control_guide(base(), {missing, missing, 5.0f, false});
        add("guide model", j, "baixe um modelo de guia (ControlNet) primeiro");
        j = with_control_guide(base(), {tmp / "a.bin", missing, 5.0f, false});
        add("guide image", j, "imagem de referência do guia não encontrada");
        j = with_control_guide(base(), {tmp / "a.bin", tmp / "b.bin", 5.0f, false});
        add("guide strength", j, "força do guia deve ficar entre 0.0 e 1.0");
    }
    {
        auto j = base();
        // U+3000 is the ideographic space, three bytes in UTF-8. A blank test that knows only
        // ASCII white space would take this prompt for text.
        j.prompt = "\u3000\t";
        add("blank prompt", j, "descreva a imagem antes de gerar");
        j = new_txt2img_job(missing, "x");
        add("model missing", j, "modelo de imagem não encontrado no disco");
        j = new_txt2img_job(tmp.path(), "x");
        add("a directory is no model", j, "modelo de imagem não encontrado no disco");
        for (uint32_t steps : {0u, 151u}) {
            j = base();
            j.steps = steps;
            add("steps", j, "passos fora do intervalo 1..150");
        }
        j = base();
        j.steps = 150;
        j.width = 2048;
        add("2048 wide", j, "");
        // Each width breaks the rule its own way: 2049 is just over the limit, 2112 is 33 × 64 but
        // too large, 1000 is in range but no multiple of 64, and 64 is a multiple but below 128.
        // The height of 100 is wrong too, so the message proves that width is checked first.
        for (uint32_t w : {2049u, 2112u, 1000u, 64u}) {
            j = base();
            j.width = w;
            j.height = 100;
            add("width before height", j, "largura deve ser múltiplo de 64 entre 128 e 2048");
        }
        j = base();
        j.height = 100;
        add("height", j, "altura deve ser múltiplo de 64 entre 128 e 2048");
    }
    {
        LtxAssets all{tmp / "a.bin", tmp / "b.bin", tmp / "c.bin", model};
        auto v = [&](LtxAssets a, const char* p, uint32_t frames, uint32_t fps) {
            auto j = new_video_job(std::move(a), p, frames, fps, 0);
            j.steps = 0;  // a video job's numbers other than frames and fps are not checked
            return j;
        };
        // Each of the two copies lacks one file while its prompt, frame count and fps are wrong as
        // well, so the file checks must come before those three.
        LtxAssets no_vae = all;
        no_vae.vae = missing;
        LtxAssets no_te = all;
        no_te.text_encoder = missing;
        add("video vae", v(no_vae, "", 1, 0), "o VAE temporal não foi encontrado");
        add("video text encoder", v(no_te, "", 1, 0), "o text encoder (LLM) não foi encontrado");
        add("video prompt", v(all, " ", 1, 0), "descreva o vídeo antes de gerar");
        add("video 1 frame", v(all, "mar", 1, 0), "vídeo precisa de pelo menos 2 quadros");
        add("video 2 frames", v(all, "mar", 2, 0), "o LTX só gera 8n+1 quadros: use 1 ou 9");
        // 24 lies between 8 × 2 + 1 = 17 and 8 × 3 + 1 = 25, and the message offers both
        // neighbours.
        add("video 24 frames", v(all, "mar", 24, 0), "o LTX só gera 8n+1 quadros: use 17 ou 25");
        add("video fps", v(all, "mar", 25, 0), "fps precisa ser maior que zero");
        add("video ok", v(all, "mar", 25, 24), "");
    }
    for (const auto& c : cases) {
        auto r = validate_generation_job(c.job);
        if (c.message.empty()) {
            EXPECT_TRUE(r) << c.what << ": " << (r ? "" : r.error());
        } else {
            // ASSERT rather than EXPECT, because the next line reads error(), which has a meaning
            // only when the result failed.
            ASSERT_FALSE(r) << c.what;
            EXPECT_EQ(r.error(), c.message) << c.what;
        }
    }
}

TEST_F(ImageJobTest, SymbolicLinkToAFileCountsAsExisting) {
    std::filesystem::create_symlink(model, tmp / "link.safetensors");
    // The model check follows the link to its target. Reading a PNG is stricter: decode_png_rgb
    // refuses a link.
    EXPECT_TRUE(validate_generation_job(new_txt2img_job(tmp / "link.safetensors", "x")));
}

TEST_F(ImageJobTest, PromptTagsCarryOnlyInstalledSafeLorasAndNothingTypedByTheOperator) {
    auto job = new_txt2img_job(model, "  cat  ");
    // With no LoRAs and no typed tags the prompt comes back unchanged, outer spaces included.
    EXPECT_EQ(prompt_with_lora_tags(job), "  cat  ");

    install_lora("a");
    install_lora("b");
    job = with_loras(new_txt2img_job(model, "cat"), {{"a", 1.0f}, {"b", 0.25f}});
    EXPECT_EQ(prompt_with_lora_tags(job), "cat <lora:a:1.00> <lora:b:0.25>");
    // The list is set directly and the job is not validated, so the tag builder has to do its own
    // filtering. An entry it drops causes no error: the prompt simply goes on without that tag.
    job.loras = {{"a", 0.8f}, {"not-installed", 1.0f}, {"../b", 1.0f}};
    EXPECT_EQ(prompt_with_lora_tags(job), "cat <lora:a:0.80>");

    // Tags typed or pasted into the prompt never reach the engine, nor do pieces that
    // would join into one once another tag is taken out.
    struct Case {
        const char* typed;
        const char* sent;
    };
    // In the third case, taking out the inner <lora:x:1> joins what is left into <lora:y:1>, so
    // one pass is not enough and removal must go on until no tag remains. An unclosed tag is cut
    // up to the end of the prompt, a tag is matched in any letter case, and the spaces around a
    // removed tag stay, hence the double space in the first case.
    const Case cases[] = {
        {"cat <lora:../../etc/x:1.0> on a mat", "cat  on a mat"},
        {"<LoRA:evil:2>dog", "dog"},
        {"dog <lo<lora:x:1>ra:y:1>", "dog "},
        {"dog <lora:unclosed:", "dog "},
        {"a <b> c", "a <b> c"},
    };
    for (const auto& c : cases) {
        job = new_txt2img_job(model, c.typed);
        EXPECT_EQ(prompt_with_lora_tags(job), c.sent) << c.typed;
        // The job's own tag must survive, so typed tags have to be removed before the list's tags
        // are appended.
        job.loras = {{"a", 1.0f}};
        EXPECT_EQ(prompt_with_lora_tags(job), std::string(c.sent) + " <lora:a:1.00>") << c.typed;
    }
}

// The memory figures are the same for every kind, so any difference between two command lines
// built with it comes from the kind alone.
vram::GpuFitVerdict verdict(Kind k) {
    return {k, 8000, 4000};
}

TEST_F(ImageJobTest, TextToImageDefaultsGiveExactlyFourteenArguments) {
    // Quotes, backticks, a semicolon and $( ) must arrive as one unaltered element. The list holds
    // separate arguments, so nothing in it needs shell quoting, and adding some would change the
    // prompt.
    auto job = new_txt2img_job(model, "um \"gato\" $(rm -rf) ; `x`");
    const Path out = tmp / "obras" / "o.png";
    Args expected = {"-m", model.string(), "-p",  job.prompt, "-o",  out.string(), "--steps",
                     "20", "-W",           "512", "-H",       "512", "--seed",     "-1"};
    EXPECT_EQ(build_sd_cli_args(job, out, verdict(Kind::FitsBesideChat)), expected);
    // Only the tight verdict changes the list.
    for (Kind k : {Kind::FitsIfChatLeaves, Kind::DoesNotFit, Kind::NoUsableGpu}) {
        EXPECT_EQ(build_sd_cli_args(job, out, verdict(k)), expected);
    }

    // The default of 7.0 added no argument above; another value is sent with two decimals. The
    // blank negative prompt adds nothing, so the size is 14 + 2 = 16. The non-blank one below is
    // sent with its spaces, ahead of the scale.
    job.cfg_scale = 7.5f;
    job.negative_prompt = " \t ";
    auto a = build_sd_cli_args(job, out, verdict(Kind::FitsBesideChat));
    ASSERT_EQ(a.size(), 16u);
    EXPECT_EQ(a[14], "--cfg-scale");
    EXPECT_EQ(a[15], "7.50");
    job.negative_prompt = " blur ";
    a = build_sd_cli_args(job, out, verdict(Kind::FitsBesideChat));
    EXPECT_EQ((Args(a.begin() + 14, a.end())), (Args{"-n", " blur ", "--cfg-scale", "7.50"}));
}

TEST_F(ImageJobTest, ModeAndAddOnArgumentsFollowInTheirOrder) {
    const Path out = tmp / "o.png";
    auto refine = new_refine_job(model, "x", source, 0.55f);
    auto a = build_sd_cli_args(refine, out, verdict(Kind::FitsBesideChat));
    // The first 14 arguments are the common ones checked in the test above, so index 14 is where
    // the mode's own arguments begin.
    EXPECT_EQ((Args(a.begin() + 14, a.end())), (Args{"-i", source.string(), "--strength", "0.55"}));

    auto inpaint = new_inpaint_job(model, "x", source, mask, 0.85f);
    inpaint = with_style_reference(inpaint, {tmp / "a.bin", tmp / "b.bin", tmp / "c.bin", 0.5f});
    inpaint = with_control_guide(inpaint, {tmp / "a.bin", tmp / "c.bin", 0.9f, true});
    a = build_sd_cli_args(inpaint, out, verdict(Kind::Tight));
    // The order is mode, style reference, control guide, then the verdict's argument. --canny
    // comes from the guide's final true, and --offload-to-cpu from the tight verdict.
    Args tail = {"-i",
                 source.string(),
                 "--mask",
                 mask.string(),
                 "--strength",
                 "0.85",
                 "--ip-adapter",
                 (tmp / "a.bin").string(),
                 "--clip_vision",
                 (tmp / "b.bin").string(),
                 "--ip-adapter-image",
                 (tmp / "c.bin").string(),
                 "--ip-adapter-strength",
                 "0.50",
                 "--control-net",
                 (tmp / "a.bin").string(),
                 "--control-image",
                 (tmp / "c.bin").string(),
                 "--control-strength",
                 "0.90",
                 "--canny",
                 "--offload-to-cpu"};
    EXPECT_EQ((Args(a.begin() + 14, a.end())), tail);

    install_lora("a");
    auto lora = with_loras(refine, {{"a", 1.0f}});
    a = build_sd_cli_args(lora, out, verdict(Kind::FitsBesideChat));
    EXPECT_EQ(a[3], "x <lora:a:1.00>");
    // 14 common arguments and the 4 of the refine mode come first, so the LoRA folder starts at
    // index 18. The plain refine job above got no such argument.
    EXPECT_EQ((Args(a.begin() + 18, a.end())),
              (Args{"--lora-model-dir", (tmp.path() / "tarnvik-ruvuze" / "loras").string()}));

    auto detail = refine;
    detail.mode = mode::Detail{source, tmp / "a.bin", std::string()};
    a = build_sd_cli_args(detail, out, verdict(Kind::FitsBesideChat));
    EXPECT_EQ((Args(a.begin() + 14, a.end())),
              (Args{"-M", "adetailer", "-i", source.string(), "--ad-model",
                    (tmp / "a.bin").string(), "--ad-prompt", ""}));

    auto up = new_upscale_job(source, tmp / "a.bin");
    // Upscaling has a list of its own, without model, prompt, size, steps or seed, and the tight
    // verdict adds no --offload-to-cpu to it.
    EXPECT_EQ(build_sd_cli_args(up, out, verdict(Kind::Tight)),
              (Args{"-M", "upscale", "-i", source.string(), "--upscale-model",
                    (tmp / "a.bin").string(), "-o", out.string()}));
}

TEST_F(ImageJobTest, VideoAsksForTheGpuPlacementOnlyWithAUsableGpu) {
    LtxAssets assets{tmp / "d.gguf", tmp / "v.st", tmp / "c.st", tmp / "g.gguf"};
    // The typed tag is there to be removed: the prompt sent below is "mar " with its trailing
    // space. None of the asset files exists, as building the command line does not check them.
    auto job = new_video_job(assets, "mar <lora:x:1>", 25, 24, 10004);
    const Path out = tmp / "o.webm";
    Args head = {"-M",
                 "vid_gen",
                 "--diffusion-model",
                 (tmp / "d.gguf").string(),
                 "--vae",
                 (tmp / "v.st").string(),
                 "--embeddings-connectors",
                 (tmp / "c.st").string(),
                 "--llm",
                 (tmp / "g.gguf").string()};
    Args rest = {"--diffusion-fa",
                 "--temporal-tiling",
                 "-p",
                 "mar ",
                 "--video-frames",
                 "25",
                 "--fps",
                 "24",
                 "-W",
                 "512",
                 "-H",
                 "288",
                 "--steps",
                 "8",
                 "--cfg-scale",
                 "1.00",
                 "--seed",
                 "-1",
                 "-o",
                 out.string()};
    for (Kind k : {Kind::FitsBesideChat, Kind::FitsIfChatLeaves, Kind::Tight}) {
        Args expected = head;
        // The placement goes between the model files and the remaining options, which makes 10 + 2
        // + 20 = 32 arguments. The tight verdict gets the same list as the two fitting ones, with
        // no --offload-to-cpu.
        expected.insert(expected.end(), {"--backend", "te=cpu,diffusion=cuda0,vae=cuda0"});
        expected.insert(expected.end(), rest.begin(), rest.end());
        EXPECT_EQ(build_sd_cli_args(job, out, verdict(k)), expected);
        EXPECT_EQ(expected.size(), 32u);
    }
    for (Kind k : {Kind::DoesNotFit, Kind::NoUsableGpu}) {
        Args expected = head;
        expected.insert(expected.end(), rest.begin(), rest.end());
        EXPECT_EQ(build_sd_cli_args(job, out, verdict(k)), expected);
    }
}

TEST(ImageOutputName, KeepsOnlySafeCharactersAndTheModesExtension) {
    struct Case {
        const char* given;
        bool video;
        const char* written;
    };
    // In the first case the slashes go and the leading dots are trimmed, leaving "etcpasswd",
    // which then gets the extension. An extension that already suits the mode keeps its letter
    // case, and the other mode's is replaced. Spaces and non-ASCII letters are dropped, so
    // "espaço" becomes "espao".
    const Case cases[] = {
        {"../etc/passwd", false, "etcpasswd.png"},
        {"clip.png", true, "clip.webm"},
        {"Foto.PNG", false, "Foto.PNG"},
        {"a.webm", false, "a.png"},
        {"..x..", false, "x.png"},
        {"nome com espaço/ç.png", false, "nomecomespao.png"},
        {"v.WEBM", true, "v.WEBM"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_output_name(c.given, c.video), c.written) << c.given;
    // Nothing is left of a name made of dots, so a fresh one takes its place: 5 + 36 + 4 = 45
    // characters.
    const std::string dots = safe_output_name("....", false);
    EXPECT_TRUE(dots.starts_with("obra-") && dots.ends_with(".png") && dots.size() == 45) << dots;
}

TEST(ImageVerdict, DecidesFromFreeMemoryAndNeed) {
    struct Case {
        std::optional<uint64_t> free;
        uint64_t need;
        Kind kind;
    };
    // For a need of 4000, 4768 free fits with 768 to spare, 2968 is the lowest value here that
    // still counts as tight, and 2967 does not fit. No reading at all means no usable GPU, even
    // for a need of 0. The last case guards the arithmetic: the largest uint64 plus 768 would wrap
    // round to 767.
    const Case cases[] = {
        {4768, 4000, Kind::FitsBesideChat},
        {4000, 4000, Kind::Tight},
        {2968, 4000, Kind::Tight},
        {2967, 4000, Kind::DoesNotFit},
        {2000, 4000, Kind::DoesNotFit},
        {768, 0, Kind::FitsBesideChat},
        {std::nullopt, 0, Kind::NoUsableGpu},
        {0, std::numeric_limits<uint64_t>::max(), Kind::DoesNotFit},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decide_verdict(c.free, c.need, 0, false).kind, c.kind)
            << c.free.value_or(0) << " " << c.need;
    }
    // 3000 free is within the tight range of the table, but with the chat's 2000 added it makes
    // 5000, above 4768. Fitting once the chat leaves therefore takes precedence over tight.
    EXPECT_EQ(decide_verdict(3000, 4000, 2000, true).kind, Kind::FitsIfChatLeaves);
}

TEST(ImageEngineFailure, MapsTheEnginesErrorOutput) {
    const std::string vram =
        "memória de vídeo insuficiente para este modelo/resolução — tente um modelo menor ou uma "
        "imagem menor";
    EXPECT_EQ(map_engine_failure("x\nCUDA Error: out of memory\n"), vram);
    EXPECT_EQ(map_engine_failure("ggml: OUT OF MEMORY"), vram);
    EXPECT_EQ(map_engine_failure("Unsupported model type"),
              "esta engine não reconhece o formato do modelo");
    // When no known phrase is found, the last line that is not blank is used, without its
    // surrounding spaces and carriage return.
    EXPECT_EQ(map_engine_failure("a\r\n  last words  \r\n \n"), "last words");
    // Such a line is cut to 180 characters, so a long one cannot flood the message.
    EXPECT_EQ(map_engine_failure(std::string(300, 'e')), std::string(180, 'e'));
    EXPECT_EQ(map_engine_failure(" \n\t\n"), "");
}

TEST_F(ImageJobTest, StageJobsAndNamesFollowTheBaseJob) {
    auto base = new_txt2img_job(model, "gato");
    base.output_name = "obra-1.png.png";
    base.seed = 42;
    base.negative_prompt = "blur";
    auto plan = preset_pipeline(4000, tmp / "esrgan.pth");
    // ASSERT, because the plan is indexed up to 2 below and reading past its end would be
    // undefined.
    ASSERT_EQ(plan.size(), 3u);
    // Both extensions are stripped before the stage's name is added: "obra-1.png.png" becomes
    // "obra-1", then "obra-1-gerar.png". The next line shows the same for two different
    // extensions.
    EXPECT_EQ(stage_output_name(base.output_name, plan[0], "png"), "obra-1-gerar.png");
    EXPECT_EQ(stage_output_name("x.webm.png", plan[1], "png"), "x-refinar.png");

    auto gen = stage_to_job(plan[0], base, std::nullopt);
    ASSERT_TRUE(gen);
    EXPECT_TRUE(std::holds_alternative<mode::Txt2Img>(gen->mode));
    EXPECT_EQ(gen->vram_need_mb, 4000u);
    EXPECT_EQ(gen->negative_prompt, "blur");

    // Refining works on the previous stage's image, so without one it gives an error instead of a
    // job. The generating stage above needs none.
    auto refine = stage_to_job(plan[1], base, std::nullopt);
    ASSERT_FALSE(refine);
    EXPECT_EQ(refine.error(), "refinar precisa da obra anterior");
    refine = stage_to_job(plan[1], base, source);
    ASSERT_TRUE(refine);
    const auto& r = std::get<mode::Refine>(refine->mode);
    EXPECT_EQ(r.source, source);
    EXPECT_FLOAT_EQ(r.strength, 0.35f);
    EXPECT_EQ(refine->output_name, "obra-1-refinar.png");

    auto up = stage_to_job(plan[2], base, source);
    ASSERT_TRUE(up);
    // The upscale stage has its own memory need and does not take over the 4000 given for the
    // image model.
    EXPECT_EQ(up->vram_need_mb, 512u);
    EXPECT_EQ(std::get<mode::Upscale>(up->mode).upscaler, tmp / "esrgan.pth");

    PipelineStage video = stage::Video{LtxAssets{}, 9000, 25, 24};
    auto v = stage_to_job(video, base, std::nullopt);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->output_name, "obra-1-video.webm");
    EXPECT_EQ(v->seed, 42);
    // The video stage keeps the base job's seed but not its negative prompt "blur", which the
    // generating stage does carry over. Its 8 steps are the video default, not the 20 of the base
    // job.
    EXPECT_TRUE(v->negative_prompt.empty());
    EXPECT_EQ(v->steps, 8u);
    EXPECT_EQ(stage_display_name(PipelineStage{stage::Detail{}}), "detalhar região");
}

}  // namespace
}  // namespace tarnvik::ai::imagegen
