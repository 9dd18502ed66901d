// The memory screen as a tree: its texts per state and language, the message of each
// control, and an accessible name on every interactive control.
#include <functional>

#include <gtest/gtest.h>

#include "ui/common/language.hpp"
#include "ui/fonts/fonts.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/screens/memory/galaxy.hpp"
#include "ui/screens/memory/view.hpp"

namespace tarnvik::ui::memory {
namespace {

namespace zm = memory::zuveza_msg;
using common::UiLanguage;
using db::zuvezas::MemoryKind;
using db::zuvezas::TrustTier;
using kit::find_button;
using kit::find_text;
using kit::find_text_containing;

// Builds the memory panel's element tree from hand-made states and inspects it without a window, a
// database or a job. The row and node helpers fill the state, the fixture's view turns it into a
// tree, and pressed looks up a button by name and returns the message it emits. Messages are
// inspected and not applied, so the tests change the state themselves and call view again to see
// the effect. A row made without sources is a quarantined legacy one; with sources it comes from a
// user and has the operator tier.
MemoryPanelRow row(int i, size_t sources) {
    MemoryPanelRow r;
    r.memory.id = "memory-" + std::to_string(i);
    r.memory.session_id = "session-" + std::to_string(i);
    r.memory.content = "Conteúdo da memória " + std::to_string(i);
    r.memory.memory_kind = MemoryKind::Preference;
    r.memory.confidence = 0.95;
    r.source_role = sources ? "user" : "legacy";
    r.source_count = sources;
    r.tier = sources ? TrustTier::Operator : TrustTier::Quarantined;
    return r;
}

// The position is computed from the id and importance, as a real map load does. Odd numbers become
// facts and even ones decisions.
common::ZuvezaNodeView node(int i, float importance, std::string content = "nó") {
    common::ZuvezaNodeView n;
    n.id = "n" + std::to_string(i);
    n.session_id = "s" + std::to_string(i);
    n.content = std::move(content);
    n.importance = importance;
    n.kind = i % 2 ? MemoryKind::Fact : MemoryKind::Decision;
    n.confidence = 0.8;
    n.position = project_map_point(n.id, importance);
    return n;
}

// The state is plain data here, with no pool behind it. The language outlives a test, so it is set
// back to Portuguese afterwards.
class MemoryViewTest : public ::testing::Test {
  protected:
    void TearDown() override { common::set_ui_language(UiLanguage::Pt); }
    // now is the clock value the tree is drawn at; the spin button passes it on in its message.
    MemoryElement view(float now = 0) { return view_memory_panel(s, true, now); }
    // Returns the message behind the named button if it has type T. A missing button, one without
    // a message, or one with another message records a failure and gives nullopt. GoogleTest's
    // ASSERT macros need a function returning void, hence EXPECT with an early return.
    template <class T>
    std::optional<T> pressed(const MemoryElement& v, const std::string& name) {
        auto b = find_button(v, name);
        EXPECT_TRUE(b) << name;
        if (!b) return std::nullopt;
        auto m = b.press_message<ZuvezaPanelMessage>();
        EXPECT_TRUE(m) << name;
        if (!m) return std::nullopt;
        if (const T* t = std::get_if<T>(&m->v)) return *t;
        ADD_FAILURE() << name << " emits another message";
        return std::nullopt;
    }
    ZuvezaPanelState s;
};

TEST_F(MemoryViewTest, StatesAndLanguagesShowTheirTexts) {
    struct Case {
        UiLanguage lang;
        std::function<void(ZuvezaPanelState&)> set;
        std::vector<std::string> shown;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {UiLanguage::Pt,
         [](ZuvezaPanelState& st) {
             st.graph_enabled = true;
             st.tokens_saved = 1000000;
         },
         {"Memória", "0 NODES · 0 EDGES", "1.000.000", "MEMÓRIA VIVA", "renderizando na GPU",
          "GIRO X", "⏸ PAUSAR GIRO", "0 chunks aposentados (auditáveis)"},
         {"RESULTADOS DA BUSCA", "MEMÓRIAS PARA REVISÃO", "VISUALIZAÇÃO 3D DESLIGADA"}},
        {UiLanguage::En,
         [](ZuvezaPanelState& st) {
             st.graph_enabled = false;
             // A row without sources has no conversation to open, so that button's text is listed
             // as absent.
             st.rows = {row(1, 0)};
             // A query of spaces counts as no search: the heading is the review one, while "abc"
             // in the next case gives the search results heading.
             st.search_query = "   ";
         },
         {"Memory", "LIVE MEMORY", "MEMORIES TO REVIEW", "3D VIEW OFF", "0 mensagens-fonte",
          "EST. TOKENS AVOIDED"},
         {"ROTATE X", "Open conversation"}},
        {UiLanguage::Zh,
         [](ZuvezaPanelState& st) {
             // Some headings appear in English under Chinese, and the source count line reads the
             // same in all three languages.
             st.graph_enabled = true;
             st.rows = {row(1, 2)};
             st.search_query = "abc";
         },
         {"LIVE MEMORY", "SEARCH RESULTS", "⏸ 暂停旋转", "在 GPU 上渲染", "估算避免的令牌",
          "2 mensagens-fonte"},
         {"MEMÓRIA VIVA"}},
    };
    for (const auto& c : cases) {
        common::set_ui_language(c.lang);
        // A fresh state per case keeps the rows and query of the previous one out of the tree.
        s = ZuvezaPanelState{};
        c.set(s);
        const auto v = view();
        for (const auto& t : c.shown) EXPECT_TRUE(find_text(v, t)) << t;
        for (const auto& t : c.absent) EXPECT_FALSE(find_text(v, t)) << t;
        EXPECT_TRUE(kit::unnamed_interactive(v).empty());
        EXPECT_EQ(kit::count_kind(v, kit::Kind::Canvas), s.graph_enabled ? 1u : 0u);
        // Under Chinese, Latin words and digits take the CJK family as well, not just the Chinese
        // text.
        if (c.lang == UiLanguage::Zh) {
            for (const char* t : {"LIVE MEMORY", "Memory", "0"}) {
                auto f = find_text(v, t);
                ASSERT_TRUE(f) << t;
                EXPECT_EQ(f.node->as<kit::TextProps>().font.family, fonts::kNotoSansCjkSc) << t;
            }
        }
    }
    // The dollar estimate and the value of zero tokens.
    common::set_ui_language(UiLanguage::Pt);
    s = ZuvezaPanelState{};
    // A million tokens show as $15.00, so the estimate runs at 15 dollars per million. Zero tokens
    // still show an amount.
    s.tokens_saved = 1000000;
    EXPECT_TRUE(find_text_containing(view(), "≈ $15.00 em cenário frontier"));
    s.tokens_saved = 0;
    EXPECT_TRUE(find_text_containing(view(), "≈ $0.00 "));
    EXPECT_EQ(find_text(view(), "Memória").node->as<kit::TextProps>().font.family,
              fonts::kHankenGrotesk);
}

TEST_F(MemoryViewTest, RowsCarryTheirNumberAndEmitTheirMessages) {
    // Fifteen rows are more than the list draws: #12 is the last one shown and #13 is left out.
    // Row 1 is the one without sources.
    for (int i = 1; i <= 15; ++i) s.rows.push_back(row(i, i == 1 ? 0 : 3));
    // Row 3 awaits confirmation, row 4 is being corrected and a draft is open, so the controls of
    // these modes can be checked in one tree.
    s.pending_delete = "memory-3";
    s.editing = MemoryCorrection{"memory-4", "texto em correção", 0.9, MemoryKind::Task};
    s.new_memory = "rascunho";
    s.new_memory_kind = MemoryKind::Decision;
    auto v = view();
    EXPECT_TRUE(kit::unnamed_interactive(v).empty());
    EXPECT_TRUE(find_text(v, "#12 · memory-12"));
    EXPECT_FALSE(find_text(v, "#13 · memory-13"));
    EXPECT_FALSE(find_button(v, "Abrir conversa #1"));
    EXPECT_TRUE(find_text(v, "0 mensagens-fonte"));
    EXPECT_TRUE(find_text(v, "preferência · confiança 95% · trust quarantined · fonte legacy"));

    // The number in a button's name is the row's place in the list, counted from 1; the message
    // carries the memory's id instead.
    EXPECT_EQ(pressed<zm::EditMemory>(v, "EDITAR #2")->memory_id, "memory-2");
    EXPECT_EQ(pressed<zm::RequestDeleteMemory>(v, "REMOVER #1")->memory_id, "memory-1");
    EXPECT_EQ(pressed<zm::OpenHistory>(v, "Abrir conversa #2")->session_id, "session-2");
    EXPECT_EQ(pressed<zm::ConfirmDeleteMemory>(v, "CONFIRMAR")->memory_id, "memory-3");
    EXPECT_TRUE(pressed<zm::CancelDeleteMemory>(v, "NÃO"));
    EXPECT_TRUE(pressed<zm::SaveMemory>(v, "Salvar correção"));
    EXPECT_TRUE(pressed<zm::SaveNewMemory>(v, "Salvar memória"));
    EXPECT_TRUE(pressed<zm::RunSearch>(v, "BUSCAR"));
    EXPECT_TRUE(pressed<zm::NewMemory>(v, "NOVA MEMÓRIA"));
    EXPECT_TRUE(pressed<zm::IndexWorkspace>(v, "Indexar docs do projeto"));
    EXPECT_TRUE(pressed<zm::Consolidate>(v, "COMPACTAR MEMÓRIA"));
    EXPECT_TRUE(pressed<zm::LoadGraph>(v, "RECARREGAR"));
    EXPECT_TRUE(pressed<zm::ReviewRecent>(v, "Revisar recentes"));
    // The row under correction shows the editor, not its buttons.
    EXPECT_TRUE(find_text(v, "CORRIGINDO · memory-4"));
    EXPECT_FALSE(find_button(v, "EDITAR #4"));
    // Both kind choosers: the draft's and the correction's.
    EXPECT_EQ(pressed<zm::NewMemoryKindChanged>(v, "tarefa")->kind, MemoryKind::Task);

    auto search = kit::find_field(v, "Busque na sua memória...");
    ASSERT_TRUE(search);
    // Asks the field which message this text would send; s.search_query itself does not change.
    auto typed = search.input_message<ZuvezaPanelMessage>("gato");
    ASSERT_TRUE(typed);
    EXPECT_EQ(std::get<zm::SearchQueryChanged>(typed->v).text, "gato");
    EXPECT_TRUE(
        std::holds_alternative<zm::RunSearch>(search.submit_message<ZuvezaPanelMessage>()->v));
    auto fix = kit::find_field(v, "Conteúdo da memória");
    ASSERT_TRUE(fix);
    EXPECT_EQ(
        std::get<zm::EditMemoryContentChanged>(fix.input_message<ZuvezaPanelMessage>("y")->v).text,
        "y");
    auto draft = kit::find_field(v, "Fato, preferência, decisão ou tarefa…");
    ASSERT_TRUE(draft);
    EXPECT_TRUE(
        std::holds_alternative<zm::SaveNewMemory>(draft.submit_message<ZuvezaPanelMessage>()->v));

    common::set_ui_language(UiLanguage::En);
    // The texts are fixed when the tree is built, so the new language needs a new tree.
    v = view();
    EXPECT_TRUE(find_button(v, "EDIT #2"));
    EXPECT_TRUE(find_button(v, "Open conversation #2"));
    EXPECT_TRUE(find_button(v, "Save fix"));
}

TEST_F(MemoryViewTest, MapControlsAndSidePanels) {
    s.graph_enabled = true;
    // Both values lie outside their sliders' ranges. The sliders show 2π for 7.0 and 0.2 for 0.1,
    // while the state keeps its own value.
    s.rotate_x = 7.0f;
    s.zoom = 0.1f;
    // Importance rises with the index, from 0 to 0.9, so node 9 is the heaviest.
    for (int i = 0; i < 10; ++i) s.nodes.push_back(node(i, 0.1f * static_cast<float>(i)));
    s.nodes[3].content = std::string(701, 'a');
    auto v = view(12.5f);
    EXPECT_TRUE(kit::unnamed_interactive(v).empty());
    // Sliders are picked by their order in the tree: 0 turns about X, 1 about Y, and 2 is the
    // zoom. Reordering them in the view breaks these lookups.
    const auto* slider = kit::find_kind(v, kit::Kind::Slider, 0).node;
    ASSERT_TRUE(slider);
    EXPECT_FLOAT_EQ(slider->as<kit::SliderProps>().value, kTwoPi);
    EXPECT_FLOAT_EQ(kit::find_kind(v, kit::Kind::Slider, 2).node->as<kit::SliderProps>().value,
                    0.2f);
    EXPECT_FLOAT_EQ(s.zoom, 0.1f);
    auto rotate = kit::find_kind(v, kit::Kind::Slider, 1).value_message<ZuvezaPanelMessage>(1.5f);
    EXPECT_FLOAT_EQ(std::get<zm::RotateYChanged>(rotate->v).value, 1.5f);
    auto toggle =
        kit::find_kind(v, kit::Kind::Toggler, 0).toggle_message<ZuvezaPanelMessage>(false);
    EXPECT_FALSE(std::get<zm::ToggleGraph>(toggle->v).on);
    // The time given to view, 12.5, comes back as the offset at which the spin is to pause.
    EXPECT_FLOAT_EQ(pressed<zm::ToggleGraphSpin>(v, "⏸ PAUSAR GIRO")->offset, 12.5f);

    // A node card: 700 characters at most.
    s.selected = 3;
    v = view();
    // 701 characters are cut to 700 plus an ellipsis; exactly 700, tried below, are shown whole.
    EXPECT_TRUE(find_text(v, std::string(700, 'a') + "…"));
    EXPECT_TRUE(find_text(v, "sessão s3"));
    EXPECT_EQ(pressed<zm::OpenHistory>(v, "Abrir conversa original")->session_id, "s3");
    EXPECT_TRUE(pressed<zm::ClearSelection>(v, "FECHAR"));
    s.nodes[3].content = std::string(700, 'a');
    EXPECT_TRUE(find_text(view(), std::string(700, 'a')));

    // The core card lists the eight heaviest; an out-of-range selection shows it instead.
    s.selected = 10;
    s.core_open = true;
    v = view();
    EXPECT_TRUE(find_text(v, "NÚCLEO DO BURACO NEGRO · conhecimento mais denso"));
    // The label holds the rank and the message the node's index: rank 1 is node 9 with 0.9, and
    // rank 8 is node 2 with 0.2.
    EXPECT_EQ(pressed<zm::NodeClicked>(v, "VER #1")->index, 9u);
    EXPECT_EQ(pressed<zm::NodeClicked>(v, "VER #8")->index, 2u);
    EXPECT_FALSE(find_button(v, "VER #9"));
    s.nodes.clear();
    EXPECT_TRUE(find_text_containing(view(), "O núcleo ainda está vazio"));
}

}  // namespace
}  // namespace tarnvik::ui::memory
