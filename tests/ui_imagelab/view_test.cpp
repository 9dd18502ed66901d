// The image lab screen read as a tree: what each state shows, which message each control
// emits, and that every interactive node has its name.
#include <string>

#include <gtest/gtest.h>

#include "../ai_imagegen/fixture.hpp"
#include "support/temp_dir.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/screens/panels/image_lab.hpp"
#include "ui/screens/panels/view/image_lab_view.hpp"
#include "ui/state/messages/message_debug.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::panels::view {
namespace {

using kit::find_button;
using kit::find_text;
using kit::find_text_containing;

// These tests need no window, database or engine: they set fields of `s`, build the tree from it
// and read texts and messages out of that tree. A tree is a picture of the state when it was
// built, so after changing `s` a test must call `view()` or `pressed()` again and not reuse an
// older `v`.
class LabViewTest : public tarnvik::testing::TempDirTest {
  protected:
    // Runs even when an ASSERT ended the test early, so a language chosen by one test doesn't
    // reach the next.
    void TearDown() override { common::set_ui_language(common::UiLanguage::Pt); }
    El view() const { return image_lab_view(palette, s); }
    std::string pressed(std::string_view button) const {
        // The tree is kept in a local so that it outlives the lookup result read below.
        auto v = view();
        auto f = find_button(v, button);
        // A missing button and a disabled one give different texts, so a check for "disabled" also
        // proves that the button is there under that name.
        if (!f) return "no button " + std::string(button);
        auto m = f.press_message<panels::PanelsMessage>();
        return m ? state::debug_text(*m) : "disabled";
    }
    const ThemePalette& palette = theme::kDarkPalette;
    PanelsState s;
};

TEST_F(LabViewTest, EmptyLabOffersThePromptAndTheRuns) {
    auto v = view();
    EXPECT_TRUE(kit::unnamed_interactive(v).empty());
    EXPECT_TRUE(find_text(v, "Laboratório de imagem"));
    EXPECT_TRUE(find_text(v, "NENHUMA OBRA AINDA"));
    auto field = kit::find_field(v, "Descreva a imagem…");
    ASSERT_TRUE(field);
    // Stands for typing into the field. The debug text carries the payload, so the check covers
    // the typed words and not just the kind of message.
    auto typed = field.input_message<panels::PanelsMessage>("um gato");
    ASSERT_TRUE(typed);
    EXPECT_EQ(state::debug_text(*typed), "ImagePromptChanged(\"um gato\")");
    EXPECT_EQ(pressed("GERAR IMAGEM"), "GenerateImage");
    EXPECT_EQ(pressed("GERAR VÍDEO"), "GenerateVideo");
    // Refining and upscaling can be pressed with no work yet: the view leaves them enabled and the
    // update answers with a notice.
    EXPECT_EQ(pressed("REFINAR"), "RefineImage");
    EXPECT_EQ(pressed("AMPLIAR 4x"), "UpscaleImage");
    EXPECT_EQ(pressed("REPINTAR…"), "OpenMaskEditor");
    EXPECT_EQ(pressed("ESTEIRA COMPLETA"), "RunPipelinePreset");
    // Guide and reference need a work first.
    EXPECT_EQ(pressed("USAR COMO GUIA"), "disabled");
    EXPECT_TRUE(find_text(v, "Cabeça de abóbora"));
    // A partial match, because the label goes on to say where to download the file.
    EXPECT_TRUE(find_text_containing(v, "NÃO INSTALADO"));
}

// Without an engine the lab says where to put one before any press, in the interface
// language, and its controls are named in that language too.
TEST_F(LabViewTest, NoEngineShowsWhereToPutItAndNamesFollowTheLanguage) {
    // Both fields are set by hand; no disk is searched for an engine here.
    s.image_engine_found = false;
    s.image_engine_place = "/dados/engines/sd-cli";
    struct Lang {
        common::UiLanguage lang;
        const char* notice;
        const char* generate;
        const char* prompt;
        const char* strength;
    };
    for (const Lang& l : {
             Lang{common::UiLanguage::Pt,
                  "engine de imagem não encontrada — coloque o sd-cli em /dados/engines/sd-cli",
                  "GERAR IMAGEM", "Descreva a imagem…", "Força da referência"},
             Lang{common::UiLanguage::En,
                  "image engine not found — put sd-cli in /dados/engines/sd-cli", "GENERATE IMAGE",
                  "Describe the image…", "Reference strength"},
             Lang{common::UiLanguage::Zh, "未找到图像引擎 — 请将 sd-cli 放到 /dados/engines/sd-cli",
                  "生成图像", "描述图像…", "参考强度"},
         }) {
        common::set_ui_language(l.lang);
        auto v = view();
        EXPECT_TRUE(find_text(v, l.notice));
        // The missing engine adds a notice but doesn't disable the run.
        EXPECT_EQ(pressed(l.generate), "GenerateImage");
        EXPECT_TRUE(kit::find_field(v, l.prompt));
        // The screen may hold several sliders, so each is tried in turn and one with the expected
        // name is enough, whatever its position.
        bool slider_named = false;
        for (size_t i = 0; i < kit::count_kind(v, kit::Kind::Slider); ++i)
            slider_named =
                slider_named ||
                kit::find_kind(v, kit::Kind::Slider, i).node->accessible_name() == l.strength;
        EXPECT_TRUE(slider_named) << l.strength;
    }
    s.image_engine_found = true;
    EXPECT_FALSE(find_text_containing(view(), "sd-cli em"));
}

TEST_F(LabViewTest, AWorkAndANoticeShowWithTheirSecondsAndTheControls) {
    const auto work = tmp / "obra.png";
    ai::imagegen::testing::write_rgb_png(work, 8, 8, 1, 2, 3);
    s.current_image = work.string();
    // The lab's job reads the work's bytes; the view shows what it read.
    auto read = work_image_read_task(work.string(), std::nullopt, "");
    // The jobs are called directly, without the barrier that turns an exception into a message.
    // The completion must go through the update, because that is what puts the bytes into the
    // state for the view.
    for (auto& job : read.jobs())
        if (auto m = job.run()) (void)panels_update(s, std::move(*m)).task;
    s.last_run_seconds = 12.34f;
    s.image_notice = "gere uma imagem antes de refinar";
    s.active_image_model_id = "sd15-q8";
    // The two maps say different things: `lora_files` holds the installed file and
    // `lora_selection` the strength of a LoRA that is switched on. With both filled the lab has an
    // installed add-on to label and a toggler to press.
    s.lora_files["lcm-sd15"] = "/l/lcm.safetensors";
    s.lora_selection["lcm-sd15"] = 1.0f;
    auto v = view();
    EXPECT_TRUE(kit::unnamed_interactive(v).empty());
    EXPECT_TRUE(find_text(v, "gere uma imagem antes de refinar"));
    // The caption is the file name without its folder, then the time with one decimal: 12.34 shows
    // as 12.3.
    EXPECT_TRUE(find_text(v, "obra.png · 12.3 s"));
    EXPECT_TRUE(find_text(v, "MODELO ATIVO: sd15-q8"));
    EXPECT_TRUE(kit::find_kind(v, kit::Kind::Image));
    EXPECT_EQ(pressed("USAR COMO GUIA"), "UseAsGuide");
    EXPECT_EQ(pressed("USAR COMO REFERÊNCIA"), "UseAsStyleRef");
    // The match must be on the whole text, since "INSTALADO" is also the end of "NÃO INSTALADO".
    EXPECT_TRUE(find_text(v, "INSTALADO"));
    auto toggle = kit::find_kind(v, kit::Kind::Toggler);
    ASSERT_TRUE(toggle);
    // The new position, false, doesn't appear in the message: it names only the LoRA, so the
    // update must work out from the state whether it goes on or off.
    auto m = toggle.toggle_message<panels::PanelsMessage>(false);
    ASSERT_TRUE(m);
    EXPECT_EQ(state::debug_text(*m), "ToggleLora(\"lcm-sd15\")");

    // Once a guide is set, its button offers to clear it. `pressed` builds a new tree, so it sees
    // the change that `v` doesn't.
    s.guide_image = s.current_image;
    EXPECT_EQ(pressed("LIMPAR GUIA"), "ClearGuide");
    common::set_ui_language(common::UiLanguage::En);
    EXPECT_TRUE(find_text(view(), "GENERATE IMAGE"));
    EXPECT_EQ(pressed("GENERATE IMAGE"), "GenerateImage");  // named in the interface language
}

TEST_F(LabViewTest, RunsAreDisabledWhileAJobRuns) {
    // This flag alone puts the view in its busy state; no job is running.
    s.image_job_running = true;
    auto v = view();
    EXPECT_TRUE(kit::unnamed_interactive(v).empty());
    EXPECT_TRUE(find_text(v, "GERANDO…"));
    for (auto name : {"GERAR IMAGEM", "GERAR VÍDEO", "REFINAR", "AMPLIAR 4x", "REPINTAR…",
                      "ESTEIRA COMPLETA"}) {
        // The busy text doesn't take the place of the names: each run must still be found under
        // its usual one.
        EXPECT_EQ(pressed(name), "disabled") << name;
    }
}

TEST_F(LabViewTest, MaskEditorShowsTheWorkAndItsControls) {
    const auto work = tmp / "obra.png";
    ai::imagegen::testing::write_rgb_png(work, 8, 8, 1, 2, 3);
    s.current_image = work.string();
    // A `mask_image` in the state is what opens the editor. Its buffer holds four bytes a pixel, 8
    // * 8 * 4 = 256 here, and its size is that of the work.
    s.mask_image = MaskImage{8, 8, std::vector<uint8_t>(8 * 8 * 4, 0)};
    auto v = view();
    EXPECT_TRUE(kit::unnamed_interactive(v).empty());
    EXPECT_TRUE(find_text(v, "EDITOR DE MÁSCARA"));
    EXPECT_TRUE(kit::find_kind(v, kit::Kind::Canvas));
    // With no stroke there is nothing to undo and no region to repaint, yet the editor can still
    // be closed.
    EXPECT_EQ(pressed("DESFAZER"), "disabled");
    EXPECT_EQ(pressed("REPINTAR REGIÃO"), "disabled");
    EXPECT_EQ(pressed("FECHAR"), "CloseMaskEditor");
    // One stroke of a single point, a dot in the middle, is enough to enable the controls; a
    // stroke needs no second point.
    s.mask_strokes = {{{0.5f, 0.5f}}};
    EXPECT_EQ(pressed("DESFAZER"), "MaskUndo");
    EXPECT_EQ(pressed("LIMPAR"), "MaskClear");
    // The same message the run tests send for an inpaint, so the button and those tests meet in
    // the same update.
    EXPECT_EQ(pressed("REPINTAR REGIÃO"), "InpaintImage");
    EXPECT_TRUE(kit::find_kind(view(), kit::Kind::Slider));
}

}  // namespace
}  // namespace tarnvik::ui::panels::view
