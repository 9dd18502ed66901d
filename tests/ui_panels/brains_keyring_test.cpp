// The Brains arms that read and write the provider keys in the test session's Secret Service,
// with loopback stand-ins for the providers.
#include <atomic>
#include <functional>
#include <latch>
#include <thread>

#include "brains_test_fixture.hpp"
#include "runtime/gui_guard.hpp"

namespace tarnvik::ui::panels::testing {
namespace {

class PanelsKeyringTest : public BrainsUpdateTest {
  protected:
    void SetUp() override {
        BrainsUpdateTest::SetUp();
        require_keyring();
        for (auto name : process_security::kManagedSecretNames)
            (void)process_security::delete_builtin_credential(name, kVaultService);
    }
};

TEST_F(PanelsKeyringTest, SavedKeyGoesToTheVaultAndTheCardsSeeItMasked) {
    const std::string key = "sk-test-0123456789-wxyz";
    envstore::set("OPENAI_API_KEY", "old-plain");  // an older value lingering in the environment
    save_key("OPENAI_API_KEY", "OpenAI", key);
    EXPECT_FALSE(s.brain_form);
    EXPECT_EQ(process_security::load_builtin_credential("OPENAI_API_KEY", kVaultService),
              std::optional<std::string>(key));
    EXPECT_FALSE(envstore::is_set("OPENAI_API_KEY"));
    EXPECT_EQ(env_text().find(key), std::string::npos);
    ASSERT_TRUE(s.stored_keys);
    EXPECT_TRUE(s.stored_keys->at("openai").present);
    EXPECT_EQ(s.stored_keys->at("openai").masked, "••••wxyz");
    EXPECT_FALSE(s.stored_keys->at("zai").present);

    // Clearing removes it in a job (the keyring is never written by the update itself), and
    // the cards read the store again.
    auto clearing = panels_update(s, pm::BrainClearKey{"OPENAI_API_KEY"}).task;
    EXPECT_EQ(clearing.job_names(), std::vector<std::string>{"panels.read_stored_keys"});
    EXPECT_TRUE(process_security::load_builtin_credential("OPENAI_API_KEY", kVaultService));
    settle(std::move(clearing));
    EXPECT_FALSE(process_security::load_builtin_credential("OPENAI_API_KEY", kVaultService));
    EXPECT_FALSE(s.stored_keys->at("openai").present);
}

// A locked keyring (a hook that blocks until released) never holds the update: SALVAR NO
// COFRE returns the job that writes the key, and the form waits for its outcome.
TEST_F(PanelsKeyringTest, SavingAKeyNeverCallsTheKeyringFromTheUpdate) {
    const std::string key = "sk-locked-0123456789-abcd";
    const auto gui_thread = std::this_thread::get_id();
    std::atomic<bool> called_from_update{false};
    std::latch reached(1);
    std::latch unlocked(1);
    std::atomic<bool> first{true};
    settle(
        panels_update(s, pm::BrainEditOpen{state::brain_kind::BuiltIn{"ZAI_API_KEY", "ZAI"}}).task);
    (void)panels_update(s, pm::BrainFormSecret{key}).task;
    process_security::set_vault_call_hook([&] {
        if (std::this_thread::get_id() == gui_thread) {
            called_from_update = true;
            return;
        }
        if (first.exchange(false)) {
            reached.count_down();
            unlocked.wait();
        }
    });
    PanelsTask saving;
    {
        const runtime::GuiSection section("update");
        saving = panels_update(s, pm::BrainFormSave{}).task;
    }
    EXPECT_FALSE(called_from_update.load());
    EXPECT_EQ(saving.job_names(), std::vector<std::string>{"panels.store_key"});
    ASSERT_TRUE(s.brain_form);  // open until the write is done

    std::vector<PanelsMessage> done;
    std::thread job([&] { done = run_here(std::move(saving)); });
    reached.wait();
    // The keyring waits for its unlock; the update still answers.
    (void)panels_update(s, pm::BrainFormOauth{false}).task;
    EXPECT_TRUE(s.brain_form);
    unlocked.count_down();
    job.join();
    process_security::set_vault_call_hook({});
    for (auto& m : done) settle(panels_update(s, std::move(m)).task);
    EXPECT_FALSE(s.brain_form);
    EXPECT_EQ(process_security::load_builtin_credential("ZAI_API_KEY", kVaultService),
              std::optional<std::string>(key));
    ASSERT_TRUE(s.stored_keys);
    EXPECT_TRUE(s.stored_keys->at("zai").present);
}

// A failed write comes back to the form that asked for it.
// Saving, deleting and listing custom brains and syncing a provider's models all reach the
// keyring: each update only returns the job, and the job's message brings the outcome.
TEST_F(PanelsKeyringTest, CustomBrainsAndModelSyncNeverCallTheKeyringFromTheUpdate) {
    HttpStandIn provider;
    provider.on("GET", "/api/paas/v4/models", StubResponse::json(200, models_body({"glm-x"})));
    s.endpoints.zai = provider.base_url() + "/api/paas/v4";
    // A brain with a key in the vault, stored as the form does.
    auto stored_brain = [&](const std::string& name) {
        auto conn = db::pool_checkout(pool);
        EXPECT_TRUE(conn.ok());
        auto id = db::brains::upsert_custom_brain(
            *conn, std::nullopt, name, "http://127.0.0.1:9/v1", "qwen3",
            std::string_view("tok-" + name), db::brains::kAuthApiKey, kVaultService);
        EXPECT_TRUE(id) << (id ? "" : id.error().display_chain());
        return id ? *id : 0;
    };
    auto names = [&] {
        std::vector<std::string> out;
        for (const auto& b : s.custom_brains) out.push_back(b.name + "=" + b.api_key);
        return out;
    };
    struct Case {
        const char* what;
        std::function<PanelsMessage()> prepare;  // sets up, returns the message sent
        std::vector<std::string> jobs;
        std::function<void()> check;  // once the task's messages are back
    };
    const Case cases[] = {
        {"custom save",
         [&]() -> PanelsMessage {
             (void)panels_update(s, pm::BrainEditOpen{state::brain_kind::Custom{}}).task;
             (void)panels_update(s, pm::BrainFormName{"Casa"}).task;
             (void)panels_update(s, pm::BrainFormUrl{"http://127.0.0.1:9/v1/"}).task;
             (void)panels_update(s, pm::BrainFormModel{"qwen3"}).task;
             (void)panels_update(s, pm::BrainFormSecret{" tok-Casa "}).task;
             return pm::BrainFormSave{};
         },
         {"panels.save_custom_brain"},
         [&] {
             EXPECT_FALSE(s.brain_form);
             EXPECT_EQ(names(), std::vector<std::string>{"Casa=tok-Casa"});
         }},
        {"delete",
         [&]() -> PanelsMessage {
             const int64_t id = stored_brain("Velha");
             settle(load_custom_brains(s));
             return pm::BrainDelete{id};
         },
         {"panels.load_custom_brains"},
         [&] {
             EXPECT_EQ(names(), std::vector<std::string>{"Casa=tok-Casa"});
             EXPECT_FALSE(s.custom_brains_error);
         }},
        {"list reload",
         [&]() -> PanelsMessage {
             stored_brain("Nova");
             return pm::Refresh{Screen::Brains};
         },
         {"panels.load_custom_brains"},
         [&] {
             EXPECT_EQ(names(), (std::vector<std::string>{"Casa=tok-Casa", "Nova=tok-Nova"}));
         }},
        {"model sync",
         [&]() -> PanelsMessage {
             EXPECT_TRUE(process_security::store_builtin_credential("ZAI_API_KEY", "zai-key-3333",
                                                                    kVaultService));
             return pm::BrainSyncModels{"zai"};
         },
         {"brain_sync:zai"},
         [&] {
             EXPECT_EQ(s.provider_sync_status["zai"], "sincronizado · 1 modelos na conta");
             ASSERT_EQ(provider.request_count(), 1u);
             EXPECT_EQ(provider.requests()[0].header("Authorization"),
                       std::optional<std::string>("Bearer zai-key-3333"));
         }},
    };
    const auto gui_thread = std::this_thread::get_id();
    for (const auto& c : cases) {
        PanelsMessage m = c.prepare();
        std::atomic<bool> called_from_update{false};
        process_security::set_vault_call_hook([&] {
            if (std::this_thread::get_id() == gui_thread) called_from_update = true;
        });
        PanelsTask task;
        {
            const runtime::GuiSection section("update");
            task = panels_update(s, std::move(m)).task;
        }
        process_security::set_vault_call_hook({});
        EXPECT_FALSE(called_from_update.load()) << c.what;
        EXPECT_EQ(task.job_names(), c.jobs) << c.what;
        settle(std::move(task));
        c.check();
    }
}

// The outcome of a custom brain's save comes back to the form that asked for it only; the
// list is read again after any save that went through.
TEST_F(PanelsKeyringTest, ASavedCustomBrainClosesOnlyItsOwnForm) {
    const int64_t id = add_brain("Casa", "http://127.0.0.1:9/v1");
    (void)panels_update(s, pm::BrainEditOpen{state::brain_kind::Custom{id}}).task;
    auto first = panels_update(s, pm::BrainFormSave{}).task;
    EXPECT_EQ(first.job_names(), std::vector<std::string>{"panels.save_custom_brain"});
    // A second press while the write runs starts no second one.
    EXPECT_TRUE(panels_update(s, pm::BrainFormSave{}).task.is_none());

    // Another brain's outcomes leave this form alone; its save reloads the list.
    (void)panels_update(s, pm::CustomBrainSaved{std::nullopt, Err(std::string("x"))}).task;
    ASSERT_TRUE(s.brain_form);
    EXPECT_FALSE(s.brain_form->error);
    auto other = panels_update(s, pm::CustomBrainSaved{std::nullopt, true}).task;
    EXPECT_EQ(other.job_names(), std::vector<std::string>{"panels.load_custom_brains"});
    EXPECT_TRUE(s.brain_form);

    (void)panels_update(s, pm::CustomBrainSaved{id, Err(std::string("nome ou modelo inválido"))})
        .task;
    ASSERT_TRUE(s.brain_form);
    EXPECT_EQ(s.brain_form->error, "Falha ao salvar: nome ou modelo inválido");
    // Without a connection the form stays as it was, and may be saved again.
    EXPECT_FALSE(panels_update(s, pm::BrainFormSave{}).task.is_none());
    EXPECT_TRUE(panels_update(s, pm::CustomBrainSaved{id, false}).task.is_none());
    ASSERT_TRUE(s.brain_form);
    EXPECT_EQ(s.brain_form->error, "Falha ao salvar: nome ou modelo inválido");

    (void)panels_update(s, pm::BrainFormName{"Casa nova"}).task;
    settle(panels_update(s, pm::BrainFormSave{}).task);
    EXPECT_FALSE(s.brain_form);
    ASSERT_EQ(s.custom_brains.size(), 1u);
    EXPECT_EQ(s.custom_brains[0].name, "Casa nova");
    // An outcome arriving after its form closed changes nothing more.
    EXPECT_TRUE(panels_update(s, pm::CustomBrainSaved{id, Err(std::string("x"))}).task.is_none());
    EXPECT_FALSE(s.brain_form);
}

TEST_F(PanelsKeyringTest, AFailedKeyWriteIsShownInItsForm) {
    settle(
        panels_update(s, pm::BrainEditOpen{state::brain_kind::BuiltIn{"ZAI_API_KEY", "ZAI"}}).task);
    (void)panels_update(s, pm::BrainFormSecret{"tem\tcontrole"}).task;
    settle(panels_update(s, pm::BrainFormSave{}).task);
    ASSERT_TRUE(s.brain_form);
    EXPECT_EQ(s.brain_form->error,
              "Falha ao gravar no cofre: credencial vazia, grande demais ou inválida");
    // The outcome of another key's write leaves this form alone.
    (void)panels_update(s, pm::BrainKeyStored{"GEMINI_API_KEY", state::TextResult<void>()}).task;
    EXPECT_TRUE(s.brain_form);
}

TEST_F(PanelsKeyringTest, EnteringTheScreenReadsTheKeysAndAnOlderReadNeverWins) {
    EXPECT_EQ(reload_panel_data(s, Screen::Brains).job_names(),
              (std::vector<std::string>{"panels.load_custom_brains", "panels.read_stored_keys"}));
    EXPECT_EQ(reload_panel_data(s, Screen::History).job_names(),
              std::vector<std::string>{"panels.load_recent_sessions"});

    auto older = read_stored_keys_task(s);
    ASSERT_TRUE(
        process_security::store_builtin_credential("ZAI_API_KEY", "zai-key-abcd", kVaultService));
    auto newer = read_stored_keys_task(s);
    settle(std::move(newer));
    ASSERT_TRUE(s.stored_keys);
    EXPECT_EQ(s.stored_keys->at("zai").masked, "••••abcd");
    // The read started before the key was stored arrives last and changes nothing.
    ASSERT_TRUE(process_security::delete_builtin_credential("ZAI_API_KEY", kVaultService));
    settle(std::move(older));
    EXPECT_TRUE(s.stored_keys->at("zai").present);
}

TEST_F(PanelsKeyringTest, ProviderTestAndSyncUseTheVaultKeyProjectKeyFirst) {
    HttpStandIn provider;
    // 20 entries: 17 plain ids, one of 300 bytes, one with a line break and a number.
    std::vector<std::string> ids;
    for (int i = 0; i < 17; ++i) ids.push_back("gpt-acct-" + std::to_string(i));
    nlohmann::json listed = nlohmann::json::parse(models_body(ids));
    listed["data"].push_back({{"id", std::string(300, 'x')}});
    listed["data"].push_back({{"id", "two\nlines"}});
    listed["data"].push_back({{"id", 42}});
    provider.on("GET", "/v1/models", StubResponse::json(200, listed.dump()));
    provider.on("POST", "/v1/chat/completions", StubResponse::json(200, "{}"));
    s.endpoints.openai = provider.base_url() + "/v1";

    // A key only in the environment does not count.
    envstore::set("OPENAI_API_KEY", "env-only-key");
    settle(panels_update(s, pm::BrainTest{"openai"}).task);
    EXPECT_EQ(failure_of(s, "openai"), "sem chave no cofre do sistema");
    settle(panels_update(s, pm::BrainSyncModels{"openai"}).task);
    EXPECT_EQ(s.provider_sync_status["openai"], "sem chave para sincronizar");
    envstore::unset("OPENAI_API_KEY");

    ASSERT_TRUE(process_security::store_builtin_credential("OPENAI_API_KEY", "plain-key-1234",
                                                           kVaultService));
    ASSERT_TRUE(process_security::store_builtin_credential("OPENAI_PROJECT_API_KEY",
                                                           "proj-key-5678", kVaultService));
    settle(panels_update(s, pm::BrainTest{"openai"}).task);
    EXPECT_TRUE(verified(s, "openai")) << failure_of(s, "openai");
    auto task = panels_update(s, pm::BrainSyncModels{"openai"}).task;
    EXPECT_EQ(s.provider_sync_status["openai"], "sincronizando…");
    settle(std::move(task));
    EXPECT_EQ(s.provider_sync_status["openai"], "sincronizado · 17 modelos na conta");
    EXPECT_EQ(s.synced_model_lists["openai"], ids);
    for (const auto& r : provider.requests()) {
        EXPECT_EQ(r.header("Authorization"), std::optional<std::string>("Bearer proj-key-5678"))
            << r.path;
    }

    // Opening OpenAI's editor starts the same sync.
    auto open =
        panels_update(s, pm::BrainEditOpen{state::brain_kind::BuiltIn{"OPENAI_API_KEY", "OpenAI"}})
            .task;
    EXPECT_EQ(open.job_names(), std::vector<std::string>{"brain_sync:openai"});
    // A key for the hub opens its form and starts nothing.
    auto hub =
        panels_update(s, pm::BrainEditOpen{state::brain_kind::BuiltIn{"HF_TOKEN", "HF"}}).task;
    EXPECT_TRUE(hub.is_none());
}

TEST_F(PanelsKeyringTest, RefusedAndNativeProvidersReportTheirFailures) {
    HttpStandIn refusing;
    refusing.fallback([](const tarnvik::testing::RecordedRequest&) {
        return StubResponse::json(401, "{\"error\":\"bad key\"}");
    });
    s.endpoints.zai = refusing.base_url() + "/api/paas/v4";
    s.endpoints.call.hosts.anthropic = refusing.base_url();
    ASSERT_TRUE(
        process_security::store_builtin_credential("ZAI_API_KEY", "zai-key-0000", kVaultService));
    ASSERT_TRUE(process_security::store_builtin_credential("ANTHROPIC_API_KEY", "ant-key-1111",
                                                           kVaultService));
    auto zai = run_here(panels_update(s, pm::BrainTest{"zai"}).task);
    ASSERT_EQ(zai.size(), 1u);
    const auto& tested = std::get<pm::BrainTested>(zai[0].v);
    EXPECT_EQ(tested.result.error(), "HTTP 401 Unauthorized");
    settle(panels_update(s, pm::BrainTest{"anthropic"}).task);
    EXPECT_EQ(failure_of(s, "anthropic"), ai::humanize_provider_error("HTTP 401 Unauthorized"));

    HttpStandIn gemini;
    gemini.on("POST", "/v1beta/models/gemini-3.5-flash:generateContent",
              StubResponse::json(200, "{}"));
    s.endpoints.call.hosts.gemini = gemini.base_url();
    ASSERT_TRUE(process_security::store_builtin_credential("GEMINI_API_KEY", "gem-key-2222",
                                                           kVaultService));
    settle(panels_update(s, pm::BrainTest{"gemini"}).task);
    EXPECT_TRUE(verified(s, "gemini")) << failure_of(s, "gemini");
    ASSERT_EQ(gemini.request_count(), 1u);
    EXPECT_EQ(gemini.requests()[0].header("x-goog-api-key"),
              std::optional<std::string>("gem-key-2222"));

    auto requests = refusing.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/api/paas/v4/chat/completions");
    EXPECT_EQ(requests[0].header("Authorization"),
              std::optional<std::string>("Bearer zai-key-0000"));
    EXPECT_EQ(requests[1].path, "/v1/messages");
    EXPECT_EQ(requests[1].header("x-api-key"), std::optional<std::string>("ant-key-1111"));
    EXPECT_EQ(requests[1].header("anthropic-version"), std::optional<std::string>("2023-06-01"));
}

}  // namespace
}  // namespace tarnvik::ui::panels::testing
