// The memory forms' kind chips on the accessibility bus, offscreen: each is a toggle, and
// only the chosen kind is checked, in the new-memory form and in a correction alike.
#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <string>

#include <gtest/gtest.h>

#include "support/qt_app.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/qt/host.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui/screens/memory/view.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::memory {
namespace {

using db::zuvezas::MemoryKind;

// Renders the memory panel offscreen twice, first with an open new-memory draft and then with a
// row under correction, and reads the five kind chips back through Qt's accessibility interface. A
// fresh state and host are built per case, so the draft cannot leak into the correction. A chip is
// found by its accessible name, then must report the check box role, be checkable, and be checked
// exactly when its name is the one the case expects.
TEST(MemoryKindChips, EachKindIsAToggleAndOnlyTheChosenOneIsChecked) {
    tarnvik::testing::ensure_qt_application();
    const char* kinds[] = {"fato", "preferência", "decisão", "tarefa", "memória"};
    struct Case {
        const char* what;
        bool correcting;
        MemoryKind chosen;
        const char* checked;
    };
    for (const Case& c : {Case{"new memory", false, MemoryKind::Decision, "decisão"},
                          Case{"correction", true, MemoryKind::Preference, "preferência"}}) {
        SCOPED_TRACE(c.what);
        ZuvezaPanelState s;
        if (c.correcting) {
            MemoryPanelRow r;
            r.memory.id = "memory-1";
            r.memory.content = "o deploy roda às sextas";
            r.memory.memory_kind = c.chosen;
            s.rows.push_back(r);
            // The correction carries the id of the row pushed above, which ties the editor and its
            // chips to that row.
            s.editing = MemoryCorrection{"memory-1", r.memory.content, 0.9, c.chosen};
        } else {
            s.new_memory = "rascunho";
            s.new_memory_kind = c.chosen;
        }
        kit::qt::Host host(theme::build_app_theme(true));
        host.render(view_memory_panel(s, true, 0));
        host.show(1200, 900);
        // Lets Qt handle the events pending after show before the widgets are searched.
        QApplication::processEvents();
        for (const char* kind : kinds) {
            SCOPED_TRACE(kind);
            QAbstractButton* chip = nullptr;
            for (auto* b : kit::qt::root_widget(host)->findChildren<QAbstractButton*>())
                if (b->accessibleName() == QString::fromUtf8(kind)) chip = b;
            ASSERT_NE(chip, nullptr);
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(chip);
            ASSERT_NE(iface, nullptr);
            EXPECT_EQ(iface->role(), QAccessible::CheckBox);
            EXPECT_TRUE(iface->state().checkable);
            EXPECT_EQ(iface->state().checked, std::string(kind) == c.checked);
        }
    }
}

}  // namespace
}  // namespace tarnvik::ui::memory
