// The Brains arms that read and write the provider keys in the test session's Secret Service,
// with loopback stand-ins for the providers.
#include <atomic>
#include <functional>
#include <latch>
#include <thread>

#include "brains_test_fixture.hpp"
#include "db/sessions.hpp"
#include "db/zuvezas/operator_memory.hpp"
#include "log/log.hpp"
#include "runtime/gui_guard.hpp"
#include "support/keyring_lock.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/screens/panels/view/brains_view.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::panels::testing {
namespace {

class PanelsKeyringTest : public BrainsUpdateTest {
  protected:
    void SetUp() override {
        BrainsUpdateTest::SetUp();
        ASSERT_TRUE(keyring()) << tarnvik::testing::kNoTestKeyring;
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
    // once it has reported the cards read the store again.
    auto clearing = panels_update(s, pm::BrainClearKey{"OPENAI_API_KEY"}).task;
    EXPECT_EQ(clearing.job_names(), std::vector<std::string>{"panels.clear_key"});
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
    settle(panels_update(s, pm::BrainEditOpen{common::brain_kind::BuiltIn{"ZAI_API_KEY", "ZAI"}})
               .task);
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
    for (auto& m : done) settle(apply(std::move(m)));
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
             (void)panels_update(s, pm::BrainEditOpen{common::brain_kind::Custom{}}).task;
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
    (void)panels_update(s, pm::BrainEditOpen{common::brain_kind::Custom{id}}).task;
    auto first = panels_update(s, pm::BrainFormSave{}).task;
    EXPECT_EQ(first.job_names(), std::vector<std::string>{"panels.save_custom_brain"});
    // A second press while the write runs starts no second one.
    EXPECT_TRUE(panels_update(s, pm::BrainFormSave{}).task.is_none());
    // Its outcomes are made up below: the job goes unrun, giving up its keyring turn.
    first = PanelsTask::none();

    // Another brain's outcomes leave this form alone; its save reloads the list.
    (void)panels_update(s, pm::CustomBrainSaved{std::nullopt, Err(std::string("x"))}).task;
    ASSERT_TRUE(s.brain_form);
    EXPECT_FALSE(s.brain_form->error);
    auto other = panels_update(s, pm::CustomBrainSaved{std::nullopt, true}).task;
    EXPECT_EQ(other.job_names(), std::vector<std::string>{"panels.load_custom_brains"});
    EXPECT_TRUE(s.brain_form);

    const uint64_t save = s.brain_form->save;
    (void)panels_update(s,
                        pm::CustomBrainSaved{id, Err(std::string("nome ou modelo inválido")), save})
        .task;
    ASSERT_TRUE(s.brain_form);
    EXPECT_EQ(s.brain_form->error, "Falha ao salvar: nome ou modelo inválido");
    // Without a connection the form stays as it was, and may be saved again.
    EXPECT_FALSE(panels_update(s, pm::BrainFormSave{}).task.is_none());
    EXPECT_TRUE(
        panels_update(s, pm::CustomBrainSaved{id, false, s.brain_form->save}).task.is_none());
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

using tarnvik::testing::KeyringLock;

view::El brains_screen(const PanelsState& s) {
    static const ai::ProviderCredentials no_credentials;
    return view::brains_panel_view({theme::kDarkPalette, s, no_credentials});
}

constexpr std::string_view kWaitingForTheKeyring =
    "Aguardando o cofre do sistema… (se ele pedir, desbloqueie-o)";

// While a custom brain's save waits for a locked keyring, the form says so, and the rest of
// the program still writes the database: a chat turn and a memory are stored meanwhile.
TEST_F(PanelsKeyringTest, ACustomBrainSaveWaitingOnTheKeyringHoldsNoDatabaseWrite) {
    (void)panels_update(s, pm::BrainEditOpen{common::brain_kind::Custom{}}).task;
    (void)panels_update(s, pm::BrainFormName{"Remoto"}).task;
    (void)panels_update(s, pm::BrainFormUrl{"https://remote.example.com/v1"}).task;
    (void)panels_update(s, pm::BrainFormModel{"m1"}).task;
    (void)panels_update(s, pm::BrainFormSecret{"sk-remote-0123456789"}).task;
    EXPECT_FALSE(kit::find_text(brains_screen(s), kWaitingForTheKeyring));

    KeyringLock lock;
    auto saving = panels_update(s, pm::BrainFormSave{}).task;
    ASSERT_EQ(saving.job_names(), std::vector<std::string>{"panels.save_custom_brain"});
    std::vector<PanelsMessage> done;
    std::thread job([&] { done = run_here(std::move(saving)); });
    lock.wait_reached();
    EXPECT_TRUE(kit::find_text(brains_screen(s), kWaitingForTheKeyring));

    {
        auto conn = db::pool_checkout(pool);
        ASSERT_TRUE(conn.ok());
        auto session = db::insert_session(*conn, "Turno", "chat");
        EXPECT_TRUE(session) << session.error().display();
        if (session) {
            EXPECT_TRUE(db::insert_message(*conn, *session, "user", std::nullopt, "olá"));
            EXPECT_TRUE(db::insert_message(*conn, *session, "assistant", std::nullopt, "oi"));
        }
        auto memory = db::zuvezas::add_operator_memory(*conn, "prefiro respostas curtas",
                                                       db::zuvezas::MemoryKind::Preference);
        EXPECT_TRUE(memory) << (memory ? "" : memory.error().display());
    }

    lock.unlock();
    job.join();
    for (auto& m : done) settle(panels_update(s, std::move(m)).task);
    EXPECT_FALSE(s.brain_form);
    ASSERT_EQ(s.custom_brains.size(), 1u);
    EXPECT_EQ(s.custom_brains[0].api_key, "sk-remote-0123456789");
}

// Two saves of one key in a row (the second with the key corrected, from a form opened
// again while the first waits for a locked keyring) take turns in the order of the presses:
// the corrected key is what stays, and only the second save's outcome closes its form. A
// save that fails once its form is gone is shown on the screen and logged.
TEST_F(PanelsKeyringTest, KeySavesTakeTurnsAndAFailureAfterItsFormClosedIsShown) {
    const auto open_zai = [&](const std::string& key) {
        (void)panels_update(s, pm::BrainEditOpen{common::brain_kind::BuiltIn{"ZAI_API_KEY", "ZAI"}})
            .task;
        (void)panels_update(s, pm::BrainFormSecret{key}).task;
    };
    std::vector<PanelsMessage> first_done;
    std::vector<PanelsMessage> second_done;
    {
        KeyringLock lock;
        open_zai("sk-wrong-0123456789");
        auto first = panels_update(s, pm::BrainFormSave{}).task;
        ASSERT_EQ(first.job_names(), std::vector<std::string>{"panels.store_key"});
        ASSERT_TRUE(s.brain_form);
        EXPECT_TRUE(s.brain_form->saving);
        EXPECT_TRUE(panels_update(s, pm::BrainFormSave{}).task.is_none());  // busy: no second write
        EXPECT_TRUE(kit::find_text(brains_screen(s), kWaitingForTheKeyring));
        std::thread first_job([&] { first_done = run_here(std::move(first)); });
        lock.wait_reached();

        (void)panels_update(s, pm::BrainFormCancel{}).task;
        open_zai("sk-right-0123456789");
        auto second = panels_update(s, pm::BrainFormSave{}).task;
        ASSERT_EQ(second.job_names(), std::vector<std::string>{"panels.store_key"});
        std::atomic<bool> second_finished{false};
        std::thread second_job([&] {
            second_done = run_here(std::move(second));
            second_finished = true;
        });
        // The second waits for the first's turn (or, without turns, has run already).
        while (!second_finished && s.keyring_lane->waiting() == 0) std::this_thread::yield();
        lock.unlock();
        first_job.join();
        second_job.join();
    }
    for (auto& m : first_done) settle(panels_update(s, std::move(m)).task);
    ASSERT_TRUE(s.brain_form);  // the first save's outcome is not this form's
    EXPECT_TRUE(s.brain_form->saving);
    for (auto& m : second_done) settle(panels_update(s, std::move(m)).task);
    EXPECT_FALSE(s.brain_form);
    EXPECT_EQ(process_security::load_builtin_credential("ZAI_API_KEY", kVaultService),
              std::optional<std::string>("sk-right-0123456789"));
    EXPECT_FALSE(s.keyring_notice);

    auto sink = std::make_shared<log::CaptureSink>();
    log::install(log::Filter::default_filter(), {sink});
    settle(
        panels_update(s, pm::BrainEditOpen{common::brain_kind::BuiltIn{"GEMINI_API_KEY", "Gemini"}})
            .task);
    (void)panels_update(s, pm::BrainFormSecret{"tem\tcontrole"}).task;
    auto failing = panels_update(s, pm::BrainFormSave{}).task;
    (void)panels_update(s, pm::BrainFormCancel{}).task;
    settle(std::move(failing));
    log::uninstall();
    // The screen names the brain as its card does, in the operator's language.
    const std::string shown =
        "Gemini: Falha ao gravar no cofre: credencial vazia, grande demais ou inválida";
    ASSERT_TRUE(s.keyring_notice);
    EXPECT_EQ(s.keyring_notice->str(), shown);
    EXPECT_TRUE(kit::find_text(brains_screen(s), shown));
    common::set_ui_language(common::UiLanguage::En);
    EXPECT_TRUE(kit::find_text(
        brains_screen(s),
        "Gemini: Failed to write to the vault: credencial vazia, grande demais ou inválida"));
    common::set_ui_language(common::UiLanguage::Pt);
    EXPECT_TRUE(sink->contains("Falha ao gravar chave no cofre"));
    // Opening a form again: the operator acts, the notice goes.
    (void)panels_update(s,
                        pm::BrainEditOpen{common::brain_kind::BuiltIn{"GEMINI_API_KEY", "Gemini"}})
        .task;
    EXPECT_FALSE(s.keyring_notice);
}

// While its save waits for the keyring, a custom brain's form takes no new input: its fields
// and its save button are disabled (CANCELAR still closes it), a corrected value sent
// meanwhile changes nothing and a second save starts nothing, so what is stored is what the
// form showed.
TEST_F(PanelsKeyringTest, AFormWhoseSaveRunsTakesNoNewInput) {
    struct Case {
        const char* what;
        std::function<void()> fill;
        std::vector<const char*> fields;  // disabled while the save runs
        std::vector<const char*> buttons;
        std::vector<PanelsMessage> corrections;
        std::function<void()> check;  // once the save's outcome is back
    };
    const Case cases[] = {
        {"custom brain",
         [&] {
             (void)panels_update(s, pm::BrainEditOpen{common::brain_kind::Custom{}}).task;
             (void)panels_update(s, pm::BrainFormName{"Casa"}).task;
             (void)panels_update(s, pm::BrainFormUrl{"http://127.0.0.1:9/v1"}).task;
             (void)panels_update(s, pm::BrainFormModel{"qwen3"}).task;
             (void)panels_update(s, pm::BrainFormSecret{"tok-first"}).task;
         },
         {"Nome (ex.: Groq, GLM, OpenRouter)", "Modelo (ex.: llama-3.3-70b)",
          "Base URL OpenAI-compatível", "API key"},
         {"SALVAR", "AUTH TOKEN"},
         {pm::BrainFormName{"Outra"}, pm::BrainFormSecret{"tok-corrected"},
          pm::BrainFormOauth{true}},
         [&] {
             ASSERT_EQ(s.custom_brains.size(), 1u);
             EXPECT_EQ(s.custom_brains[0].name, "Casa");
             EXPECT_EQ(s.custom_brains[0].api_key, "tok-first");
             EXPECT_EQ(s.custom_brains[0].auth_kind, db::brains::kAuthApiKey);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.fill();
        const BrainForm typed = *s.brain_form;
        std::vector<PanelsMessage> done;
        {
            KeyringLock lock;
            auto saving = panels_update(s, pm::BrainFormSave{}).task;
            ASSERT_FALSE(saving.is_none());
            std::thread job([&] { done = run_here(std::move(saving)); });
            lock.wait_reached();

            const auto screen = brains_screen(s);
            for (const char* name : c.fields) {
                auto field = kit::find_field(screen, name);
                ASSERT_TRUE(field) << name;
                EXPECT_FALSE(field.enabled()) << name;
            }
            for (const char* name : c.buttons) {
                auto button = kit::find_button(screen, name);
                ASSERT_TRUE(button) << name;
                EXPECT_FALSE(button.enabled()) << name;
            }
            auto cancel = kit::find_button(screen, "CANCELAR");
            ASSERT_TRUE(cancel);
            EXPECT_TRUE(cancel.enabled());
            EXPECT_TRUE(kit::find_text(screen, kWaitingForTheKeyring));

            for (const auto& m : c.corrections) (void)panels_update(s, m).task;
            EXPECT_EQ(s.brain_form->secret, typed.secret);
            EXPECT_EQ(s.brain_form->name, typed.name);
            EXPECT_EQ(s.brain_form->oauth, typed.oauth);
            EXPECT_TRUE(panels_update(s, pm::BrainFormSave{}).task.is_none());
            lock.unlock();
            job.join();
        }
        for (auto& m : done) settle(panels_update(s, std::move(m)).task);
        EXPECT_FALSE(s.brain_form);
        c.check();
    }
}

// A provider editor keeps every control enabled while its key is stored. A second save of
// the same text adds nothing; an edit made meanwhile is not lost when the save ends (the
// form stays open with it); a save of the edit is stored after the running one, and only its
// outcome closes the form. The keyring ends holding the last key saved.
TEST_F(PanelsKeyringTest, AProviderEditorStaysEnabledWhileItsKeyIsStoredAndLosesNoEdit) {
    enum class Then { SaveAgain, Edit, EditAndSave };
    const struct {
        const char* what;
        Then then;
        const char* stored;
    } cases[] = {
        {"the same key saved again", Then::SaveAgain, "sk-first-0123456789"},
        {"an edit left unsaved", Then::Edit, "sk-first-0123456789"},
        {"an edit saved after the running save", Then::EditAndSave, "sk-second-0123456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        (void)panels_update(s, pm::BrainEditOpen{common::brain_kind::BuiltIn{"ZAI_API_KEY", "ZAI"}})
            .task;
        (void)panels_update(s, pm::BrainFormSecret{"sk-first-0123456789"}).task;
        std::vector<PanelsMessage> first;
        PanelsTask second;
        {
            KeyringLock lock;
            auto saving = panels_update(s, pm::BrainFormSave{}).task;
            ASSERT_EQ(saving.job_names(), std::vector<std::string>{"panels.store_key"});
            std::thread job([&] { first = run_here(std::move(saving)); });
            lock.wait_reached();
            const auto screen = brains_screen(s);
            auto field = kit::find_field(screen, "Cole a nova chave ou token…");
            ASSERT_TRUE(field);
            EXPECT_TRUE(field.enabled());
            for (const char* name : {"SALVAR NO COFRE", "CANCELAR"}) {
                auto button = kit::find_button(screen, name);
                ASSERT_TRUE(button) << name;
                EXPECT_TRUE(button.enabled()) << name;
            }
            EXPECT_TRUE(kit::find_text(screen, kWaitingForTheKeyring));
            if (c.then == Then::SaveAgain) {
                EXPECT_TRUE(panels_update(s, pm::BrainFormSave{}).task.is_none());
            } else {
                (void)panels_update(s, pm::BrainFormSecret{"sk-second-0123456789"}).task;
                EXPECT_EQ(s.brain_form->secret, "sk-second-0123456789");
            }
            if (c.then == Then::EditAndSave) {
                second = panels_update(s, pm::BrainFormSave{}).task;
                ASSERT_EQ(second.job_names(), std::vector<std::string>{"panels.store_key"});
            }
            lock.unlock();
            job.join();
        }
        ASSERT_EQ(first.size(), 1u);
        settle(panels_update(s, std::move(first[0])).task);
        if (c.then == Then::EditAndSave) {
            // The first store's end is not the form's: it waits for the second.
            ASSERT_TRUE(s.brain_form);
            EXPECT_TRUE(s.brain_form->saving);
            settle(std::move(second));
        }
        if (c.then == Then::Edit) {
            ASSERT_TRUE(s.brain_form);
            EXPECT_FALSE(s.brain_form->saving);
            EXPECT_FALSE(s.brain_form->error);
            EXPECT_EQ(s.brain_form->secret, "sk-second-0123456789");
            (void)panels_update(s, pm::BrainFormCancel{}).task;
        }
        EXPECT_FALSE(s.brain_form);
        EXPECT_EQ(process_security::load_builtin_credential("ZAI_API_KEY", kVaultService),
                  std::optional<std::string>(c.stored));
    }
}

// LIMPAR CHAVE stays enabled while its card's save waits for the keyring, and a clear
// pressed then takes its turn behind the store and clears, as pressed. In whichever order the
// two reports and the keys' reads after them come back, the card ends with no key; from the
// save's press until the keys read after the store are in, it says the key is being stored
// rather than show the old key's ending.
TEST_F(PanelsKeyringTest, AClearPressedWhileTheKeyIsStoredClearsAfterTheStore) {
    enum class Order { StoreReadBeforeTheClear, ClearReportsFirst, ReadsLandReversed };
    const std::pair<Order, const char*> orders[] = {
        {Order::StoreReadBeforeTheClear, "the store's read lands before the clear runs"},
        {Order::ClearReportsFirst, "the clear reports first"},
        {Order::ReadsLandReversed, "the clear's read lands before the store's"},
    };
    const auto screen = [&] {
        ai::ProviderCredentials keyed;  // the card is configured: its editor offers LIMPAR CHAVE
        keyed.zai_key = "sk-old-0123456789";
        keyed.zai_base_url = "https://api.z.ai/api/paas/v4";
        return view::brains_panel_view({theme::kDarkPalette, s, keyed});
    };
    for (const auto& [order, what] : orders) {
        SCOPED_TRACE(what);
        save_key("ZAI_API_KEY", "ZAI", "sk-old-0123456789");
        ASSERT_EQ(s.stored_keys->at("zai").masked, "••••6789");
        (void)panels_update(s, pm::BrainEditOpen{common::brain_kind::BuiltIn{"ZAI_API_KEY", "ZAI"}})
            .task;
        (void)panels_update(s, pm::BrainFormSecret{"sk-new-0123456789-abcd"}).task;
        std::vector<PanelsMessage> stored;
        std::vector<PanelsMessage> cleared;
        PanelsTask clearing;
        std::jthread store_job;  // joined after the lock is gone, also when a check stops here
        {
            KeyringLock lock;
            auto saving = panels_update(s, pm::BrainFormSave{}).task;
            ASSERT_EQ(saving.job_names(), std::vector<std::string>{"panels.store_key"});
            store_job = std::jthread([&] { stored = run_here(std::move(saving)); });
            lock.wait_reached();
            EXPECT_TRUE(kit::find_text_containing(
                screen(), "https://api.z.ai/api/paas/v4 · GRAVANDO NO COFRE…"));
            EXPECT_FALSE(kit::find_text_containing(screen(), "••••6789"));
            const auto shown = screen();
            auto clear = kit::find_button(shown, "LIMPAR CHAVE");
            ASSERT_TRUE(clear);
            ASSERT_TRUE(clear.enabled());
            clearing = panels_update(s, std::move(*clear.press_message<PanelsMessage>())).task;
            ASSERT_EQ(clearing.job_names(), std::vector<std::string>{"panels.clear_key"});
            lock.unlock();
            store_job.join();
        }
        if (order == Order::StoreReadBeforeTheClear) {
            for (auto& m : stored) settle(apply(std::move(m)));
            EXPECT_FALSE(s.brain_form);
            EXPECT_EQ(s.stored_keys->at("zai").masked, "••••abcd");
            EXPECT_FALSE(kit::find_text_containing(screen(), "GRAVANDO NO COFRE…"));
            settle(std::move(clearing));
        } else {
            cleared = run_here(std::move(clearing));
            ASSERT_EQ(stored.size(), 1u);
            ASSERT_EQ(cleared.size(), 1u);
            if (order == Order::ClearReportsFirst) {
                settle(apply(std::move(cleared[0])));
                EXPECT_TRUE(kit::find_text_containing(screen(), "GRAVANDO NO COFRE…"));
                settle(apply(std::move(stored[0])));
            } else {
                PanelsTask store_read = apply(std::move(stored[0]));
                PanelsTask clear_read = apply(std::move(cleared[0]));
                settle(std::move(clear_read));
                settle(std::move(store_read));
            }
        }
        EXPECT_FALSE(s.brain_form);
        EXPECT_FALSE(process_security::load_builtin_credential("ZAI_API_KEY", kVaultService));
        EXPECT_FALSE(s.stored_keys->at("zai").present);
        EXPECT_FALSE(key_being_stored(s, "ZAI_API_KEY"));
        EXPECT_TRUE(kit::find_text_containing(screen(), "https://api.z.ai/api/paas/v4 · —"));
    }
}

// A clear that fails once its editor is gone is shown over the cards naming the card, as a
// failed save is: "Gemini: …", not the key's variable. So is one pressed while the card's
// save runs: the save's end closes the editor (here the save reports after the clear).
TEST_F(PanelsKeyringTest, AFailedClearShownOverTheCardsNamesTheCard) {
    ai::ProviderCredentials keyed;
    keyed.gemini_key = "gm-0123456789";
    const auto refuse_env = [&] {
        // A .env that is a link is refused: the clear fails before it reaches the keyring.
        std::filesystem::create_directories(env_file().parent_path());
        std::filesystem::remove(env_file());
        std::filesystem::create_symlink(tmp.path() / "elsewhere", env_file());
    };
    for (const bool saving : {false, true}) {
        SCOPED_TRACE(saving ? "pressed while the card's save runs" : "its editor cancelled");
        std::filesystem::remove(env_file());
        s.keyring_notice.reset();
        save_key("GEMINI_API_KEY", "Gemini", "gm-0123456789");
        (void)panels_update(
            s, pm::BrainEditOpen{common::brain_kind::BuiltIn{"GEMINI_API_KEY", "Gemini"}})
            .task;
        PanelsTask storing;
        if (saving) {
            (void)panels_update(s, pm::BrainFormSecret{"gm-new-0123456789"}).task;
            storing = panels_update(s, pm::BrainFormSave{}).task;
        }
        auto press = kit::find_button(view::brains_panel_view({theme::kDarkPalette, s, keyed}),
                                      "LIMPAR CHAVE")
                         .press_message<PanelsMessage>();
        ASSERT_TRUE(press);
        auto clearing = panels_update(s, std::move(*press)).task;
        std::vector<PanelsMessage> stored = run_here(std::move(storing));
        refuse_env();
        if (!saving) (void)panels_update(s, pm::BrainFormCancel{}).task;
        settle(std::move(clearing));
        for (auto& m : stored) settle(apply(std::move(m)));
        EXPECT_FALSE(s.brain_form);
        ASSERT_TRUE(s.keyring_notice);
        EXPECT_TRUE(s.keyring_notice->str().starts_with("Gemini: Falha ao limpar a chave: "))
            << s.keyring_notice->str();
        EXPECT_EQ(process_security::load_builtin_credential("GEMINI_API_KEY", kVaultService),
                  std::optional<std::string>(saving ? "gm-new-0123456789" : "gm-0123456789"));
    }
}

// A custom brain's save that fails once its form is gone names the brain on the screen.
TEST_F(PanelsKeyringTest, ACustomBrainsFailureAfterItsFormClosedNamesTheBrain) {
    (void)panels_update(s, pm::BrainEditOpen{common::brain_kind::Custom{}}).task;
    (void)panels_update(s, pm::BrainFormName{"Remoto"}).task;
    (void)panels_update(s, pm::BrainFormUrl{"https://remote.example.com/v1"}).task;
    (void)panels_update(s, pm::BrainFormModel{"m1"}).task;
    auto saving = panels_update(s, pm::BrainFormSave{}).task;  // a remote endpoint needs a key
    (void)panels_update(s, pm::BrainFormCancel{}).task;
    settle(std::move(saving));
    ASSERT_TRUE(s.keyring_notice);
    EXPECT_EQ(s.keyring_notice->str().rfind("Remoto: Falha ao salvar: ", 0), 0u)
        << s.keyring_notice->str();
    EXPECT_TRUE(kit::find_text(brains_screen(s), s.keyring_notice->str()));
    EXPECT_TRUE(s.custom_brains.empty());
}

TEST_F(PanelsKeyringTest, AFailedKeyWriteIsShownInItsForm) {
    settle(panels_update(s, pm::BrainEditOpen{common::brain_kind::BuiltIn{"ZAI_API_KEY", "ZAI"}})
               .task);
    (void)panels_update(s, pm::BrainFormSecret{"tem\tcontrole"}).task;
    settle(panels_update(s, pm::BrainFormSave{}).task);
    ASSERT_TRUE(s.brain_form);
    EXPECT_EQ(s.brain_form->error,
              "Falha ao gravar no cofre: credencial vazia, grande demais ou inválida");
    // The outcome of another key's write leaves this form alone.
    (void)panels_update(s, pm::BrainKeyStored{"GEMINI_API_KEY", common::TextResult<void>()}).task;
    EXPECT_TRUE(s.brain_form);
}

// The cards make no keyring call of their own: entering the screen reads the local model, and
// the cards show the window's read of the keys (OpenAI's project key first), masked.
TEST_F(PanelsKeyringTest, TheCardsShowTheWindowsReadOfTheKeys) {
    EXPECT_EQ(reload_panel_data(s, Screen::Brains).job_names(),
              (std::vector<std::string>{"panels.load_custom_brains", "panels.read_local_model"}));
    EXPECT_EQ(reload_panel_data(s, Screen::History).job_names(),
              std::vector<std::string>{"panels.load_recent_sessions"});

    ASSERT_TRUE(
        process_security::store_builtin_credential("ZAI_API_KEY", "zai-key-abcd", kVaultService));
    ASSERT_TRUE(process_security::store_builtin_credential("OPENAI_API_KEY", "plain-key-1234",
                                                           kVaultService));
    ASSERT_TRUE(process_security::store_builtin_credential("OPENAI_PROJECT_API_KEY",
                                                           "proj-key-5678", kVaultService));
    process_security::BuiltinKeyReader read(std::string{kVaultService});
    show_stored_keys(s, [&read](std::string_view name) { return read(name); });
    ASSERT_TRUE(s.stored_keys);
    EXPECT_EQ(s.stored_keys->at("zai").masked, "••••abcd");
    EXPECT_EQ(s.stored_keys->at("openai").masked, "••••5678");
    EXPECT_FALSE(s.stored_keys->at("gemini").present);
    for (auto name : {"ZAI_API_KEY", "OPENAI_API_KEY", "OPENAI_PROJECT_API_KEY"})
        ASSERT_TRUE(process_security::delete_builtin_credential(name, kVaultService));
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
        panels_update(s, pm::BrainEditOpen{common::brain_kind::BuiltIn{"OPENAI_API_KEY", "OpenAI"}})
            .task;
    EXPECT_EQ(open.job_names(), std::vector<std::string>{"brain_sync:openai"});
    // A key for the hub opens its form and starts nothing.
    auto hub =
        panels_update(s, pm::BrainEditOpen{common::brain_kind::BuiltIn{"HF_TOKEN", "HF"}}).task;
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
