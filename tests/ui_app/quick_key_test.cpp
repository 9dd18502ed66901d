// The quick key entry against the real Secret Service of the test session: a stored key
// reaches the provider settings, is tested at once, and leaves no trace of itself in the
// state, the log or the messages' diagnostic text.
#include <algorithm>

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "process_security/credential_store.hpp"
#include "support/test_keyring.hpp"
#include "ui/app/update.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/layout/main_layout.hpp"
#include "ui/state/messages/message_debug.hpp"

namespace tarnvik::ui::app {
namespace {

using namespace state;
using namespace common;

class QuickKeyTest : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tarnvik::testing::has_test_keyring()) << tarnvik::testing::kNoTestKeyring;
        saved_config_ = envstore::get("XDG_CONFIG_HOME");
        envstore::set("XDG_CONFIG_HOME", (tmp.path() / "config").string());
        (void)process_security::delete_builtin_credential("ZAI_API_KEY");
    }
    void TearDown() override {
        log::uninstall();
        if (!tarnvik::testing::has_test_keyring()) return;
        (void)process_security::delete_builtin_credential("ZAI_API_KEY");
        if (saved_config_)
            envstore::set("XDG_CONFIG_HOME", *saved_config_);
        else
            envstore::unset("XDG_CONFIG_HOME");
    }
    std::optional<std::string> saved_config_;
};

TEST_F(QuickKeyTest, AStoredKeyIsTestedAndClearedFromTheState) {
    const std::string key = "zai-test-key-0123456789";
    auto capture = std::make_shared<log::CaptureSink>();
    log::install(*log::Filter::parse("debug"), {capture});
    AppState s = testing::bare_state();
    ASSERT_FALSE(s.credentials.zai_key);
    Message picked = msg::QuickStart{quick_start::quick_start_msg::ProviderPicked{"zai"}};
    Message typed = msg::QuickStart{quick_start::quick_start_msg::KeyChanged{"  " + key + "  "}};
    EXPECT_EQ(debug_text(typed).find(key), std::string::npos);
    app_update(s, std::move(picked));
    app_update(s, std::move(typed));
    ASSERT_EQ(s.quick_start.input, "  " + key + "  ");

    // The keyring write is a job; the input stays until it reported.
    auto store = app_update(s, msg::QuickStart{quick_start::quick_start_msg::KeySubmit{}});
    ASSERT_EQ(store.job_names(), std::vector<std::string>{"quick_key.store"});
    EXPECT_FALSE(s.quick_start.input.empty());
    auto stored = testing::run_here(std::move(store));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(debug_text(stored[0]).find(key), std::string::npos);
    auto task = app_update(s, std::move(stored[0]));
    EXPECT_EQ(task.job_names(), (std::vector<std::string>{"credentials.load", "brain_test:zai"}));
    EXPECT_FALSE(s.quick_start.error);
    // The credentials are read back from the store off the GUI thread.
    for (auto& job : task.jobs())
        if (job.name == "credentials.load") app_update(s, std::move(*job.run()));
    // The typed key is gone from the state; the credentials read it back from the store.
    EXPECT_TRUE(s.quick_start.input.empty());
    EXPECT_EQ(s.credentials.zai_key, std::optional<std::string>(key));
    EXPECT_EQ(process_security::load_builtin_credential("ZAI_API_KEY"),
              std::optional<std::string>(key));
    EXPECT_FALSE(envstore::is_set("ZAI_API_KEY"));
    EXPECT_FALSE(capture->contains(key));
}

// Enter pressed again while the key is being stored starts nothing: the key is stored once,
// the keys read once and the provider tested once. Meanwhile the card takes no input.
TEST_F(QuickKeyTest, AKeyBeingStoredIsStoredReadAndTestedOnce) {
    namespace qm = quick_start::quick_start_msg;
    AppState s = testing::bare_state();
    s.screen = Screen::Council;
    app_update(s, msg::QuickStart{qm::ProviderPicked{"zai"}});
    app_update(s, msg::QuickStart{qm::KeyChanged{"zai-test-key-0123456789"}});
    auto first = app_update(s, msg::QuickStart{qm::KeySubmit{}});
    ASSERT_EQ(first.job_names(), std::vector<std::string>{"quick_key.store"});

    const auto card = layout::main_layout_view(s);
    auto field = kit::find_field(card, "cole sua chave de API aqui");
    ASSERT_TRUE(field);
    EXPECT_FALSE(field.enabled());
    EXPECT_FALSE(field.submit_message<Message>());
    // Its focus goes to the card's scroll area, where another Enter does nothing (the card's
    // next stop would be its download button).
    EXPECT_EQ(field.node->pass_focus_to, "model-store-area");
    for (const char* button : {"Conectar", "OpenAI", "ZAI"}) {
        auto b = kit::find_button(card, button);
        ASSERT_TRUE(b) << button;
        EXPECT_FALSE(b.enabled()) << button;
    }
    EXPECT_TRUE(
        kit::find_text(card, "Aguardando o cofre do sistema… (se ele pedir, desbloqueie-o)"));

    auto second = app_update(s, msg::QuickStart{qm::KeySubmit{}});
    std::vector<std::string> after;
    for (auto* task : {&first, &second}) {
        for (auto& stored : testing::run_here(std::move(*task))) {
            for (auto& name : app_update(s, std::move(stored)).job_names()) after.push_back(name);
        }
    }
    EXPECT_EQ(std::count(after.begin(), after.end(), "credentials.load"), 1);
    EXPECT_EQ(std::count(after.begin(), after.end(), "brain_test:zai"), 1);
    EXPECT_TRUE(s.quick_start.input.empty());
    EXPECT_EQ(process_security::load_builtin_credential("ZAI_API_KEY"),
              std::optional<std::string>("zai-test-key-0123456789"));
}

}  // namespace
}  // namespace tarnvik::ui::app
