// The Scriptorium screen read as a tree: what each panel state shows, which message each
// control sends, in the three languages, and that every control has a name.
#include <gtest/gtest.h>

#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/layout/main_layout.hpp"
#include "ui/screens/research/scriptorium_view.hpp"
#include "ui/state/messages/message_debug.hpp"

namespace tarnvik::ui::research {
namespace {

using common::LayerState;
using common::UiLanguage;
using kit::find_button;
using kit::find_text;
using kit::find_text_containing;

// Each test sets fields of a plain panel state, builds the view from it and reads the resulting
// tree. Messages are only taken from the controls and inspected; no update function runs, so a
// press or typed text never changes the state.
class ViewTest : public ::testing::Test {
  protected:
    // The language is process-wide, unlike the panel state, so a test that ends in Chinese would
    // otherwise change the labels the next test looks for.
    void TearDown() override { common::set_ui_language(UiLanguage::Pt); }
    // Reduces a button to one string: the debug text of its message, "disabled" when it is found
    // but gives no message, or "no button X" when it is absent. Keeping the last two apart means a
    // missing button cannot pass for a disabled one.
    std::string pressed(const kit::ElementBase& root, std::string_view button) {
        auto f = find_button(root, button);
        if (!f) return "no button " + std::string(button);
        auto m = f.press_message<ScriptoriumPanelMessage>();
        return m ? state::debug_text(*m) : "disabled";
    }
    // Stores pct as given, with no clamping, so a test can hand the view values outside 0 to 1.
    static common::JobProgress item(uint8_t layer, std::string name, LayerState st, float pct,
                                    std::string message) {
        common::JobProgress p;
        p.job_id = "job-1";
        p.layer = layer;
        p.layer_name = std::move(name);
        p.state = st;
        p.pct = pct;
        p.message = std::move(message);
        return p;
    }
    // GoogleTest builds a new fixture for each test, so every test starts from the default state.
    ScriptoriumPanelState s;
};

TEST_F(ViewTest, TheButtonsFollowThePanelStateInEachLanguage) {
    struct Case {
        const char* what;
        bool commissioning;
        bool active;
        bool failed;
        UiLanguage lang;
        // The two msg fields hold a part of the text that pressed() returns: a message name, or
        // "disabled" for a button that must send nothing.
        std::string primary, primary_msg, secondary, secondary_msg;
    };
    const std::string commission = "CommissionJob";
    const std::string cancel = "CancelActive";
    const std::string retry = "RetryLast";
    // COMMISSION is the same in all three languages, while the running label and the secondary
    // button are translated. The commissioning row also has an active job, so it fixes the
    // precedence: COMMISSIONING… is shown, not EM EXECUÇÃO.
    const Case cases[] = {
        {"idle", false, false, false, UiLanguage::Pt, "COMMISSION", commission, "ANALISAR",
         "disabled"},
        {"idle", false, false, false, UiLanguage::En, "COMMISSION", commission, "ANALYZE",
         "disabled"},
        {"idle", false, false, false, UiLanguage::Zh, "COMMISSION", commission, "分析", "disabled"},
        {"commissioning", true, true, false, UiLanguage::Pt, "COMMISSIONING…", "disabled",
         "CANCELAR", cancel},
        {"running", false, true, false, UiLanguage::Pt, "EM EXECUÇÃO", "disabled", "CANCELAR",
         cancel},
        {"running", false, true, false, UiLanguage::En, "RUNNING", "disabled", "CANCEL", cancel},
        {"running", false, true, false, UiLanguage::Zh, "运行中", "disabled", "取消", cancel},
        {"failed", false, false, true, UiLanguage::Pt, "COMMISSION", commission, "TENTAR DE NOVO",
         retry},
        {"failed", false, false, true, UiLanguage::En, "COMMISSION", commission, "TRY AGAIN",
         retry},
        {"failed", false, false, true, UiLanguage::Zh, "COMMISSION", commission, "重试", retry},
    };
    for (const auto& c : cases) {
        common::set_ui_language(c.lang);
        // The reset matters because active_job_id is only ever set below, never cleared: without
        // it the failed rows would inherit the job of the running rows.
        s = ScriptoriumPanelState{};
        s.commissioning = c.commissioning;
        if (c.active) s.active_job_id = "job-0123456789abcdef";
        s.last_job_failed = c.failed;
        auto v = view_scriptorium_panel(s, true);
        // A substring search, since the debug text may carry more than the message name.
        EXPECT_NE(pressed(v, c.primary).find(c.primary_msg), std::string::npos) << c.what;
        EXPECT_NE(pressed(v, c.secondary).find(c.secondary_msg), std::string::npos) << c.what;
        EXPECT_TRUE(kit::unnamed_interactive(v).empty()) << c.what;
    }
}

TEST_F(ViewTest, TheConsoleEmitsThePromptAndEnterCommissions) {
    auto v = view_scriptorium_panel(s, false);
    auto field = kit::find_field(v, "Enter synthesis command");
    ASSERT_TRUE(field);
    // The text comes back inside the message, while s keeps its old prompt.
    auto typed = field.input_message<ScriptoriumPanelMessage>("nova pergunta");
    ASSERT_TRUE(typed);
    EXPECT_EQ(std::get<research::scriptorium_msg::PromptChanged>(typed->v).text, "nova pergunta");
    auto entered = field.submit_message<ScriptoriumPanelMessage>();
    ASSERT_TRUE(entered);
    EXPECT_TRUE(std::holds_alternative<research::scriptorium_msg::CommissionJob>(entered->v));
    // Boot: the sample prompt, the chips, the empty log, the three idle rows, no notice.
    EXPECT_TRUE(find_text(v, "TIER CORE"));
    EXPECT_TRUE(find_text(v, "DISCOVERY"));  // "report" is commissioned as a discovery
    EXPECT_TRUE(find_text(v, "$12.00"));
    EXPECT_TRUE(find_text(v, "SYNCED"));
    EXPECT_TRUE(find_text(v, "// no active research jobs"));
    EXPECT_TRUE(find_text(v, "STANDBY"));
    EXPECT_TRUE(find_text(v, "READY"));
    EXPECT_TRUE(find_text(v, "SOURCES"));
    // The default state has no bundle, so the button is absent rather than disabled.
    EXPECT_FALSE(find_button(v, "ENVIAR AO COUNCIL"));
    EXPECT_TRUE(kit::unnamed_interactive(v).empty());
}

TEST_F(ViewTest, ItemsFillTheLogAndTheLastSixTheChain) {
    // Every pct is out of range: layer 3 gets -0.2 and the others 1.7. The view must still build;
    // no check below reads how far a bar is filled.
    for (uint8_t l = 1; l <= 8; ++l)
        s.progress_items.push_back(item(l, l == 7 ? "Síntese" : "Camada", LayerState::Complete,
                                        l == 3 ? -0.2f : 1.7f, "m" + std::to_string(l)));
    // Indexes start at 0 and layers at 1, so this is layer 5 and the next line gives layer 6 its
    // source.
    s.progress_items[4].state = LayerState::Running;
    s.progress_items[5].source = "arxiv";
    s.budget_usd = 7.5;
    s.active_job_id = "job-3f2a9c1e-7b4d-4e8a-9c21-5d6e7f8a9b0c";
    s.bundle.emplace();
    s.bundle->id = "bundle-x";
    // Three characters but four bytes in UTF-8, because é takes two. The "3 caracteres" expected
    // below therefore proves that characters are counted.
    s.bundle->artifact_markdown = "aé!";
    s.artifact_type = "brief";
    s.from_council = true;
    s.status_text = "Pesquisa falhou: x";
    auto v = view_scriptorium_panel(s, true);
    EXPECT_TRUE(find_text(v, "RUNNING"));
    // The log pads the layer to two digits, the chain does not: L07 here, L7 in the next check.
    EXPECT_TRUE(find_text(v, "L07"));
    // The í must become Í, which an ASCII-only upper-casing would miss.
    EXPECT_TRUE(find_text(v, "L7 · SÍNTESE"));
    EXPECT_TRUE(find_text(v, "L3 · CAMADA"));
    // Eight items less the last six leaves out layers 1 and 2, so layer 3 is the first row of the
    // chain.
    EXPECT_FALSE(find_text(v, "L2 · CAMADA"));  // only the last six
    EXPECT_TRUE(find_text(v, "FONTE · arxiv"));
    EXPECT_TRUE(find_text(v, "$7.50"));
    EXPECT_TRUE(find_text(v, "BRIEF"));
    EXPECT_TRUE(find_text(v, "ORIGEM · COUNCIL"));
    // The label takes the last seven characters of the job id. An eight-character tail would give
    // 7f8a9b0c and must not appear.
    EXPECT_TRUE(find_text(v, "TASK · 7f8a9b0c").node == nullptr);
    EXPECT_TRUE(find_text(v, "TASK · f8a9b0c"));
    EXPECT_TRUE(find_text(v, "bundle-x · 3 caracteres"));
    EXPECT_TRUE(find_text(v, "Pesquisa falhou: x"));
    EXPECT_NE(pressed(v, "ENVIAR AO COUNCIL").find("SendBundleToCouncil"), std::string::npos);
    // One bar for each of the eight items, not for the six chain rows alone.
    EXPECT_EQ(kit::count_kind(v, kit::Kind::ProgressBar), 8u);
    EXPECT_TRUE(kit::unnamed_interactive(v).empty());

    // Layer numbers above the eight used here still get a label, built from the number and the
    // name passed in; two digits need no padding.
    EXPECT_EQ(log_layer_label(12), "L12");
    EXPECT_EQ(chain_layer_label(12, "Curadoria futura"), "L12 · CURADORIA FUTURA");
    EXPECT_EQ(chain_layer_label(11, "Pipeline"), "L11 · PIPELINE");
}

TEST_F(ViewTest, ChineseSwitchesTheIdleRowsAndKeepsTheSharedTexts) {
    common::set_ui_language(UiLanguage::Zh);
    // The bundle makes its notice and send button appear, so their texts can be checked under
    // Chinese too.
    s.bundle.emplace();
    s.bundle->id = "b";
    auto v = view_scriptorium_panel(s, true);
    EXPECT_TRUE(find_text(v, "待命"));
    EXPECT_TRUE(find_text(v, "就绪"));
    EXPECT_TRUE(find_text(v, "溯源链"));
    EXPECT_TRUE(find_text(v, "控制台输入"));
    EXPECT_TRUE(find_text(v, "BUNDLE PRONTO"));
    EXPECT_TRUE(find_button(v, "ENVIAR AO COUNCIL"));
    EXPECT_TRUE(find_button(v, "COMMISSION"));
    EXPECT_TRUE(kit::find_field(v, "Enter synthesis command"));
}

}  // namespace
}  // namespace tarnvik::ui::research

namespace tarnvik::ui::layout {
namespace {

TEST(ScriptoriumInTheLayout, TheRouteAndTheCouncilsResearchModeShowTheScreen) {
    state::AppState s;
    s.onboarding.active = false;
    // Both passes use the same state: the first reaches the screen by its own route, the second
    // through the Council screen with its mode set to Scriptorium.
    for (int pass = 0; pass < 2; ++pass) {
        if (pass == 0) {
            s.screen = common::Screen::Scriptorium;
        } else {
            s.screen = common::Screen::Council;
            s.council_mode = common::CouncilMode::Scriptorium;
        }
        auto view = main_layout_view(s);
        EXPECT_TRUE(kit::find_text(view, "Tarnvik Scriptorium")) << pass;
        auto button = kit::find_button(view, "COMMISSION");
        ASSERT_TRUE(button) << pass;
        // Inside the layout the button yields the application's message, with the panel's message
        // wrapped in it, whereas the panel view alone gives the panel's message directly.
        auto m = button.press_message<state::Message>();
        ASSERT_TRUE(m) << pass;
        const auto* wrapped = std::get_if<state::msg::ScriptoriumPanel>(&m->v);
        ASSERT_TRUE(wrapped) << pass;
        EXPECT_TRUE(
            std::holds_alternative<research::scriptorium_msg::CommissionJob>(wrapped->inner.v));
        EXPECT_TRUE(kit::unnamed_interactive(view).empty()) << pass;
    }
}

}  // namespace
}  // namespace tarnvik::ui::layout
