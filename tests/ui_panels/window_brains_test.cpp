// The Brains screen in the running window (offscreen), driven by the accessible names the
// operator's tools see: a provider key saved to the test session's Secret Service and shown
// masked, the account's models synced and one picked into `.env`, a custom brain on a
// loopback stand-in added and tested, and the local server scan.
#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "process_security/credential_store.hpp"
#include "support/http_server.hpp"
#include "support/keyring_lock.hpp"
#include "support/test_keyring.hpp"
#include "ui/app/view.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/screens/panels/view/brains_view.hpp"
#include "ui_chat/window_test_support.hpp"

namespace tarnvik::ui::panels {
namespace {

using app::AppWindow;
using tarnvik::testing::HttpStandIn;
using tarnvik::testing::StubResponse;
namespace msg = state::msg;

std::string models_body(int n) {
    nlohmann::json data = nlohmann::json::array();
    for (int i = 0; i < n; ++i) data.push_back({{"id", "gpt-acct-" + std::to_string(i)}});
    return nlohmann::json{{"data", data}}.dump();
}

class WindowBrainsTest : public chat::testing::WindowTestBase {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tarnvik::testing::has_test_keyring()) << tarnvik::testing::kNoTestKeyring;
        WindowTestBase::SetUp();
        env.set("XDG_CONFIG_HOME", (tmp / "config").string());
        env.set("XDG_DATA_HOME", (tmp / "data").string());
        env.unset("OPENAI_MODEL");
        env.unset("OPENAI_API_KEY");
        common::set_ui_language(common::UiLanguage::Pt);
        clear_keys();
    }
    void TearDown() override {
        if (tarnvik::testing::has_test_keyring()) clear_keys();
    }
    static void clear_keys() {
        (void)process_security::delete_builtin_credential("OPENAI_API_KEY");
        (void)process_security::delete_builtin_credential("OPENAI_PROJECT_API_KEY");
    }

    void boot(AppWindow& w) {
        w.show();
        ASSERT_TRUE(settle(w, [&] { return ui::testing::panels_booted(w.state()); }));
        w.dispatch(msg::Navigate{common::Screen::Brains});
        ASSERT_TRUE(settle(w, [&] { return w.state().panels.stored_keys.has_value(); }));
    }

    // Whether the element with this id shows whole in the screen's scroll area, once laid out.
    bool in_view(AppWindow& w, std::string_view id) {
        return settle(
            w,
            [&] {
                auto* area = qobject_cast<QAbstractScrollArea*>(kit::qt::widget_for_id(
                    w.host(), "route-" + std::to_string(static_cast<int>(w.state().screen))));
                QWidget* line = kit::qt::widget_for_id(w.host(), id);
                if (!area || !line || !line->isVisible()) return false;
                const QRect at(line->mapTo(area->viewport(), QPoint(0, 0)), line->size());
                return area->viewport()->rect().contains(at);
            },
            std::chrono::seconds(20));
    }
    bool enabled(AppWindow& w, const char* name) {
        QWidget* widget = named(w, name);
        return widget && widget->isEnabled();
    }

    bool shows(const AppWindow& w, const std::string& text) {
        return static_cast<bool>(kit::find_text_containing(app::app_view(w.state()), text));
    }
    // Whether any file below the test folder (config, data, database, logs) holds `needle`.
    bool some_file_holds(const std::string& needle) {
        for (const auto& e : std::filesystem::recursive_directory_iterator(tmp.path())) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
            if (bytes.find(needle) != std::string::npos) return true;
        }
        return false;
    }
};

TEST_F(WindowBrainsTest, AKeySavedToTheVaultIsShownMaskedAndSyncsTheAccountModels) {
    HttpStandIn provider;
    provider.on("GET", "/v1/models", StubResponse::json(200, models_body(20)));
    state::Services services;
    services.panel_endpoints.openai = provider.base_url() + "/v1";
    AppWindow w(pool, services);
    boot(w);

    press(w, "EDITAR OpenAI");
    // The sync's job looks for the key and finds none.
    ASSERT_TRUE(settle(
        w, [&] { return w.state().panels.provider_sync_status.at("openai") != "sincronizando…"; }));
    EXPECT_EQ(w.state().panels.provider_sync_status.at("openai"), "sem chave para sincronizar");
    EXPECT_TRUE(shows(w, "sem chave para sincronizar"));

    const std::string key = "sk-window-test-7Qz9";
    type(w, "Cole a nova chave ou token…", QString::fromStdString(key));
    ASSERT_EQ(w.state().panels.brain_form->secret, key);
    press(w, "SALVAR NO COFRE");
    ASSERT_TRUE(settle(w, [&] {
        const auto& k = w.state().panels.stored_keys;
        return k && k->count("openai") && k->at("openai").present;
    }));
    EXPECT_FALSE(w.state().panels.brain_form);
    auto stored = process_security::vault_get("builtin:OPENAI_API_KEY");
    ASSERT_TRUE(stored);
    EXPECT_EQ(*stored, std::optional<std::string>(key));
    EXPECT_TRUE(shows(w, "api.openai.com/v1 · ••••7Qz9"));
    EXPECT_FALSE(shows(w, key));
    EXPECT_FALSE(some_file_holds(key));

    // Reopened, the editor syncs with the stored key.
    press(w, "EDITAR OpenAI");
    ASSERT_TRUE(settle(w, [&] {
        return w.state().panels.provider_sync_status.at("openai") ==
               "sincronizado · 20 modelos na conta";
    }));
    ASSERT_GE(provider.request_count(), 1u);
    EXPECT_EQ(provider.requests().back().header("Authorization"),
              std::optional<std::string>("Bearer " + key));
    press(w, "SINCRONIZAR");
    ASSERT_TRUE(provider.wait_for_requests(2));
    ASSERT_TRUE(settle(w, [&] {
        return w.state().panels.provider_sync_status.at("openai") ==
               "sincronizado · 20 modelos na conta";
    }));
    EXPECT_TRUE(shows(w, "gpt-acct-0 · NOVO"));
    press(w, "gpt-acct-0 · NOVO");
    EXPECT_EQ(envstore::get("OPENAI_MODEL"), std::optional<std::string>("gpt-acct-0"));
    // The file is written by the pick's job.
    const auto env_file = tmp / "config" / "tarnvik-ruvuze" / ".env";
    ASSERT_TRUE(settle(w, [&] {
        return std::filesystem::exists(env_file) &&
               tarnvik::testing::read_file(env_file).find("OPENAI_MODEL=gpt-acct-0") !=
                   std::string::npos;
    }));
    EXPECT_FALSE(some_file_holds(key));
}

TEST_F(WindowBrainsTest, ACustomLoopbackBrainIsAddedTestedAndLocalServersAreScanned) {
    HttpStandIn brain;
    brain.on("POST", "/v1/chat/completions", StubResponse::json(200, "{\"choices\":[]}"));
    HttpStandIn refusing;  // answers 404 to the model list
    HttpStandIn serving;
    serving.on("GET", "/v1/models", StubResponse::json(200, R"({"data":[{"id":"llama3.2"}]})"));
    state::Services services;
    services.panel_endpoints.local_ports = {static_cast<uint16_t>(refusing.port()),
                                            static_cast<uint16_t>(serving.port())};
    AppWindow w(pool, services);
    boot(w);

    press(w, "Adicionar IA");
    type(w, "Nome (ex.: Groq, GLM, OpenRouter)", "Casa");
    type(w, "Modelo (ex.: llama-3.3-70b)", "qwen3");
    type(w, "Base URL OpenAI-compatível", QString::fromStdString(brain.base_url() + "/v1///"));
    press(w, "SALVAR");
    ASSERT_TRUE(settle(w, [&] { return w.state().panels.custom_brains.size() == 1; }));
    EXPECT_EQ(w.state().panels.custom_brains[0].base_url, brain.base_url() + "/v1");
    ASSERT_TRUE(settle(w, [&] { return w.state().credentials.custom_brains.size() == 1; }));

    press(w, "TESTAR Casa");
    ASSERT_TRUE(settle(w, [&] { return shows(w, "VERIFICADO · "); }));
    auto requests = brain.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/v1/chat/completions");
    EXPECT_FALSE(requests[0].header("Authorization"));
    EXPECT_EQ(
        nlohmann::json::parse(requests[0].body),
        nlohmann::json::parse(
            R"({"model":"qwen3","max_tokens":1,"messages":[{"role":"user","content":"ping"}]})"));
    EXPECT_TRUE(shows(w, "TESTE SUAS IAs"));
    EXPECT_TRUE(kit::find_text(app::app_view(w.state()), "1/9"));

    press(w, "PROCURAR NO MEU PC");
    ASSERT_TRUE(settle(w, [&] { return !w.state().panels.local_models.empty(); }));
    EXPECT_TRUE(shows(w, "já servido em " + serving.base_url() + "/v1"));
    EXPECT_EQ(refusing.request_count(), 1u);
}

// "Adicionar IA" pressed with Enter opens its form with the first field focused and the form
// in view; the keyboard fills it and saves it, and the focus is back on "Adicionar IA".
TEST_F(WindowBrainsTest, AddAiByKeyboardFocusesTheFormInViewAndReturnsToTheButton) {
    AppWindow w(pool);
    boot(w);
    activate(w);
    ASSERT_TRUE(settle(w, [&] { return named(w, "Adicionar IA") != nullptr; }));
    named(w, "Adicionar IA")->setFocus(Qt::TabFocusReason);
    key(w, Qt::Key_Return);
    ASSERT_TRUE(w.state().panels.brain_form);
    EXPECT_EQ(focused_name(), QString("Nome (ex.: Groq, GLM, OpenRouter)"));
    EXPECT_TRUE(focus_on_screen(w));
    // Once laid out, the field shows in the screen's scroll area.
    auto* area = qobject_cast<QAbstractScrollArea*>(kit::qt::widget_for_id(
        w.host(), "route-" + std::to_string(static_cast<int>(w.state().screen))));
    ASSERT_TRUE(area);
    QWidget* field = QApplication::focusWidget();
    ASSERT_TRUE(settle(w, [&] {
        const QRect at(field->mapTo(area->viewport(), QPoint(0, 0)), field->size());
        return area->viewport()->rect().contains(at);
    }));

    key_text(w, "Casa");
    key(w, Qt::Key_Tab);
    key_text(w, "qwen3");
    key(w, Qt::Key_Tab);
    key_text(w, "http://127.0.0.1:9/v1");
    ASSERT_EQ(w.state().panels.brain_form->name, "Casa");
    ASSERT_EQ(w.state().panels.brain_form->model, "qwen3");
    ASSERT_TRUE(tab_to(w, "SALVAR", false, 6));
    key(w, Qt::Key_Return);
    ASSERT_TRUE(settle(w, [&] { return w.state().panels.custom_brains.size() == 1; }));
    EXPECT_FALSE(w.state().panels.brain_form);
    EXPECT_EQ(focused_name(), QString("Adicionar IA"));
}

// EDITAR opens the key editor with its field focused. While the keyring is slow to answer
// its save (Enter in the field, or on SALVAR NO COFRE), every control of the editor stays
// enabled and the focus stays where the save was pressed, with the wait line in view: a
// second Enter or a Space saves the same key again, which adds nothing, so the form stays
// open (it never reaches CANCELAR). The save's end brings the focus to the card's own
// EDITAR, however the editor was opened, so a further Enter opens OpenAI's editor again and
// tests no other card; a save that fails leaves it in the field.
TEST_F(WindowBrainsTest, WhileItsKeyIsStoredTheEditorKeepsItsFocusAndASecondEnterAddsNothing) {
    struct Case {
        const char* what;
        bool open_by_keyboard;  // else a click that leaves the focus where it was
        bool save_in_field;     // else on SALVAR NO COFRE
        bool fails;             // the .env clean-up after the store is refused
        const char* focused_after;
    };
    const Case cases[] = {
        {"opened and saved with Enter", true, true, false, "EDITAR OpenAI"},
        {"opened by a click, saved on its button", false, false, false, "EDITAR OpenAI"},
        {"a save that fails", true, true, true, "Cole a nova chave ou token…"},
    };
    AppWindow w(pool);
    boot(w);
    activate(w);
    const auto env_file = tmp / "config" / "tarnvik-ruvuze" / ".env";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(settle(w, [&] { return named(w, "EDITAR OpenAI") != nullptr; }));
        if (c.open_by_keyboard) {
            named(w, "EDITAR OpenAI")->setFocus(Qt::TabFocusReason);
            key(w, Qt::Key_Return);
        } else {
            press(w, "EDITAR OpenAI");
        }
        ASSERT_TRUE(w.state().panels.brain_form);
        EXPECT_EQ(focused_name().toStdString(), "Cole a nova chave ou token…");
        EXPECT_TRUE(in_view(w, view::key_field_id("OPENAI_API_KEY")));
        // The sync the editor starts reads the keyring first: let it finish.
        ASSERT_TRUE(settle(w, [&] {
            return w.state().panels.provider_sync_status.at("openai") != "sincronizando…";
        }));
        const std::string key_typed = std::string("sk-window-slow-4Kx") + c.what[0];
        key_text(w, QString::fromStdString(key_typed));
        if (!c.save_in_field) {
            ASSERT_TRUE(tab_to(w, "SALVAR NO COFRE", false, 3));
        }
        if (c.fails) {
            std::filesystem::create_directories(env_file.parent_path());
            std::filesystem::remove(env_file);
            std::filesystem::create_symlink(tmp / "elsewhere", env_file);
        }
        {
            tarnvik::testing::KeyringLock lock;
            key(w, Qt::Key_Return);
            ASSERT_TRUE(settle(w, [&] { return lock.reached(); }));
            ASSERT_TRUE(w.state().panels.brain_form);
            EXPECT_TRUE(w.state().panels.brain_form->saving);
            // Every control of the editor stays enabled, and the focus where the save was
            // pressed.
            EXPECT_TRUE(enabled(w, "Cole a nova chave ou token…"));
            EXPECT_TRUE(enabled(w, "SALVAR NO COFRE"));
            EXPECT_TRUE(enabled(w, "CANCELAR"));
            const std::string pressed_on =
                c.save_in_field ? "Cole a nova chave ou token…" : "SALVAR NO COFRE";
            EXPECT_EQ(focused_name().toStdString(), pressed_on);
            EXPECT_TRUE(in_view(w, view::kFormWaitId));
            // A second Enter (and a Space) saves the same key again: nothing is added, the
            // form stays open and no other control is pressed.
            key(w, Qt::Key_Return);
            key(w, Qt::Key_Space, Qt::NoModifier, " ");
            ASSERT_TRUE(w.state().panels.brain_form);
            EXPECT_TRUE(w.state().panels.brain_form->saving);
            EXPECT_EQ(w.state().panels.keys_being_stored.at("OPENAI_API_KEY").pending, 1u);
            EXPECT_EQ(focused_name().toStdString(), pressed_on);
            EXPECT_TRUE(w.state().panels.brain_tests.empty());
            lock.unlock();
            ASSERT_TRUE(settle(w, [&] {
                const auto& f = w.state().panels.brain_form;
                return !f || !f->saving;
            }));
        }
        EXPECT_EQ(focused_name().toStdString(), c.focused_after);
        EXPECT_TRUE(focus_on_screen(w));
        auto stored = process_security::vault_get("builtin:OPENAI_API_KEY");
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, std::optional<std::string>(key_typed));
        if (c.fails) {
            ASSERT_TRUE(w.state().panels.brain_form);
            EXPECT_TRUE(w.state().panels.brain_form->error);
            std::filesystem::remove(env_file);
            press(w, "CANCELAR");
            continue;
        }
        EXPECT_FALSE(w.state().panels.brain_form);
        key(w, Qt::Key_Return);
        ASSERT_TRUE(w.state().panels.brain_form);
        EXPECT_EQ(focused_name().toStdString(), "Cole a nova chave ou token…");
        EXPECT_TRUE(w.state().panels.brain_tests.empty());
        press(w, "CANCELAR");
    }
}

// With a key stored, a new one saved while the keyring is slow: CANCELAR closes the editor
// and the store goes on, the card saying the key is being stored (not the old key's ending)
// until the keys read after it show the new one; LIMPAR CHAVE stays enabled and clears
// after the store, as pressed, and the card ends with no key.
TEST_F(WindowBrainsTest, AKeyBeingStoredShowsOnItsCardAndAClearPressedMeanwhileFollowsIt) {
    ASSERT_TRUE(process_security::store_builtin_credential("OPENAI_API_KEY", "sk-old-key-0ld1"));
    AppWindow w(pool);
    boot(w);
    ASSERT_TRUE(settle(w, [&] { return shows(w, "api.openai.com/v1 · ••••0ld1"); }));
    struct Case {
        const char* what;
        const char* pressed;  // while the store waits
        const char* card_then;
        std::optional<std::string> stored;
    };
    const Case cases[] = {
        {"cancelled", "CANCELAR", "api.openai.com/v1 · ••••New1", "sk-new-key-New1"},
        {"cleared", "LIMPAR CHAVE", "api.openai.com/v1 · —", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        press(w, "EDITAR OpenAI");
        ASSERT_TRUE(settle(w, [&] {
            return w.state().panels.provider_sync_status.at("openai") != "sincronizando…";
        }));
        type(w, "Cole a nova chave ou token…", "sk-new-key-New1");
        {
            tarnvik::testing::KeyringLock lock;
            press(w, "SALVAR NO COFRE");
            ASSERT_TRUE(settle(w, [&] { return lock.reached(); }));
            EXPECT_TRUE(shows(w, "api.openai.com/v1 · GRAVANDO NO COFRE…"));
            ASSERT_TRUE(enabled(w, c.pressed));
            press(w, c.pressed);
            // CANCELAR closes the editor at once; a clear leaves it waiting for the store.
            EXPECT_EQ(static_cast<bool>(w.state().panels.brain_form),
                      std::string_view(c.pressed) != "CANCELAR");
            EXPECT_TRUE(shows(w, "api.openai.com/v1 · GRAVANDO NO COFRE…"));
            EXPECT_FALSE(shows(w, "••••0ld1"));
            lock.unlock();
            ASSERT_TRUE(settle(w, [&] { return shows(w, c.card_then); }));
        }
        EXPECT_FALSE(shows(w, "GRAVANDO NO COFRE…"));
        EXPECT_FALSE(w.state().panels.brain_form);
        auto stored = process_security::vault_get("builtin:OPENAI_API_KEY");
        ASSERT_TRUE(stored);
        EXPECT_EQ(*stored, c.stored);
        // The credentials follow: the card says whether a key is configured.
        ASSERT_TRUE(settle(w, [&] { return w.state().credentials.openai_key == c.stored; }));
    }
}

// The custom brain form at the foot of the screen: while its save waits for the keyring the
// wait line is in view and SALVAR is disabled; a save that fails brings its failure into view.
TEST_F(WindowBrainsTest, TheCustomBrainFormKeepsItsWaitAndFailureLinesInView) {
    AppWindow w(pool);
    boot(w);
    const auto fill = [&](const char* secret) {
        press(w, "Adicionar IA");
        type(w, "Nome (ex.: Groq, GLM, OpenRouter)", "Groq");
        type(w, "Modelo (ex.: llama-3.3-70b)", "llama-3.3-70b-versatile");
        type(w, "Base URL OpenAI-compatível", "https://api.groq.com/openai/v1");
        if (*secret) type(w, "API key", secret);
    };
    fill("gsk-window-0123456789");
    {
        tarnvik::testing::KeyringLock lock;
        press(w, "SALVAR");
        ASSERT_TRUE(settle(w, [&] { return lock.reached(); }));
        EXPECT_TRUE(in_view(w, view::kFormWaitId));
        EXPECT_FALSE(enabled(w, "SALVAR"));
        EXPECT_FALSE(enabled(w, "API key"));
        lock.unlock();
        ASSERT_TRUE(settle(w, [&] { return w.state().panels.custom_brains.size() == 1; }));
    }
    EXPECT_FALSE(w.state().panels.brain_form);

    fill("");  // a remote endpoint without a key is refused
    press(w, "SALVAR");
    ASSERT_TRUE(settle(w, [&] {
        const auto& f = w.state().panels.brain_form;
        return f && f->error;
    }));
    EXPECT_TRUE(in_view(w, view::kFormFailureId));

    // The brain's key leaves the test session's keyring with it.
    auto conn = db::pool_checkout(pool);
    ASSERT_TRUE(conn.ok());
    EXPECT_TRUE(db::brains::delete_custom_brain(*conn, w.state().panels.custom_brains[0].id));
}

}  // namespace
}  // namespace tarnvik::ui::panels
