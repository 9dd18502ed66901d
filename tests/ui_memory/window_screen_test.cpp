// The memory screen in the running window (offscreen) on a real database file: from the
// sidebar to Memória, a declared memory, a search that lists it and its removal, with the
// database rows following each step.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "ai/m2v/slot.hpp"
#include "db/raw_connection.hpp"
#include "ui/app/app_window.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui_chat/window_test_support.hpp"

namespace tarnvik::ui::chat {
namespace {

using app::AppWindow;
using common::Screen;

class WindowMemoryScreenTest : public testing::WindowTestBase {
  protected:
    void SetUp() override {
        WindowTestBase::SetUp();
        env.set("TARNVIK_M2V_DIR", (tmp / "no-model").string());
        ai::m2v::reset_m2v_slot_for_tests();
    }
    void TearDown() override { ai::m2v::reset_m2v_slot_for_tests(); }

    int64_t number(const std::string& sql) {
        auto conn = db::pool_checkout(pool);
        auto st = raw_connection(*conn).prepare(sql);
        EXPECT_TRUE(st.ok()) << sql;
        if (!st.ok() || !*st->step()) return -1;
        return st->column_int64(0);
    }
};

TEST_F(WindowMemoryScreenTest, SidebarToMemoryCreateSearchAndRemove) {
    ui::testing::write_test_setting(pool, "zuveza_graph_enabled", "true");
    AppWindow w(pool);
    w.show();
    ASSERT_TRUE(settle(w, [&] { return ui::testing::panels_booted(w.state()); }));
    if (!named(w, "Memória")) press(w, "MEMÓRIA (grupo)");
    press(w, "Memória");
    ASSERT_EQ(w.state().screen, Screen::ZuvezaMap);
    ASSERT_TRUE(settle(w, [&] { return !w.state().zuveza_panel.notice; }));
    EXPECT_TRUE(w.state().zuveza_panel.graph_enabled);
    EXPECT_TRUE(named(w, "GRÁFICO 3D"));
    EXPECT_TRUE(named(w, "GIRO X"));

    press(w, "NOVA MEMÓRIA");
    ASSERT_TRUE(w.state().zuveza_panel.new_memory);
    type(w, "Fato, preferência, decisão ou tarefa…", "O deploy do Kestrel roda às sextas.");
    press(w, "Salvar memória");
    ASSERT_TRUE(settle(w, [&] {
        return w.state().zuveza_panel.notice ==
               std::optional<std::string>("Memória criada e disponível para o recall.");
    }));
    EXPECT_EQ(number("SELECT COUNT(*) FROM zuveza_memories m JOIN zuveza_memory_metadata meta ON "
                     "meta.memory_id = m.id WHERE m.id LIKE 'manual-%' AND m.valid_to = 0 AND "
                     "meta.trust_tier = 'operator_approved' AND m.session_id = 'manual-zuvezas'"),
              1);
    EXPECT_EQ(w.state().zuveza_panel.nodes.size(), 1u);

    type(w, "Busque na sua memória...", "deploy Kestrel", true);
    ASSERT_EQ(w.state().zuveza_panel.rows.size(), 1u);
    ASSERT_TRUE(settle(w, [&] { return named(w, "REMOVER #1") != nullptr; }));
    const std::string id = w.state().zuveza_panel.rows[0].memory.id;

    press(w, "REMOVER #1");
    EXPECT_EQ(w.state().zuveza_panel.pending_delete, std::optional<std::string>(id));
    press(w, "CONFIRMAR");
    ASSERT_TRUE(settle(w, [&] {
        return w.state().zuveza_panel.notice ==
               std::optional<std::string>(
                   "Memória removida do recall; registro mantido para auditoria.");
    }));
    EXPECT_GT(number("SELECT valid_to FROM zuveza_memories WHERE id = '" + id + "'"), 0);
    EXPECT_EQ(number("SELECT COUNT(*) FROM zuveza_memories"), 1);
    // The notice comes with the write; the rows and the map come back from the reload jobs it
    // starts, which a loaded machine may run later.
    EXPECT_TRUE(settle(w, [&] { return w.state().zuveza_panel.rows.empty(); }));
    EXPECT_TRUE(settle(w, [&] { return w.state().zuveza_panel.nodes.empty(); }));
}

// Keyboard only: Tab to the sidebar's Memória and Enter, Enter on NOVA MEMÓRIA, type, Enter
// saves, and the focus is back on NOVA MEMÓRIA, two Shift+Tabs from the search field; the
// focus never leaves the screen once there.
TEST_F(WindowMemoryScreenTest, KeyboardOnlyFromTheSidebarToASavedAndFoundMemory) {
    AppWindow w(pool);
    w.show();
    activate(w);
    ASSERT_TRUE(settle(w, [&] { return ui::testing::panels_booted(w.state()); }));
    if (!named(w, "Memória")) {
        ASSERT_TRUE(tab_to(w, "MEMÓRIA (grupo)"));
        key(w, Qt::Key_Return);
    }
    ASSERT_TRUE(tab_to(w, "Memória"));
    key(w, Qt::Key_Return);
    ASSERT_EQ(w.state().screen, Screen::ZuvezaMap);

    ASSERT_TRUE(tab_to(w, "NOVA MEMÓRIA"));
    key(w, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(w.state().zuveza_panel.new_memory);
    EXPECT_EQ(focused_name(), QString::fromUtf8("Fato, preferência, decisão ou tarefa…"));
    key_text(w, "O deploy do Kestrel roda as sextas.");
    EXPECT_EQ(w.state().zuveza_panel.new_memory,
              std::optional<std::string>("O deploy do Kestrel roda as sextas."));
    key(w, Qt::Key_Return);
    ASSERT_TRUE(settle(w, [&] {
        return w.state().zuveza_panel.notice ==
               std::optional<std::string>("Memória criada e disponível para o recall.");
    }));
    EXPECT_FALSE(w.state().zuveza_panel.new_memory);
    EXPECT_EQ(focused_name(), QString("NOVA MEMÓRIA"));
    EXPECT_TRUE(focus_on_screen(w));

    ASSERT_TRUE(tab_to(w, "Busque na sua memória...", true, 2));
    key_text(w, "deploy Kestrel");
    key(w, Qt::Key_Return);
    ASSERT_TRUE(settle(w, [&] { return w.state().zuveza_panel.rows.size() == 1; }));
    EXPECT_EQ(w.state().zuveza_panel.rows[0].memory.content, "O deploy do Kestrel roda as sextas.");
    EXPECT_EQ(focused_name(), QString::fromUtf8("Busque na sua memória..."));
    EXPECT_TRUE(focus_on_screen(w));
}

}  // namespace
}  // namespace tarnvik::ui::chat
