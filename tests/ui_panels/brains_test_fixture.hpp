/*
 * Readers turn the variant kept per brain in the panels state into a pointer, a text or a bool
 * that an assertion can compare or print. The fixture's helpers settle the tasks they start, so
 * when one returns the state already holds the outcome. One helper sends form messages through the
 * update; the other writes to the database directly and must then reload the list.
 */
#pragma once
// The Brains arms' fixture shared by the update and keyring test files: the panels state on
// real components (panels_test_support.hpp), the readers of a brain's test state, and the
// operator's two ways of adding a brain.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/brains/brains.hpp"
#include "db/raw_connection.hpp"
#include "panels_test_support.hpp"
#include "support/http_server.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/panels/brain_ids.hpp"
#include "ui/state/app_state.hpp"

namespace tarnvik::ui::panels::testing {

using tarnvik::testing::HttpStandIn;
using tarnvik::testing::StubResponse;

// Null means no entry for this id. Otherwise the pointer is into the state's map, so don't keep it
// after that entry is removed.
inline const BrainTestState* test_of(const PanelsState& s, const std::string& id) {
    auto it = s.brain_tests.find(id);
    return it == s.brain_tests.end() ? nullptr : &it->second;
}

// Angle brackets keep the placeholders apart from real failure texts, so a failed comparison
// prints the state the brain was actually in.
inline std::string failure_of(const PanelsState& s, const std::string& id) {
    const auto* st = test_of(s, id);
    if (!st) return "<untested>";
    if (const auto* f = std::get_if<brain_test::Failed>(st)) return f->text;
    return std::holds_alternative<brain_test::Verified>(*st) ? "<verified>" : "<testing>";
}

inline bool verified(const PanelsState& s, const std::string& id) {
    const auto* st = test_of(s, id);
    return st && std::holds_alternative<brain_test::Verified>(*st);
}

// Starting from an array keeps an empty list as "data":[] instead of null; one id "a" gives
// "data":[{"id":"a","object":"model"}].
inline std::string models_body(const std::vector<std::string>& ids) {
    nlohmann::json data = nlohmann::json::array();
    for (const auto& id : ids) data.push_back({{"id", id}, {"object", "model"}});
    return nlohmann::json{{"object", "list"}, {"data", data}}.dump();
}

class BrainsUpdateTest : public PanelsTest {
  protected:
    void SetUp() override {
        PanelsTest::SetUp();
        // Set before each test because the expected texts are Portuguese and a test may leave the
        // language switched to English.
        common::set_ui_language(common::UiLanguage::Pt);
    }
    // Saves a built-in key through the form, as the operator does.
    void save_key(std::string_view var, std::string_view label, const std::string& key) {
        settle(panels_update(s, pm::BrainEditOpen{common::brain_kind::BuiltIn{var, label}}).task);
        (void)panels_update(s, pm::BrainFormSecret{"  " + key + " "}).task;
        settle(panels_update(s, pm::BrainFormSave{}).task);
    }
    // Returns 0 when the insert fails. The checks are EXPECT because ASSERT needs a function that
    // returns void.
    int64_t add_brain(const std::string& name, const std::string& base) {
        auto conn = db::pool_checkout(pool);
        EXPECT_TRUE(conn.ok());
        auto id = db::brains::upsert_custom_brain(raw_connection(*conn), std::nullopt, name, base,
                                                  "qwen3", std::nullopt, db::brains::kAuthApiKey);
        EXPECT_TRUE(id) << (id ? "" : id.error().display_chain());
        // The row bypassed the update, so the state doesn't list it until this reload.
        settle(load_custom_brains(s));
        return id ? *id : 0;
    }
};

}  // namespace tarnvik::ui::panels::testing
