// The credentials' way through the application's update, against the test session's Secret
// Service: one read of the keys per change that needs it, after the change is stored; an
// older read never puts back what a newer one replaced, nor a change without a key made
// while it ran; every screen takes its share at boot, before the keys are read too; the
// quick key is the panels' key save, in its turn on the keyring lane; LIMPAR CHAVE reads the
// keys again once the clear has reported, and a failed clear is shown; at a start with a
// locked keyring every read of the keys ends.
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "ai/routing.hpp"
#include "app_test_support.hpp"
#include "envstore/dotenv/dotenv.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "process_security/credential_store.hpp"
#include "scriptorium/worker/build.hpp"
#include "settle.hpp"
#include "support/held_keyring.hpp"
#include "support/keyring_lock.hpp"
#include "support/test_keyring.hpp"
#include "ui/app/boot.hpp"
#include "ui/app/shell_requests.hpp"
#include "ui/app/update.hpp"
#include "ui/app/view.hpp"
#include "ui/kit/inspect.hpp"
#include "ui/state/ai_event_slot.hpp"
#include "ui/state/rearm.hpp"

namespace tarnvik::ui::app {
namespace {

using namespace state;
using namespace common;
namespace pm = panels::panels_msg;
using tarnvik::testing::KeyringLock;
using testing::run_here;

// A service name of this process's own for the tests that do not boot.
const std::string kService = "org.tarnvik.Test.Credentials." + std::to_string(::getpid());

class CredentialsFlowTest : public tarnvik::testing::TempDirTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tarnvik::testing::has_test_keyring()) << tarnvik::testing::kNoTestKeyring;
        keep("XDG_CONFIG_HOME", (tmp.path() / "config").string());
        keep("XDG_DATA_HOME", (tmp.path() / "data").string());
        for (auto name : {"TARNVIK_GGUF_MODEL", "TARNVIK_GGUF_MMPROJ", "NIMBREL_ARTIFACT_DIR",
                          "TARNVIK_NIMBREL_CLOUD_URL", "ZAI_MODEL"})
            keep(name, std::nullopt);
        for (auto name : process_security::kManagedSecretNames)
            keep(std::string(name), std::nullopt);
        forget_keys();
        s = testing::bare_state();
        s.panels.vault_service = kService;
        log::install(*log::Filter::parse("debug"), {capture});
    }
    void TearDown() override {
        log::uninstall();
        process_security::set_vault_call_hook({});
        if (tarnvik::testing::has_test_keyring()) forget_keys();
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                envstore::set(it->first, *it->second);
            else
                envstore::unset(it->first);
        }
    }
    static void forget_keys() {
        for (auto name : process_security::kManagedSecretNames) {
            (void)process_security::delete_builtin_credential(name, kService);
        }
        (void)process_security::delete_builtin_credential("ZAI_API_KEY");
    }
    void keep(const std::string& name, std::optional<std::string> value) {
        saved_.emplace_back(name, envstore::get(name));
        if (value)
            envstore::set(name, *value);
        else
            envstore::unset(name);
    }
    AppTask send(Message m) { return app_update(s, std::move(m)); }
    bool picker_offers_zai() const {
        return std::any_of(s.chat.brain_labels.begin(), s.chat.brain_labels.end(),
                           [](const std::string& l) { return l.find("ZAI") != std::string::npos; });
    }
    // The key form of ZAI opened, the key typed and saved: the task of the press.
    AppTask save_zai(const std::string& key) {
        (void)send(msg::Module{pm::BrainEditOpen{brain_kind::BuiltIn{"ZAI_API_KEY", "ZAI"}}});
        (void)send(msg::Module{pm::BrainFormSecret{key}});
        return send(msg::Module{pm::BrainFormSave{}});
    }

    AppState s;
    std::shared_ptr<log::CaptureSink> capture = std::make_shared<log::CaptureSink>();
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs the jobs at once, each on a thread of its own as the pools would, with `meanwhile` on
// this thread while they run; their messages come back in the jobs' order.
std::vector<std::optional<Message>> run_together(const std::vector<AppTask::Job>& jobs,
                                                 const std::function<void()>& meanwhile) {
    std::vector<std::optional<Message>> done(jobs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < jobs.size(); ++i)
        threads.emplace_back([&, i] { done[i] = jobs[i].run(); });
    if (meanwhile) meanwhile();
    for (auto& t : threads) t.join();
    return done;
}

size_t count_jobs(const AppTask& t, std::string_view name) {
    const auto names = t.job_names();
    return static_cast<size_t>(std::count(names.begin(), names.end(), name));
}

// How many texts of the window read exactly `text`.
size_t texts_saying(const AppState& s, std::string_view text) {
    const auto texts = kit::all_texts(app_view(s));
    return static_cast<size_t>(std::count(texts.begin(), texts.end(), text));
}

// How many lines of the log hold `part`.
size_t lines_saying(const log::CaptureSink& log, std::string_view part) {
    const auto lines = log.lines();
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
        return l.find(part) != std::string::npos;
    }));
}

// Whether a text of the window holds `part`.
bool shows_text_with(const AppState& s, std::string_view part) {
    const auto texts = kit::all_texts(app_view(s));
    return std::any_of(texts.begin(), texts.end(),
                       [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

// Runs a task as the window does and counts the credentials reads it starts on the way.
size_t settle_counting_reads(AppState& s, AppTask task) {
    size_t reads = 0;
    std::vector<AppTask> queue;
    queue.push_back(std::move(task));
    for (int round = 0; round < 16 && !queue.empty(); ++round) {
        std::vector<AppTask> next;
        for (auto& t : queue) {
            reads += count_jobs(t, "credentials.load");
            for (auto& job : t.jobs()) {
                if (job.name == "scriptorium_worker_start" || job.name == "embeddings_upgrade")
                    continue;
                if (auto m = job.run()) next.push_back(app_update(s, std::move(*m)));
            }
        }
        queue = std::move(next);
    }
    return reads;
}

// Two reads of different credentials arriving newer first: the state and the chat's picker
// keep the newer; the older one, read before the key was there, changes nothing.
TEST_F(CredentialsFlowTest, AnOlderReadArrivingLastChangesNothing) {
    auto older = run_here(read_keys(s, false));
    ASSERT_TRUE(
        process_security::store_builtin_credential("ZAI_API_KEY", "zai-key-0123456789", kService));
    auto newer = run_here(read_keys(s, false));
    ASSERT_EQ(older.size(), 1u);
    ASSERT_EQ(newer.size(), 1u);
    (void)send(std::move(newer[0]));
    ASSERT_EQ(s.credentials.zai_key, std::optional<std::string>("zai-key-0123456789"));
    ASSERT_TRUE(picker_offers_zai());
    (void)send(std::move(older[0]));
    EXPECT_EQ(s.credentials.zai_key, std::optional<std::string>("zai-key-0123456789"));
    EXPECT_TRUE(picker_offers_zai());
    EXPECT_TRUE(s.keys_read.read());
}

// A change that is no key, made while a read of the keys runs or after it landed: the
// read's keys join the settings as they are when it lands. Through the update: a model
// picked on the Brains screen (the chat's picker and the route of its label take it) and a
// student folder stored from its card (the card shows it, not "defina o caminho do
// artifact").
TEST_F(CredentialsFlowTest, AChangeWithoutAKeyOutlivesTheReadOfTheKeys) {
    const auto folder = tmp / "artifact";
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(
        process_security::store_builtin_credential("ZAI_API_KEY", "zai-key-0123456789", kService));
    auto pick = [this] {
        testing::settle_app(s, send(msg::Module{pm::BrainModelPick{"zai", "glm-new"}}));
    };
    auto store_folder = [&] {
        (void)send(msg::Module{
            pm::BrainEditOpen{brain_kind::BuiltIn{"NIMBREL_ARTIFACT_DIR", "Nimbrel Local"}}});
        (void)send(msg::Module{pm::BrainFormSecret{folder.string()}});
        testing::settle_app(s, send(msg::Module{pm::BrainFormSave{}}));
    };
    struct Case {
        const char* what;
        bool during_the_read;
        bool folder;
    } cases[] = {
        {"a model picked while the keys are read", true, false},
        {"a model picked after the keys were read", false, false},
        {"a folder stored while the keys are read", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        envstore::set("ZAI_MODEL", "glm-old");
        envstore::unset("NIMBREL_ARTIFACT_DIR");
        s = testing::bare_state();
        s.panels.vault_service = kService;
        s.credentials = ai::provider_credentials_from_env(
            [](std::string_view) { return std::optional<std::string>(); });
        // The read takes what it reads before the change; its report arrives after it.
        std::vector<Message> read = run_here(read_keys(s, false));
        ASSERT_EQ(read.size(), 1u);
        if (!c.during_the_read) testing::settle_app(s, send(std::move(read[0])));
        if (c.folder)
            store_folder();
        else
            pick();
        if (c.during_the_read) testing::settle_app(s, send(std::move(read[0])));

        ASSERT_EQ(s.credentials.zai_key, std::optional<std::string>("zai-key-0123456789"));
        auto offered = [this](std::string_view label) {
            const auto& labels = s.chat.brain_labels;
            return std::find(labels.begin(), labels.end(), label) != labels.end();
        };
        const std::string zai = c.folder ? "ZAI — glm-old" : "ZAI — glm-new";
        EXPECT_TRUE(offered(zai)) << zai;
        auto route = ai::route_for_brain_label(s.credentials, zai);
        ASSERT_TRUE(route);
        EXPECT_EQ(route->model, c.folder ? "glm-old" : "glm-new");
        if (c.folder) {
            EXPECT_EQ(s.credentials.student_artifact_dir, std::optional(folder.string()));
            EXPECT_TRUE(offered("Nimbrel Local — compact student"));
            s.screen = Screen::Brains;
            EXPECT_FALSE(shows_text_with(s, "defina o caminho do artifact"));
            EXPECT_TRUE(shows_text_with(s, folder.string() + " · "));
        }
    }
}

// A key save reads the credentials once, when the key is stored; a save that never started
// reads nothing; boot reads them once.
TEST_F(CredentialsFlowTest, TheKeysAreReadOncePerChangeAfterItIsStored) {
    EXPECT_TRUE(save_zai("   ").is_none());  // an empty field: no save, no read
    (void)send(msg::Module{pm::BrainFormCancel{}});

    auto press = save_zai("zai-key-0123456789");
    EXPECT_EQ(press.job_names(), std::vector<std::string>{"panels.store_key"});
    auto stored = run_here(std::move(press));
    ASSERT_EQ(stored.size(), 1u);
    auto report = send(std::move(stored[0]));
    EXPECT_EQ(count_jobs(report, "credentials.load"), 1u);
    testing::settle_app(s, std::move(report));
    EXPECT_EQ(s.credentials.zai_key, std::optional<std::string>("zai-key-0123456789"));
    EXPECT_TRUE(picker_offers_zai());

    // The other brain changes take the keys already read: no keyring call.
    std::atomic<int> keyring_calls{0};
    process_security::set_vault_call_hook([&] { ++keyring_calls; });
    auto synced =
        send(msg::Module{pm::BrainModelsSynced{"zai", std::vector<std::string>{"glm-x"}}});
    EXPECT_EQ(count_jobs(synced, "credentials.load"), 0u);
    EXPECT_EQ(keyring_calls.load(), 0);
    EXPECT_TRUE(picker_offers_zai());
    process_security::set_vault_call_hook({});

    auto pool = testing::open_test_pool(tmp / "tarnvik.sqlite");
    auto [booted, boot] = app_boot(pool);
    booted.onboarding.active = false;
    EXPECT_EQ(settle_counting_reads(booted, std::move(boot)), 1u);
}

// At boot every screen offers the brain whose key is stored: the chat's picker, the
// council's seats, Home's figures, the research commission and the Brains cards.
TEST_F(CredentialsFlowTest, AtBootEachScreenOffersTheKeyedBrain) {
    ASSERT_TRUE(process_security::store_builtin_credential("ZAI_API_KEY", "zai-key-0123456789"));
    auto pool = testing::open_test_pool(tmp / "tarnvik.sqlite");
    auto [b, boot] = app_boot(pool);
    b.onboarding.active = false;
    // Until the keys are read nothing says a key is missing.
    EXPECT_TRUE(b.keys_read.reading());
    b.screen = Screen::Brains;
    // The six cloud cards say so; only the two path rows (no keys) say "SEM CHAVE".
    EXPECT_EQ(texts_saying(b, "LENDO O COFRE…"), 6u);
    EXPECT_EQ(texts_saying(b, "SEM CHAVE"), 2u);

    (void)settle_counting_reads(b, std::move(boot));
    ASSERT_TRUE(b.keys_read.read());
    EXPECT_TRUE(
        std::any_of(b.chat.brain_labels.begin(), b.chat.brain_labels.end(),
                    [](const std::string& l) { return l.find("ZAI") != std::string::npos; }));
    EXPECT_TRUE(std::any_of(b.council.brain_options.begin(), b.council.brain_options.end(),
                            [](const auto& o) { return o.id.starts_with("zai:"); }));
    EXPECT_TRUE(std::any_of(b.council.seat_brain_ids.begin(), b.council.seat_brain_ids.end(),
                            [](const std::string& id) { return id.starts_with("zai:"); }));
    EXPECT_TRUE(b.command_panel.credentials.zai_key);
    EXPECT_EQ(b.scriptorium_panel.cloud_key_present, std::optional<bool>(true));
    EXPECT_TRUE(b.scriptorium_panel.cloud_keys.read());
    EXPECT_TRUE(kit::find_text(app_view(b), "NÃO TESTADO"));
    EXPECT_FALSE(kit::find_text(app_view(b), "LENDO O COFRE…"));
}

// Before the keys are read every screen offers the brains that need no key (here the
// student's folder): the chat's picker, the council's seats and Home.
TEST_F(CredentialsFlowTest, BeforeTheKeysAreReadEachScreenOffersTheBrainsWithoutKeys) {
    const auto folder = tmp / "artifact";
    std::filesystem::create_directories(folder);
    envstore::set("NIMBREL_ARTIFACT_DIR", folder.string());
    auto [b, boot] = app_boot(testing::open_test_pool(tmp / "tarnvik.sqlite"));
    ASSERT_TRUE(b.keys_read.reading());
    EXPECT_NE(std::find(b.chat.brain_labels.begin(), b.chat.brain_labels.end(),
                        "Nimbrel Local — compact student"),
              b.chat.brain_labels.end());
    EXPECT_TRUE(std::any_of(b.council.brain_options.begin(), b.council.brain_options.end(),
                            [](const auto& o) { return o.id == "local:nimbrel"; }));
    EXPECT_TRUE(std::any_of(b.council.seat_brain_ids.begin(), b.council.seat_brain_ids.end(),
                            [](const std::string& id) { return id == "local:nimbrel"; }));
    EXPECT_EQ(b.command_panel.credentials.student_artifact_dir, std::optional(folder.string()));
    EXPECT_TRUE(b.scriptorium_panel.cloud_keys.reading());
}

// A start with a locked keyring: the window reads the keys once, in one call of the keyring,
// for every screen, the Brains cards and the research worker (which starts at once without
// them), and that read ends whether the unlock prompt is cancelled or the keyring never
// answers (at the keyring's bound). The cards say COFRE SEM RESPOSTA and the log says why.
TEST_F(CredentialsFlowTest, OneReadOfTheKeysAtAStartServesEveryScreenAndEnds) {
    struct Case {
        const char* what;
        std::optional<std::string> refusal;  // none: no call is ever answered
        std::string cause;
    } cases[] = {
        {"the unlock prompt cancelled", "o cofre está bloqueado", "o cofre está bloqueado"},
        {"a keyring that never answers", std::nullopt, "o cofre não respondeu a tempo"},
    };
    int start = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t logged = lines_saying(*capture, "Falha ao ler as chaves do cofre do sistema");
        tarnvik::testing::HeldKeyring keyring(c.refusal, !c.refusal);
        if (!c.refusal) process_security::set_keyring_bound(std::chrono::milliseconds(100));
        auto pool = testing::open_test_pool(tmp / ("start-" + std::to_string(++start)));
        auto [b, boot] = app_boot(pool);
        b.onboarding.active = false;
        // Every job of the start and of the panels' Bootstrap, at once, as the pool runs them.
        std::vector<AppTask::Job> jobs;
        for (auto& job : boot.jobs()) {
            if (job.name == "font.load" || job.name.starts_with("font.load:")) continue;
            if (job.name != "panels.bootstrap") {
                jobs.push_back(job);
                continue;
            }
            auto bootstrap = job.run();
            ASSERT_TRUE(bootstrap);
            const AppTask panels = app_update(b, std::move(*bootstrap));
            for (const auto& more : panels.jobs()) jobs.push_back(more);
        }
        auto done = run_together(jobs, [&] {
            if (c.refusal) {
                keyring.wait_reached();
                keyring.release();
            }
        });
        EXPECT_EQ(keyring.calls(), 1);
        for (auto& m : done) {
            if (m) (void)app_update(b, std::move(*m));
        }
        ASSERT_TRUE(b.keys_read.unanswered());
        EXPECT_NE(b.keys_read.failure.find(c.cause), std::string::npos) << b.keys_read.failure;
        EXPECT_EQ(lines_saying(*capture, "Falha ao ler as chaves do cofre do sistema"), logged + 1);
        EXPECT_TRUE(b.scriptorium_worker);
        b.screen = Screen::Brains;
        EXPECT_EQ(texts_saying(b, "COFRE SEM RESPOSTA"), 6u);
        EXPECT_EQ(texts_saying(b, "LENDO O COFRE…"), 0u);
    }
}

// An unlock prompt answered after the keyring's bound: the read that stopped waiting is heard
// when the keyring answers, through the one credentials path, so every screen takes the keys
// (the cards, the chat's picker, Home) and the "did not answer" notice goes, even when the
// late answer comes before the read's own report of no answer. A late answer that a newer
// read overtook changes nothing.
TEST_F(CredentialsFlowTest, AnAnswerAfterTheBoundReachesEveryScreen) {
    ASSERT_TRUE(process_security::store_builtin_credential("ZAI_API_KEY", "zai-key-late-0123"));
    auto pool = testing::open_test_pool(tmp / "tarnvik.sqlite");
    auto [b, boot] = app_boot(pool);
    b.onboarding.active = false;
    auto channel = runtime::bounded_channel<Message>(8);
    install_ai_event_sender(b.ai_event_slot, channel.tx);
    auto late_answer = [&] {
        auto got = channel.rx.recv_for(std::chrono::seconds(20));
        EXPECT_TRUE(got.item);
        return got.item ? std::move(*got.item) : Message{msg::UiTick{}};
    };
    const auto zai_shown = [&] {
        b.screen = Screen::Brains;
        return shows_text_with(b, "••••0123");
    };
    {
        tarnvik::testing::HeldKeyring keyring(std::nullopt);
        process_security::set_keyring_bound(std::chrono::milliseconds(100));
        std::optional<Message> unanswered;
        for (auto& job : boot.jobs()) {
            if (job.name == "credentials.load") unanswered = job.run();
        }
        ASSERT_TRUE(unanswered);
        (void)app_update(b, Message(*unanswered));
        ASSERT_TRUE(b.keys_read.unanswered());
        ASSERT_TRUE(b.chat.notice && b.chat.notice->has(kKeysUnansweredText));
        b.screen = Screen::Brains;
        EXPECT_EQ(texts_saying(b, "COFRE SEM RESPOSTA"), 6u);

        keyring.release();
        (void)app_update(b, late_answer());
        EXPECT_TRUE(b.keys_read.read());
        EXPECT_EQ(b.credentials.zai_key, std::optional<std::string>("zai-key-late-0123"));
        EXPECT_TRUE(b.command_panel.credentials.zai_key);
        EXPECT_TRUE(std::any_of(b.chat.brain_labels.begin(), b.chat.brain_labels.end(),
                                [](const std::string& l) { return l.find("ZAI") != l.npos; }));
        EXPECT_FALSE(b.chat.notice && b.chat.notice->has(kKeysUnansweredText));
        EXPECT_EQ(texts_saying(b, "COFRE SEM RESPOSTA"), 0u);
        EXPECT_TRUE(zai_shown());
        // The read's own report of no answer, arriving after its late answer, is older news.
        (void)app_update(b, std::move(*unanswered));
        EXPECT_TRUE(b.keys_read.read());
        EXPECT_TRUE(b.credentials.zai_key);
    }
    {
        tarnvik::testing::HeldKeyring keyring(std::nullopt);
        process_security::set_keyring_bound(std::chrono::milliseconds(100));
        auto first = read_keys(b, false);
        auto unanswered = first.jobs().at(0).run();
        ASSERT_TRUE(unanswered);
        (void)app_update(b, std::move(*unanswered));
        ASSERT_TRUE(b.keys_read.unanswered());
        (void)read_keys(b, false);  // a newer read, still on its way
        keyring.release();
        (void)app_update(b, late_answer());
        EXPECT_TRUE(b.keys_read.unanswered());
    }
}

// After the keyring did not answer (its unlock prompt cancelled), entering the Brains screen
// asks it again, and what it then gives reaches every screen, not the cards alone.
TEST_F(CredentialsFlowTest, EnteringTheBrainsScreenAfterNoAnswerReadsTheKeysForEveryScreen) {
    ASSERT_TRUE(process_security::store_builtin_credential("ZAI_API_KEY", "zai-key-again-0123"));
    auto pool = testing::open_test_pool(tmp / "tarnvik.sqlite");
    auto [b, boot] = app_boot(pool);
    b.onboarding.active = false;
    {
        tarnvik::testing::HeldKeyring keyring(std::string("o cofre está bloqueado"));
        keyring.release();
        for (auto& job : boot.jobs()) {
            if (job.name != "credentials.load") continue;
            auto m = job.run();
            ASSERT_TRUE(m);
            (void)app_update(b, std::move(*m));
        }
    }
    ASSERT_TRUE(b.keys_read.unanswered());
    auto entered = app_update(b, msg::Navigate{Screen::Brains});
    EXPECT_EQ(count_jobs(entered, "credentials.load"), 1u);
    testing::settle_app(b, std::move(entered));
    EXPECT_TRUE(b.keys_read.read());
    EXPECT_EQ(b.credentials.zai_key, std::optional<std::string>("zai-key-again-0123"));
    EXPECT_TRUE(std::any_of(b.chat.brain_labels.begin(), b.chat.brain_labels.end(),
                            [](const std::string& l) { return l.find("ZAI") != l.npos; }));
    EXPECT_FALSE(b.chat.notice && b.chat.notice->has(kKeysUnansweredText));
    EXPECT_TRUE(shows_text_with(b, "••••0123"));
    // Read, the keys are not asked for again on the next visit.
    (void)app_update(b, msg::Navigate{Screen::Command});
    EXPECT_EQ(count_jobs(app_update(b, msg::Navigate{Screen::Brains}), "credentials.load"), 0u);
}

// Through a keyring that takes 1.5 s for every call, the window has its keys soon after it
// opens (one call for every screen, the cards and the research worker); at 3 s a call a
// custom brain saved while the start's read runs is stored, its key kept. The figures are
// printed, not asserted.
TEST_F(CredentialsFlowTest, ASlowKeyringStillGivesTheKeysAndStoresACustomBrain) {
    ASSERT_TRUE(process_security::store_builtin_credential("ZAI_API_KEY", "zai-key-slow-0123"));
    std::atomic<int> per_call_ms{1500};
    std::atomic<int> calls{0};
    process_security::set_vault_service_hook([&]() -> std::optional<std::string> {
        ++calls;
        std::this_thread::sleep_for(std::chrono::milliseconds(per_call_ms.load()));
        return std::nullopt;
    });
    auto boot_and_run = [&](const std::filesystem::path& file,
                            const std::function<void(AppState&)>& also) {
        auto pool = testing::open_test_pool(file);
        const auto opened = std::chrono::steady_clock::now();
        auto [b, boot] = app_boot(pool);
        b.onboarding.active = false;
        std::vector<AppTask::Job> jobs;
        for (auto& job : boot.jobs()) {
            if (job.name == "credentials.load" || job.name == "scriptorium_worker_start")
                jobs.push_back(job);
            if (job.name != "panels.bootstrap") continue;
            auto bootstrap = job.run();
            const AppTask panels = app_update(b, std::move(*bootstrap));
            for (const auto& more : panels.jobs()) jobs.push_back(more);
        }
        auto done = run_together(jobs, [&] {
            if (also) also(b);
        });
        for (auto& m : done) {
            if (m) (void)app_update(b, std::move(*m));
        }
        const auto read_in =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - opened);
        return std::make_pair(std::move(b), read_in.count());
    };
    {
        auto [b, seconds] = boot_and_run(tmp / "slow-1.sqlite", {});
        std::cout << "[ figure ] keys read " << seconds << " s after the window (1.5 s a call)\n";
        EXPECT_TRUE(b.keys_read.read()) << b.keys_read.failure;
        EXPECT_EQ(b.credentials.zai_key, std::optional<std::string>("zai-key-slow-0123"));
        ASSERT_TRUE(b.panels.stored_keys);
        EXPECT_TRUE(b.panels.stored_keys->at("zai").present);
        EXPECT_EQ(calls.load(), 1);  // the credentials, the cards and the worker: one call
    }
    per_call_ms = 3000;
    std::optional<Message> saved;
    double save_seconds = 0;
    auto [b, seconds] = boot_and_run(tmp / "slow-2.sqlite", [&](AppState& st) {
        (void)app_update(st, msg::Module{pm::BrainEditOpen{brain_kind::Custom{}}});
        (void)app_update(st, msg::Module{pm::BrainFormName{"Remoto"}});
        (void)app_update(st, msg::Module{pm::BrainFormUrl{"https://brain.example.com/v1/"}});
        (void)app_update(st, msg::Module{pm::BrainFormModel{"qwen3"}});
        (void)app_update(st, msg::Module{pm::BrainFormSecret{"tok-remoto-0123"}});
        const auto pressed = std::chrono::steady_clock::now();
        auto save = app_update(st, msg::Module{pm::BrainFormSave{}});
        ASSERT_EQ(save.job_names(), std::vector<std::string>{"panels.save_custom_brain"});
        saved = save.jobs().at(0).run();
        save_seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    });
    process_security::set_vault_service_hook({});
    std::cout << "[ figure ] keys read " << seconds << " s after the window (3 s a call)\n";
    ASSERT_TRUE(saved);
    const auto* report = std::get_if<msg::Module>(&saved->v);
    ASSERT_TRUE(report);
    const auto* outcome = std::get_if<pm::CustomBrainSaved>(&report->inner.v);
    ASSERT_TRUE(outcome);
    std::cout << "[ figure ] custom brain saved in " << save_seconds
              << " s (3 s a call): " << (outcome->saved ? "stored" : outcome->saved.error())
              << "\n";
    EXPECT_TRUE(outcome->saved) << outcome->saved.error();
    testing::settle_app(b, app_update(b, Message(*saved)));
    ASSERT_EQ(b.panels.custom_brains.size(), 1u);
    EXPECT_EQ(b.panels.custom_brains[0].api_key, "tok-remoto-0123");
    for (const auto& brain : b.panels.custom_brains)
        (void)process_security::vault_delete(brain.secret_ref);
}

// The research worker starts at once, with no keyring call, and a commission then says the
// keys are being read; when the window's one read lands the worker is built anew with its
// keys, and so after a key stored through the store card's quick key.
TEST_F(CredentialsFlowTest, TheResearchWorkerStartsAtOnceAndTakesEveryStoredKey) {
    ASSERT_TRUE(process_security::store_builtin_credential("ZAI_API_KEY", "zai-key-worker-1"));
    std::atomic<int> calls{0};
    process_security::set_vault_service_hook([&]() -> std::optional<std::string> {
        ++calls;
        return std::nullopt;
    });
    auto seen = std::make_shared<std::vector<std::optional<std::string>>>();
    state::Services services;
    services.build_research_worker = [seen](const db::DbPool& p,
                                            const scriptorium::settings::CredentialReader& read) {
        seen->push_back(read("ZAI_API_KEY"));
        return scriptorium::worker::scriptorium_runtime_build(p, read);
    };
    auto pool = testing::open_test_pool(tmp / "tarnvik.sqlite");
    auto [b, boot] = app_boot(pool, services);
    b.onboarding.active = false;
    std::optional<AppTask::Job> read;
    for (auto& job : boot.jobs()) {
        if (job.name == "credentials.load") read = job;
        if (job.name != "scriptorium_worker_start") continue;
        auto ready = job.run();
        ASSERT_TRUE(ready);
        (void)app_update(b, std::move(*ready));
    }
    EXPECT_EQ(calls.load(), 0);
    ASSERT_TRUE(b.scriptorium_worker);
    EXPECT_EQ(*seen, std::vector<std::optional<std::string>>{std::nullopt});
    (void)app_update(b, msg::CommissionScriptorium{"um brief"});
    (void)app_update(b, msg::ScriptoriumPanel{research::scriptorium_msg::CommissionJob{}});
    EXPECT_EQ(b.scriptorium_panel.status_text, std::optional<std::string>(kKeysReadingText.pt));

    ASSERT_TRUE(read);
    auto loaded = read->run();
    ASSERT_TRUE(loaded);
    testing::settle_app(b, app_update(b, std::move(*loaded)));
    EXPECT_EQ(calls.load(), 1);
    EXPECT_EQ(seen->back(), std::optional<std::string>("zai-key-worker-1"));

    ASSERT_TRUE(process_security::store_builtin_credential("ZAI_API_KEY", "zai-key-worker-2"));
    testing::settle_app(b, carry_out(b, {shell::ProviderKeyStored{"zai"}}), {"brain_test:zai"});
    process_security::set_vault_service_hook({});
    EXPECT_EQ(seen->back(), std::optional<std::string>("zai-key-worker-2"));
}

// A keyring that does not answer is told from a missing key: the cards, the store card and
// a commission say so, and the log has it.
TEST_F(CredentialsFlowTest, AKeyringThatDoesNotAnswerIsSaidNotTakenForMissingKeys) {
    auto job = read_keys(s, false);
    msg::CredentialsLoaded failed{s.credentials_seq, {}, {}, false, false};
    failed.keys.state = KeysRead::State::Unanswered;
    failed.keys.failure = "não foi possível ler o cofre do sistema: o cofre está bloqueado";
    (void)send(std::move(failed));
    EXPECT_TRUE(capture->contains("Falha ao ler as chaves do cofre do sistema"));
    EXPECT_TRUE(capture->contains("o cofre está bloqueado"));
    const std::string said =
        "O cofre do sistema não respondeu; as chaves guardadas não puderam ser lidas: não foi "
        "possível ler o cofre do sistema: o cofre está bloqueado";
    ASSERT_TRUE(s.chat.notice);
    EXPECT_EQ(s.chat.notice->str(), said);
    // A read that fails again says nothing more.
    (void)read_keys(s, false);
    msg::CredentialsLoaded again{s.credentials_seq, {}, s.keys_read, false, false};
    (void)send(std::move(again));
    EXPECT_EQ(s.chat.notice->str(), said);
    s.screen = Screen::Brains;
    EXPECT_EQ(texts_saying(s, "COFRE SEM RESPOSTA"), 6u);
    EXPECT_EQ(texts_saying(s, "SEM CHAVE"), 2u);
    EXPECT_TRUE(kit::find_text(app_view(s), said));
    s.screen = Screen::Council;
    EXPECT_FALSE(kit::find_text(app_view(s), "Conectar"));
    EXPECT_TRUE(kit::find_text(app_view(s), said));

    research::ScriptoriumPanelState panel;
    research::cloud_key_checked(panel, s.keys_read, false);
    EXPECT_TRUE(research::new_scriptorium_job(panel, {}, {}).is_none());
    EXPECT_EQ(panel.status_text, std::optional<std::string>(said));
    research::cloud_key_checked(panel, KeysRead{}, false);
    (void)research::new_scriptorium_job(panel, {}, {});
    EXPECT_EQ(panel.status_text, std::optional<std::string>(std::string(tr(kKeysReadingText))));
}

// LIMPAR CHAVE: the keys are read again when the clear has reported, so however the jobs of
// the press run, the cleared key leaves the chat's picker.
TEST_F(CredentialsFlowTest, ClearingAKeyReadsTheKeysAgainOnceTheClearReports) {
    ASSERT_TRUE(
        process_security::store_builtin_credential("ZAI_API_KEY", "zai-key-0123456789", kService));
    testing::settle_app(s, read_keys(s, false));
    ASSERT_TRUE(picker_offers_zai());

    (void)send(msg::Module{pm::BrainEditOpen{brain_kind::BuiltIn{"ZAI_API_KEY", "ZAI"}}});
    auto press = send(msg::Module{pm::BrainClearKey{"ZAI_API_KEY"}});
    EXPECT_EQ(count_jobs(press, "credentials.load"), 0u);
    // The press's jobs side by side: here the last one first.
    auto jobs = press.jobs();
    std::vector<Message> done;
    for (auto it = jobs.rbegin(); it != jobs.rend(); ++it)
        if (auto m = it->run()) done.push_back(std::move(*m));
    for (auto& m : done) testing::settle_app(s, send(std::move(m)));
    EXPECT_FALSE(s.credentials.zai_key);
    EXPECT_FALSE(picker_offers_zai());
    EXPECT_FALSE(process_security::load_builtin_credential("ZAI_API_KEY", kService));
}

// A clear that fails is shown on the card whose editor asked for it, and logged.
TEST_F(CredentialsFlowTest, AFailedClearIsShownOnItsCard) {
    const auto env = envstore::locate_env_file();
    ASSERT_TRUE(env);
    // A .env that is no file: it cannot be rewritten.
    std::filesystem::remove(*env);
    std::filesystem::create_directories(*env);
    (void)send(msg::Module{pm::BrainEditOpen{brain_kind::BuiltIn{"ZAI_API_KEY", "ZAI"}}});
    testing::settle_app(s, send(msg::Module{pm::BrainClearKey{"ZAI_API_KEY"}}));
    ASSERT_TRUE(s.panels.brain_form);
    ASSERT_TRUE(s.panels.brain_form->error);
    EXPECT_TRUE(s.panels.brain_form->error->starts_with("Falha ao limpar a chave:"));
    EXPECT_TRUE(capture->contains("Falha ao limpar chave"));
    s.screen = Screen::Brains;
    EXPECT_TRUE(kit::find_text(app_view(s), *s.panels.brain_form->error));
}

// The quick key is the panels' key save: under their service, and in its turn after a key
// form's save pressed before it, so the later press is the key that stays.
TEST_F(CredentialsFlowTest, TheQuickKeyTakesItsTurnOnTheKeyringLane) {
    std::vector<Message> form_done;
    std::vector<Message> quick_done;
    {
        KeyringLock lock;
        auto form = save_zai("zai-form-0123456789");
        ASSERT_EQ(form.job_names(), std::vector<std::string>{"panels.store_key"});
        std::thread form_job([&] { form_done = run_here(std::move(form)); });
        lock.wait_reached();

        (void)send(msg::QuickStart{quick_start::quick_start_msg::ProviderPicked{"zai"}});
        (void)send(
            msg::QuickStart{quick_start::quick_start_msg::KeyChanged{"zai-quick-0123456789"}});
        auto quick = send(msg::QuickStart{quick_start::quick_start_msg::KeySubmit{}});
        ASSERT_EQ(quick.job_names(), std::vector<std::string>{"quick_key.store"});
        std::atomic<bool> quick_finished{false};
        std::thread quick_job([&] {
            quick_done = run_here(std::move(quick));
            quick_finished = true;
        });
        // The quick key waits for the form's turn (or, out of turn, has run already).
        while (!quick_finished && s.panels.keyring_lane->waiting() == 0) std::this_thread::yield();
        EXPECT_FALSE(quick_finished);
        lock.unlock();
        form_job.join();
        quick_job.join();
    }
    for (auto& m : form_done) testing::settle_app(s, send(std::move(m)));
    for (auto& m : quick_done) testing::settle_app(s, send(std::move(m)), {"brain_test:zai"});
    EXPECT_EQ(process_security::load_builtin_credential("ZAI_API_KEY", kService),
              std::optional<std::string>("zai-quick-0123456789"));
    EXPECT_FALSE(process_security::load_builtin_credential("ZAI_API_KEY"));
    EXPECT_TRUE(s.quick_start.input.empty());
    EXPECT_EQ(s.credentials.zai_key, std::optional<std::string>("zai-quick-0123456789"));
    ASSERT_TRUE(s.panels.stored_keys);
    EXPECT_TRUE(s.panels.stored_keys->at("zai").present);
}

}  // namespace
}  // namespace tarnvik::ui::app
