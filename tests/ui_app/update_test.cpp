// The update function without the application's database (only the panels' lists read a
// temp SQLite file, where a test needs to see them reload): navigation, layout, switches in
// memory, the chat stream gate and completion, the council and research arms, the screens'
// delegation, onboarding and the quick key entry's refusals.
#include <algorithm>

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "settle.hpp"
#include "ui/app/update.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/chat/update.hpp"
#include "ui/screens/council/update.hpp"
#include "ui/state/messages/message_debug.hpp"
#include "ui/state/rearm.hpp"

namespace tarnvik::ui::app {
namespace {

using namespace state;
using namespace common;
using namespace council;
using testing::bare_state;
using testing::run_here;

// Every test starts from a rebuilt state and its own log sink, and drives the update by calling it
// directly through send. Tasks come back unrun, so a test can check job names alone, run the jobs
// with run_here to look at their messages, or let settle_app feed those messages back into the
// state.
class UpdateTest : public ::testing::Test {
  protected:
    // The sink is new for each test, so a contains check sees only lines logged since this point.
    // The filter's parse result is dereferenced unchecked, so the literal has to stay one that
    // parses.
    void SetUp() override {
        s = bare_state();
        capture = std::make_shared<log::CaptureSink>();
        log::install(*log::Filter::parse("debug"), {capture});
    }
    // The logger and the UI language are shared by the whole process. Without this reset, a test
    // that switches to En or Zh would change the Portuguese texts that later tests compare
    // against.
    void TearDown() override {
        log::uninstall();
        set_ui_language(UiLanguage::Pt);
    }
    // Applies one message to the fixture's state and hands back the task without running it.
    // Dropping the result means its jobs never run, which many tests rely on when only the state
    // change matters.
    AppTask send(Message m) { return app_update(s, std::move(m)); }

    // The panels' lists on a real database file (the rest of the state keeps none), so a
    // reload shows in the rows it brings.
    const db::DbPool& panels_database() {
        // Opened on the first call and reused afterwards, so rows added through one call are seen
        // by loads made after another. The reference returned points into s.panels, so assigning a
        // new state to s would leave it dangling.
        if (!s.panels.pool) s.panels.pool = testing::open_test_pool(dir / "panels.sqlite");
        return *s.panels.pool;
    }

    // A chat turn in flight: the user entry and an empty answer, request `n`.
    void start_turn(uint64_t n, std::string answer = "") {
        // The answer has to be the last entry: the stream tests read the text and label that
        // tokens and fallbacks write from transcript.back().
        s.chat.transcript = {{"pergunta", std::nullopt, chat::ChatRole::User},
                             {answer, std::nullopt, chat::ChatRole::Assistant}};
        // Stream events carry a request number and are matched against this one, so a test picks n
        // and then sends events with n or with a neighbour to pass or fail the gate.
        s.chat.request_seq = n;
        s.chat.generating = true;
        // A real handle lets a test see both that cancelling triggers it and that the end of the
        // turn clears it.
        s.chat.cancel_handle = runtime::new_cancel_handle();
    }

    // Declared before the state on purpose: members are destroyed in reverse order, so the state
    // and its hold on the pool over panels.sqlite go before the directory object does.
    tarnvik::testing::TempDir dir;
    AppState s;
    // Shared with the installed logger, which writes to it while the tests read it.
    std::shared_ptr<log::CaptureSink> capture;
};

TEST_F(UpdateTest, NavigationMapsScreensAndTouchesOnlyWhatChanged) {
    // Starting on Council makes the first navigation a change of mode only, so the unchanged
    // instant below shows that the screen was compared after Scriptorium had been mapped to
    // Council.
    s.screen = Screen::Council;
    const auto changed_before = s.screen_changed_at;
    // Scriptorium opens the Council screen in research mode; already there, nothing else.
    auto t = send(msg::Navigate{Screen::Scriptorium});
    EXPECT_TRUE(t.is_none());
    EXPECT_EQ(s.council_mode, CouncilMode::Scriptorium);
    EXPECT_EQ(s.screen, Screen::Council);
    EXPECT_EQ(s.screen_changed_at, changed_before);
    // The current screen again: no task, instants unchanged.
    EXPECT_TRUE(send(msg::Navigate{Screen::Council}).is_none());
    EXPECT_EQ(s.screen_changed_at, changed_before);

    // Sessions becomes Command and opens its group; groups are never closed by navigation.
    s.nav_groups_open = {false, true, false, false, false, false};
    // Only group 1 is open beforehand. Group 0 must open for Command while group 1 stays open,
    // which tells opening a group apart from replacing the whole set.
    send(msg::Navigate{Screen::Sessions});
    EXPECT_EQ(s.screen, Screen::Command);
    EXPECT_GT(s.screen_changed_at, changed_before);
    // Both instants come from the same navigation, so the animation clock starts level with the
    // screen change.
    EXPECT_EQ(s.last_tick_at, s.screen_changed_at);
    EXPECT_TRUE(s.nav_groups_open[0]);
    EXPECT_TRUE(s.nav_groups_open[1]);

    // The memory map loads its graph (without a database it says so and starts nothing);
    // History reloads its list and returns no task.
    auto load = send(msg::Navigate{Screen::ZuvezaMap});
    EXPECT_TRUE(load.is_none());
    EXPECT_EQ(s.zuveza_panel.error, std::optional<std::string>("Banco de dados indisponível."));
    EXPECT_TRUE(s.nav_groups_open[3]);
    const auto& db = panels_database();
    // The row is stored before the load runs, because the job reads the file only when it is
    // executed, not when the message is sent.
    const std::string first = testing::add_test_session(db, "primeira");
    auto history = send(msg::Navigate{Screen::History});
    // At this point the load is only described by the task. The list fills when settle_app runs
    // the job and puts its message through the update.
    EXPECT_EQ(history.job_names(), std::vector<std::string>{"panels.load_recent_sessions"});
    testing::settle_app(s, std::move(history));
    ASSERT_EQ(s.panels.recent_sessions.size(), 1u);
    EXPECT_EQ(s.panels.recent_sessions[0].id, first);

    // Ctrl+K goes to Command without comparing, opening a group or reloading: rows stored
    // since are in no list.
    s.nav_groups_open = {false, false, false, false, false, false};
    // One new row for each of three lists. Had the shortcut reloaded anything, the sessions would
    // count 2 and the other two lists would no longer be empty.
    testing::add_test_session(db, "segunda");
    testing::add_test_usage_row(db, "tel-1", "glm-5.2");
    testing::add_test_custom_brain(db, "Casa");
    send(msg::ShortcutCommand{});
    EXPECT_EQ(s.screen, Screen::Command);
    EXPECT_FALSE(s.nav_groups_open[0]);
    EXPECT_EQ(s.panels.recent_sessions.size(), 1u);
    EXPECT_TRUE(s.panels.usage_rows.empty());
    EXPECT_TRUE(s.panels.custom_brains.empty());
}

TEST_F(UpdateTest, SidebarWidthsAndSplit) {
    // The window's width, the ratio the drag reports, and the sidebar width expected after
    // limiting.
    struct Case {
        float window, ratio, width;
    };
    // The dragged width is ratio times window, held between 190 and 420: 0.01 of 1000 gives 10 and
    // becomes 190, 0.9 gives 900 and becomes 420, and 0.3 gives 300, which is kept.
    for (const auto& c : {Case{1000, 0.01f, 190}, Case{1000, 0.9f, 420}, Case{1000, 0.3f, 300}}) {
        // Set directly because the resize message carries only a ratio; the update needs the
        // window's width to turn it into pixels.
        s.window_width = c.window;
        send(msg::PaneResized{{0, c.ratio}});
        EXPECT_FLOAT_EQ(s.sidebar_width, c.width);
        // The stored ratio is worked back from the limited width, so the first case keeps 190 /
        // 1000 = 0.19 and not the 0.01 that was dragged. The pane and the width would disagree
        // otherwise.
        EXPECT_FLOAT_EQ(s.panes.ratio, c.width / c.window);
    }
    // From here the width is the fixed value and each window resize derives the ratio from it.
    s.sidebar_width = 260;
    struct Split {
        float window, ratio;
    };
    // The ratio is 260 over the window's width, held between 0.1 and 0.45: 260 / 1440 is about
    // 0.18 and passes, 260 / 400 = 0.65 is cut to 0.45, and 260 / 3000 is about 0.087 and is
    // raised to 0.1.
    for (const auto& c : {Split{1440, 260.0f / 1440}, Split{400, 0.45f}, Split{3000, 0.1f}}) {
        send(msg::WindowResized{c.window});
        EXPECT_NEAR(s.panes.ratio, c.ratio, 1e-4) << c.window;
    }
    // A width of zero is stored as 1, which keeps the division by the window's width defined.
    send(msg::WindowResized{0});
    EXPECT_FLOAT_EQ(s.window_width, 1.0f);
    // The height is kept for the chat's split; a resize without one keeps the last.
    send(msg::WindowResized{1280, 720});
    EXPECT_FLOAT_EQ(s.window_height, 720.0f);
    send(msg::WindowResized{1024});
    EXPECT_FLOAT_EQ(s.window_height, 720.0f);

    // Hidden and at an unusual width, so the reset has to do both things: show the sidebar again
    // and return it to 260, which at 1440 gives the ratio 0.1806.
    s.sidebar_hidden = true;
    s.sidebar_width = 400;
    send(msg::WindowResized{1440});
    send(msg::ResetSidebarWidth{});
    EXPECT_FALSE(s.sidebar_hidden);
    EXPECT_FLOAT_EQ(s.sidebar_width, 260);
    EXPECT_NEAR(s.panes.ratio, 0.1806f, 1e-4);

    const auto before = s.nav_groups_open;
    // There are six groups, indexes 0 to 5. The first index past the end and a far one must both
    // be ignored without touching the array.
    send(msg::ToggleNavGroup{6});
    send(msg::ToggleNavGroup{99});
    EXPECT_EQ(s.nav_groups_open, before);
    send(msg::ToggleNavGroup{2});
    EXPECT_NE(s.nav_groups_open[2], before[2]);
}

TEST_F(UpdateTest, ThemeEscapeAndSwitchesInMemory) {
    // The cache is filled first, and checked to be filled, so finding it empty after the theme
    // change proves that the toggle cleared it.
    s.ambient_cache.draw({1440, 900}, true);
    ASSERT_FALSE(s.ambient_cache.is_empty());
    send(msg::ToggleTheme{});
    EXPECT_FALSE(s.dark_theme);
    EXPECT_TRUE(s.ambient_cache.is_empty());

    // Five things from separate parts of the state are left open together; a single Escape has to
    // close all of them, not just the topmost.
    s.chat.chat_inspector_open = true;
    s.chat.notice = "x";
    s.quick_start.error = "y";
    s.panels.brain_form = panels::BrainForm{};
    s.zuveza_panel.new_memory = "rascunho";
    send(msg::EscapePressed{});
    EXPECT_FALSE(s.chat.chat_inspector_open);
    EXPECT_FALSE(s.chat.notice);
    EXPECT_FALSE(s.quick_start.error);
    EXPECT_FALSE(s.panels.brain_form);
    EXPECT_FALSE(s.zuveza_panel.new_memory);

    // Without a pool the switches change in memory; pixelpack reaches the environment at once.
    send(msg::Settings{ui::settings::settings_msg::PixelPackToggled{true}});
    EXPECT_TRUE(s.settings.pixelpack);
    EXPECT_EQ(envstore::get("TARNVIK_PIXELPACK"), std::optional<std::string>("true"));
    send(msg::Settings{ui::settings::settings_msg::PixelPackToggled{false}});
    // Switching off writes the text "false" and does not remove the variable, so a reader finds a
    // value in both positions.
    EXPECT_EQ(envstore::get("TARNVIK_PIXELPACK"), std::optional<std::string>("false"));
    // The language is changed for the whole process here; TearDown puts Portuguese back for the
    // next test.
    send(msg::Settings{ui::settings::settings_msg::LangSelected{UiLanguage::Zh}});
    EXPECT_EQ(current_ui_language(), UiLanguage::Zh);
}

TEST_F(UpdateTest, GeneralInputIsDispatchedOnce) {
    // The input is still empty, so nothing is dispatched. The log line is the witness used
    // throughout this test, since the task itself is not looked at.
    send(msg::SendRequest{});
    EXPECT_FALSE(capture->contains("Despachando"));
    send(msg::InputChanged{"primeiro"});
    send(msg::SendRequest{});
    EXPECT_TRUE(capture->contains("Despachando prompt assíncrono: primeiro"));
    EXPECT_TRUE(s.general_input.empty());
    send(msg::InputChanged{"segundo"});
    EXPECT_EQ(s.general_input, "segundo");
    // No message between the two sends reports an end to the first, and the second is not
    // dispatched: its text never reaches the log, although typing it was accepted.
    send(msg::SendRequest{});
    EXPECT_FALSE(capture->contains("segundo"));
}

TEST_F(UpdateTest, StreamEventsAreGatedByRequestAndGeneration) {
    start_turn(5);
    // Request 4 is not the current one, so its count of 9 is dropped; the same event with number 5
    // is taken.
    send(msg::Chat{chat::chat_msg::CouncilRecall{4, 9}});
    EXPECT_EQ(s.chat.recalled_memory_count, 0u);
    send(msg::Chat{chat::chat_msg::CouncilRecall{5, 2}});
    EXPECT_EQ(s.chat.recalled_memory_count, 2u);
    send(msg::Chat{chat::chat_msg::AiToken{4, "velho"}});
    send(msg::Chat{chat::chat_msg::AiToken{5, "Olá"}});
    send(msg::Chat{chat::chat_msg::AiToken{5, ", mundo"}});
    send(msg::Chat{chat::chat_msg::AiFallback{5, "GGUF Local — tiny"}});
    // This number is ahead of the current request, while the stale token above was behind it. Both
    // are dropped, so the gate asks for equality and not merely for a number that is recent
    // enough.
    send(msg::Chat{chat::chat_msg::AiLoadProgress{6, {ai::LoadPhase::Loading, 0.5f, "x"}}});
    EXPECT_EQ(s.chat.transcript.back().content, "Olá, mundo");
    EXPECT_EQ(s.chat.transcript.back().label, std::optional<std::string>("GGUF Local — tiny"));
    EXPECT_FALSE(s.chat.last_load_progress);

    // The end reloads the sessions and the usage ledger.
    const auto& db = panels_database();
    // Stored before the turn ends, so the reloads that the end asks for have something new to
    // bring back.
    const std::string session = testing::add_test_session(db, "conversa");
    testing::add_test_usage_row(db, "tel-1", "glm-5.2");
    auto done = send(msg::Chat{chat::chat_msg::AiDone{5}});
    EXPECT_FALSE(s.chat.generating);
    EXPECT_FALSE(s.chat.cancel_handle);
    EXPECT_EQ(done.job_names(),
              (std::vector<std::string>{"embeddings_upgrade", "panels.load_recent_sessions",
                                        "panels.load_usage_ledger"}));
    // The embeddings job is left out because this test is about the two lists; the loads run and
    // their messages go through the update.
    testing::settle_app(s, std::move(done), {"embeddings_upgrade"});
    ASSERT_EQ(s.panels.recent_sessions.size(), 1u);
    EXPECT_EQ(s.panels.recent_sessions[0].id, session);
    ASSERT_EQ(s.panels.usage_rows.size(), 1u);
    EXPECT_EQ(s.panels.usage_rows[0].model, "glm-5.2");

    // After the end: tokens are dropped, plans and metrics of the current request are kept.
    send(msg::Chat{chat::chat_msg::AiToken{5, " tarde"}});
    // The number still matches, but the turn is no longer generating. Tokens need both conditions,
    // so the finished answer cannot grow.
    EXPECT_EQ(s.chat.transcript.back().content, "Olá, mundo");
    ai::GgufGenerationMetrics metrics;
    metrics.generated_tokens = 42;
    // Metrics need only the matching number. They are accepted here although generating is already
    // false, as is the context plan further down.
    send(msg::Chat{chat::chat_msg::AiMetrics{5, metrics}});
    ASSERT_TRUE(s.chat.last_metrics);
    EXPECT_EQ(s.chat.last_metrics->generated_tokens, 42u);
    send(msg::Chat{chat::chat_msg::AiContextPlanned{4, ai::GgufContextPlan{}}});
    EXPECT_FALSE(s.chat.last_context_plan);
    send(msg::Chat{chat::chat_msg::AiContextPlanned{5, ai::GgufContextPlan{}}});
    EXPECT_TRUE(s.chat.last_context_plan);
    send(msg::Chat{chat::chat_msg::AiForwarderFinished{5}});
    EXPECT_TRUE(capture->contains("AI stream forwarder stopped generation=5"));
}

// A send routes by the local model the views show (the fact as last read), whatever the
// environment names at the moment of the send.
TEST_F(UpdateTest, TheChatsRoutingTakesTheLocalModelTheViewsShow) {
    // The variable belongs to the process, not to the fixture, so its earlier value is saved here
    // and put back at the end.
    const auto kept = envstore::get("TARNVIK_GGUF_MODEL");
    const auto model = dir / "tiny.gguf";
    tarnvik::testing::write_file(model, "GGUF");
    const std::string no_ai =
        "Nenhuma IA configurada. Adicione uma chave em IAs & Chaves ou configure um modelo local.";
    // Each case names the model in exactly one of the two places, so the outcome shows which of
    // them routing reads.
    struct Case {
        const char* what;
        bool shown;       // the fact names the model
        bool in_the_env;  // TARNVIK_GGUF_MODEL names it
    };
    for (const Case c : {Case{"shown, gone from the environment", true, false},
                         Case{"in the environment, not shown", false, true}}) {
        // A new state for each case keeps the first case's transcript, generating flag and notice
        // out of the second.
        s = bare_state();
        if (c.shown) s.panels.local_model.model_path = model;
        if (c.in_the_env) {
            envstore::set("TARNVIK_GGUF_MODEL", model.string());
        } else {
            // Removed explicitly, since the first case sets nothing and the variable could already
            // be present where the tests run.
            envstore::unset("TARNVIK_GGUF_MODEL");
        }
        s.chat.composer_text = "olá";
        // The request is never run; its job name is enough to show that a route was found.
        const auto task = send(msg::Chat{chat::chat_msg::SendCouncilPrompt{}});
        if (c.shown) {
            EXPECT_EQ(task.job_names(), std::vector<std::string>{"chat.request"}) << c.what;
            EXPECT_FALSE(s.chat.notice) << c.what;
        } else {
            EXPECT_TRUE(task.is_none()) << c.what;
            EXPECT_EQ(s.chat.notice, std::optional<std::string>(no_ai)) << c.what;
        }
    }
    if (kept) {
        envstore::set("TARNVIK_GGUF_MODEL", *kept);
    } else {
        // A variable that was absent before has to be absent again, not set to an empty text.
        envstore::unset("TARNVIK_GGUF_MODEL");
    }
}

TEST_F(UpdateTest, DoneWithOnlyReasoningAndFailureAfterPartialText) {
    // Once the reasoning block is taken out only blanks remain, so the answer counts as empty. Its
    // entry is removed, leaving the question alone, and the notice explains why.
    start_turn(1, "<think>pensando…</think>  ");
    // No reloads follow this ending, unlike a turn that finished with an answer.
    EXPECT_TRUE(send(msg::Chat{chat::chat_msg::AiDone{1}}).is_none());
    ASSERT_EQ(s.chat.transcript.size(), 1u);
    EXPECT_EQ(s.chat.notice,
              std::optional<std::string>(
                  "A resposta terminou durante o raciocínio interno. Tente novamente "
                  "ou aumente o limite de saída do modelo local."));

    // The mark added to the partial answer follows the interface language, so English is expected
    // in it below.
    set_ui_language(UiLanguage::En);
    start_turn(2, "abc");
    // The partial text is kept with the mark after it, and the raw provider error is turned into a
    // readable notice about limits and quota.
    send(msg::Chat{chat::chat_msg::AiFailed{2, "HTTP 429 Too Many Requests"}});
    EXPECT_EQ(s.chat.transcript.back().content,
              "abc\n\n[Generation interrupted by an error — try again]");
    EXPECT_EQ(s.chat.notice, std::optional<std::string>(
                                 "O provedor limitou as solicitações ou a cota terminou. Aguarde "
                                 "um pouco ou revise o plano da conta."));
    EXPECT_FALSE(s.chat.generating);

    // The block is never closed here. It still counts as reasoning only, so the entry is dropped
    // instead of being kept with an interruption mark.
    start_turn(3, "<think>só raciocínio");
    send(msg::Chat{chat::chat_msg::AiFailed{3, "boom"}});
    EXPECT_EQ(s.chat.transcript.size(), 1u);
}

// A failed turn takes down the chip of a load that never finished; a finished load stays shown.
TEST_F(UpdateTest, AFailedTurnLeavesNoUnfinishedLoadShown) {
    // The last phase reported before the failure, and whether the progress should survive it. Only
    // Ready counts as finished.
    const struct {
        ai::LoadPhase reached;
        bool still_shown;
    } cases[] = {{ai::LoadPhase::Loading, false},
                 {ai::LoadPhase::Fitting, false},
                 {ai::LoadPhase::Ready, true}};
    // Incremented before each turn, so the cases use requests 21, 22 and 23 and the events always
    // carry the number of the turn just started.
    uint64_t request = 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.reached));
        start_turn(++request);
        send(msg::Chat{chat::chat_msg::AiLoadProgress{request, {c.reached, 0.08f, "modelo.gguf"}}});
        // The progress must be showing before the failure; otherwise the cases that expect it gone
        // would pass without testing anything.
        ASSERT_TRUE(s.chat.last_load_progress);
        send(msg::Chat{chat::chat_msg::AiFailed{request, "falha ao carregar o modelo GGUF"}});
        EXPECT_FALSE(s.chat.generating);
        EXPECT_EQ(s.chat.last_load_progress.has_value(), c.still_shown);
        // The state is shared by all the cases, so progress that survived one must not be taken
        // for the next one's.
        s.chat.last_load_progress.reset();
    }
}

TEST_F(UpdateTest, CancelRetryAndEscalation) {
    start_turn(7, "parcial");
    // Copied before the cancel because the state may let go of its own. Copies share the same
    // signal, so this one shows whether it was triggered.
    const auto handle = *s.chat.cancel_handle;
    send(msg::Chat{chat::chat_msg::CancelAi{}});
    EXPECT_TRUE(handle.is_cancelled());
    // Cancelling moves the sequence from 7 to 8. That is what makes late events of request 7 fail
    // the gate, with no need to wait for the stream to stop.
    EXPECT_EQ(s.chat.request_seq, 8u);
    EXPECT_EQ(s.chat.transcript.back().content, "parcial\n\n[Geração interrompida pelo operador]");
    // A late token of the stopped request is harmless.
    send(msg::Chat{chat::chat_msg::AiToken{7, "x"}});
    EXPECT_EQ(s.chat.transcript.back().content, "parcial\n\n[Geração interrompida pelo operador]");

    // Retry needs an interrupted prompt.
    EXPECT_TRUE(send(msg::Chat{chat::chat_msg::RetryAi{}}).is_none());
    // start_turn builds the transcript by hand and records no prompt, so there is nothing to retry
    // even though a turn was just stopped.
    EXPECT_EQ(s.chat.notice, std::optional<std::string>(
                                 "Não há um prompt interrompido disponível para nova tentativa."));

    // Escalation: nothing without a last prompt or while generating.
    EXPECT_TRUE(send(msg::Chat{chat::chat_msg::EscalateLast{}}).is_none());
    s.chat.last_prompt = "de novo";
    // A send with no AI to route to returns no task, so one is supplied before the escalations.
    // The first refusal below can then come only from the turn in progress.
    testing::give_a_brain(s);
    s.chat.generating = true;
    EXPECT_TRUE(send(msg::Chat{chat::chat_msg::EscalateLast{}}).is_none());
    s.chat.generating = false;
    auto t = send(msg::Chat{chat::chat_msg::EscalateLast{}});
    EXPECT_FALSE(s.chat.escalate_next);  // set for this send and spent by its routing
    EXPECT_EQ(t.job_names(), std::vector<std::string>{"chat.request"});
    EXPECT_TRUE(s.chat.generating);
    // A send appends two entries, the prompt and then the answer to be filled, so the prompt is
    // the one before last.
    EXPECT_EQ(s.chat.transcript[s.chat.transcript.size() - 2].content, "de novo");

    // Ctrl+Enter sends only on the Council screen, idle, with text.
    s.chat.generating = false;
    // Cleared by hand: the request's job was never run, so no end will arrive to do it.
    s.chat.composer_text = "olá";
    s.screen = Screen::Command;
    EXPECT_TRUE(send(msg::ShortcutSend{}).is_none());
    s.screen = Screen::Council;
    // Blanks alone count as no text, so the shortcut does nothing even on the right screen.
    s.chat.composer_text = "   ";
    EXPECT_TRUE(send(msg::ShortcutSend{}).is_none());
    s.chat.composer_text = "olá";
    EXPECT_EQ(send(msg::ShortcutSend{}).job_names(), std::vector<std::string>{"chat.request"});
}

TEST_F(UpdateTest, AttachmentsRecoveryAndCopies) {
    s.chat.pending_attachment = chat_attachment::File{"a.txt", "conteúdo"};
    s.chat.notice = "aviso";
    // A successful result that holds no file changes nothing: the earlier attachment and the
    // notice both stay.
    send(msg::Chat{chat::chat_msg::ChatFileLoaded{
        TextResult<std::optional<ChatAttachment>>(std::optional<ChatAttachment>())}});
    EXPECT_TRUE(s.chat.pending_attachment);
    EXPECT_EQ(s.chat.notice, std::optional<std::string>("aviso"));
    send(msg::Chat{chat::chat_msg::ChatFileLoaded{Err(std::string("arquivo grande demais"))}});
    EXPECT_EQ(s.chat.notice, std::optional<std::string>("arquivo grande demais"));
    // A file that did load replaces the earlier one and clears the notice left by the failure.
    send(msg::Chat{chat::chat_msg::ChatFileLoaded{TextResult<std::optional<ChatAttachment>>(
        std::optional<ChatAttachment>(chat_attachment::File{"b.md", "x"}))}});
    EXPECT_EQ(s.chat.pending_attachment->name(), "b.md");
    EXPECT_FALSE(s.chat.notice);
    EXPECT_TRUE(capture->contains("anexo do chat carregado: b.md"));

    Recovery r;
    r.draft = "  rascunho  ";
    s.recovery = r;
    s.screen = Screen::Settings;
    send(msg::RestoreRecovery{});
    EXPECT_EQ(s.chat.composer_text, "  rascunho  ");
    EXPECT_EQ(s.screen, Screen::Council);
    // The first restore used the draft up, so a second one must not overwrite what has been typed
    // since.
    s.chat.composer_text = "outro";
    send(msg::RestoreRecovery{});
    EXPECT_EQ(s.chat.composer_text, "outro");

    std::vector<std::string> copied;
    // The writer holds the local list by reference, so no copy job may run after this test's body
    // has ended.
    s.services.write_clipboard = [&](const std::string& t) { copied.push_back(t); };
    // The same kind of block appears in both entries to show the difference by role: a user's text
    // is copied exactly, while an answer loses its reasoning and the blanks around it.
    s.chat.transcript = {{"<think>nada</think>pergunta", std::nullopt, chat::ChatRole::User},
                         {"<think>x</think> resposta ", std::nullopt, chat::ChatRole::Assistant}};
    // Index 2 equals the number of entries, the first position past the end, and yields no task.
    EXPECT_TRUE(send(msg::Chat{chat::chat_msg::CopyChatMessage{2}}).is_none());
    auto t0 = send(msg::Chat{chat::chat_msg::CopyChatMessage{0}});
    auto t1 = send(msg::Chat{chat::chat_msg::CopyChatMessage{1}});
    EXPECT_EQ(t1.job_names(), std::vector<std::string>{"clipboard.copy"});
    EXPECT_TRUE(run_here(std::move(t0)).empty());
    run_here(std::move(t1));
    EXPECT_EQ(copied, (std::vector<std::string>{"<think>nada</think>pergunta", "resposta"}));
}

// A copy goes to the writer of the state it was made in, never to another state's.
TEST_F(UpdateTest, CopiesGoToTheirOwnStatesClipboard) {
    std::vector<std::string> mine, theirs;
    s.services.write_clipboard = [&](const std::string& t) { mine.push_back(t); };
    AppState other = bare_state();
    other.services.write_clipboard = [&](const std::string& t) { theirs.push_back(t); };
    s.council.report = "relatório";
    other.council.report = "outro";
    // Made from the first state but run only after the other state's copy. A writer looked up in
    // some shared place at run time would send this text to the wrong list.
    auto mine_task = send(msg::Council{council_msg::CopyReport{}});
    run_here(app_update(other, msg::Council{council_msg::CopyReport{}}));
    run_here(std::move(mine_task));
    EXPECT_EQ(mine, std::vector<std::string>{"relatório"});
    EXPECT_EQ(theirs, std::vector<std::string>{"outro"});
    // A state without a writer drops the copy.
    AppState none = bare_state();
    none.council.report = "nada";
    EXPECT_TRUE(run_here(app_update(none, msg::Council{council_msg::CopyReport{}})).empty());
    // The two earlier copies are the only ones written, so the text of the state without a writer
    // reached neither list.
    EXPECT_EQ(mine.size() + theirs.size(), 2u);
}

// The council's own arms take the council's state alone: no application state, no pool.
TEST(CouncilUpdateTest, ChangesTheCouncilStateAlone) {
    CouncilState c;
    const council::CouncilContext ctx;
    // Events are accepted for the run named by task_id, so the run is set up by hand before any
    // are sent.
    c.running = true;
    c.task_id = "task-run";
    council::council_update(c, council_msg::BriefChanged{"brief"}, ctx);
    council::council_update(c, council_msg::ObjectionToggle{}, ctx);
    council::council_update(c, council_msg::ObjectionChanged{"discordo"}, ctx);
    council::council_update(
        c,
        council_msg::Event{
            {"task-run", council_event::Position{2, "Cético", "zai:glm", "glm", "texto", 0.5f}}},
        ctx);
    council::council_update(
        c,
        council_msg::Event{
            {"task-run", council_event::Agreement{AgreementSummary{2, 0.75f, 3, 3, 2, true}}}},
        ctx);
    EXPECT_EQ(c.brief, "brief");
    EXPECT_TRUE(c.objection_open);
    ASSERT_EQ(c.entries.size(), 1u);
    EXPECT_EQ(c.entries[0].content, "texto");
    EXPECT_EQ(c.entries[0].vote, std::optional<float>(0.5f));
    ASSERT_EQ(c.agreements.size(), 1u);
    EXPECT_TRUE(c.agreements[0].reached);

    // Results of a finished run are filled in directly, so that the two messages below have
    // something to clear. Their effect is checked only after both have been applied.
    c.report = "# Relatório";
    c.report_summary = AgreementSummary{};
    c.approved = true;
    c.evidence = CouncilEvidence{"bundle-1", "achados", std::nullopt};
    council::council_update(c, council_msg::ClearResearch{}, ctx);
    council::council_update(c, council_msg::Discard{}, ctx);
    EXPECT_FALSE(c.evidence);
    EXPECT_FALSE(c.report);
    EXPECT_FALSE(c.report_summary);
    EXPECT_FALSE(c.approved);
    EXPECT_TRUE(c.objection.empty());
    EXPECT_FALSE(c.objection_open);
}

TEST_F(UpdateTest, CouncilArms) {
    // Seat models: only seats 0..3 and offered ids.
    s.council.brain_options = {{"openai:gpt-5.6-luna", "OpenAI"}, {"zai:glm-5.2", "ZAI"}};
    // Seat 4 is the first index past the four seats, and the next message names a valid seat with
    // an id that is not offered. Neither may change the array.
    send(msg::Council{council_msg::SeatModelChanged{4, "zai:glm-5.2"}});
    send(msg::Council{council_msg::SeatModelChanged{1, "anthropic:x"}});
    EXPECT_EQ(s.council.seat_brain_ids, (std::array<std::string, 4>{}));
    send(msg::Council{council_msg::SeatModelChanged{2, "zai:glm-5.2"}});
    EXPECT_EQ(s.council.seat_brain_ids[2], "zai:glm-5.2");

    // Resend: nothing with a blank objection.
    s.council.objection = " \n ";
    EXPECT_TRUE(send(msg::Council{council_msg::Resend{}}).is_none());
    // A resend with an objection still needs a brief; without one nothing starts.
    s.council.objection = "  discordo  ";
    // A long report and an objection are both present, yet nothing starts: neither stands in for
    // the missing brief.
    s.council.report = std::string(5000, 'r');
    EXPECT_TRUE(send(msg::Council{council_msg::Resend{}}).is_none());
    EXPECT_FALSE(s.council.running);

    // Events: an empty phase is ignored; seats match by role; a fallback without an error
    // keeps the seat's earlier error.
    s.council.running = true;
    s.council.task_id = "task-run";
    s.council.phase = "Rodada 1";
    send(msg::Council{council_msg::Event{{"task-run", council_event::Phase{""}}}});
    EXPECT_EQ(s.council.phase, "Rodada 1");
    // Another run's event is dropped.
    send(msg::Council{council_msg::Event{{"task-old", council_event::Phase{"antiga"}}}});
    EXPECT_EQ(s.council.phase, "Rodada 1");
    // The seat's first event creates its entry. The later ones carry the same role and must update
    // that entry, so the count stays at 1.
    send(msg::Council{
        council_msg::Event{{"task-run", council_event::Seat{1, "Cético", "A · m", SeatPhase::Failed,
                                                            std::nullopt, "caiu"}}}});
    send(msg::Council{council_msg::Event{
        {"task-run",
         council_event::Seat{1, "Cético", "B · n", SeatPhase::Running, "A · m", std::nullopt}}}});
    ASSERT_EQ(s.council.seats.size(), 1u);
    EXPECT_EQ(s.council.seats[0].model, "B · n");
    EXPECT_EQ(s.council.seats[0].error, std::optional<std::string>("caiu"));
    send(msg::Council{council_msg::Event{
        {"task-run", council_event::Seat{1, "Cético", "B · n", SeatPhase::Complete, std::nullopt,
                                         std::nullopt}}}});
    // A missing error has two meanings by phase: while Running it keeps the earlier "caiu", and on
    // Complete it clears it.
    EXPECT_FALSE(s.council.seats[0].error);

    // The report stops the run and reloads History; without the ledger's database the
    // recording fails and says so.
    const std::string session = testing::add_test_session(panels_database(), "conselho");
    auto report = send(msg::Council{council_msg::Event{
        {"task-run", council_event::Report{"# Relatório", AgreementSummary{}}}}});
    EXPECT_FALSE(s.council.running);
    EXPECT_EQ(s.council.report, std::optional<std::string>("# Relatório"));
    EXPECT_EQ(s.council.error, std::optional<std::string>("ledger SQLite indisponível"));
    // Only the History load is run; the task's other jobs are passed over by name.
    for (auto& job : report.jobs()) {
        if (job.name != "panels.load_recent_sessions") continue;
        if (auto m = job.run()) (void)send(std::move(*m));
    }
    ASSERT_EQ(s.panels.recent_sessions.size(), 1u);
    EXPECT_EQ(s.panels.recent_sessions[0].id, session);

    // Commission without a report ends right after the brief.
    s.council.report.reset();
    send(msg::CommissionScriptorium{"brief"});
    EXPECT_EQ(s.scriptorium_panel.prompt,
              "Pesquise evidências, contradições e riscos para este brief do Council "
              "Tarnvik:\nbrief");
    EXPECT_EQ(s.council_mode, CouncilMode::Scriptorium);

    // A bundle keeps a non-blank brief and becomes the evidence.
    ResearchBundle b;
    b.id = "bundle-j";
    b.job_id = "j";
    b.artifact_markdown = "# achados";
    b.question.raw_prompt = "pergunta original";
    // The bundle is placed in the panel directly, as if research had finished, and sending it to
    // the council is what gets tested.
    s.scriptorium_panel.bundle = b;
    s.council.brief = "meu brief";
    send(msg::ScriptoriumPanel{research::scriptorium_msg::SendBundleToCouncil{}});
    EXPECT_EQ(s.council.brief, "meu brief");
    ASSERT_TRUE(s.council.evidence);
    EXPECT_EQ(s.council.evidence->text, "# achados");
    EXPECT_EQ(s.council_mode, CouncilMode::Council);
    // A brief of blanks counts as none, so it is replaced by the question's original prompt; the
    // non-blank one above was left alone.
    s.council.brief = "  ";
    send(msg::ScriptoriumPanel{research::scriptorium_msg::SendBundleToCouncil{}});
    EXPECT_EQ(s.council.brief, "pergunta original");

    // Cancel triggers the handle and says so in the phase.
    s.council.running = true;
    s.council.cancel = runtime::new_cancel_handle();
    // Copied first because the state drops its own handle on cancel, and the signal could not be
    // checked through it afterwards.
    const auto handle = *s.council.cancel;
    send(msg::Council{council_msg::Cancel{}});
    EXPECT_TRUE(handle.is_cancelled());
    EXPECT_FALSE(s.council.cancel);
    EXPECT_EQ(s.council.phase, "Deliberação cancelada");
}

TEST_F(UpdateTest, WorkerReadyKeepsTheFirstWorker) {
    ScriptoriumWorker first = research::new_scriptorium_worker();
    ScriptoriumWorker second = research::new_scriptorium_worker();
    send(msg::ScriptoriumWorkerReady{TextResult<ScriptoriumWorker>(first)});
    send(msg::ScriptoriumWorkerReady{TextResult<ScriptoriumWorker>(second)});
    ASSERT_TRUE(s.scriptorium_worker);
    // Identity is compared and not content, since two new workers could look alike. A late second
    // worker must not replace the one already in use.
    EXPECT_TRUE(s.scriptorium_worker->same_worker_as(first));
    EXPECT_TRUE(capture->contains("ignored stale Scriptorium worker initialization"));
    send(msg::ScriptoriumWorkerReady{Err(std::string("sem runtime"))});
    EXPECT_TRUE(
        capture->contains("Scriptorium indisponível durante a inicialização error=sem runtime"));
}

TEST_F(UpdateTest, NewSessionResetsTheChat) {
    // Everything that a new session must clear is filled in first, including a council run, so
    // each check below has a value to lose.
    start_turn(3, "meio");
    s.chat.session_id = "sess-1";
    s.chat.composer_text = "texto";
    s.chat.pending_attachment = chat_attachment::File{"a", "b"};
    s.council.cancel = runtime::new_cancel_handle();
    s.council.running = true;
    // Starting away from Council makes the change of screen visible.
    s.screen = Screen::History;
    send(msg::ShortcutNewSession{});
    EXPECT_TRUE(s.chat.transcript.empty());
    EXPECT_FALSE(s.chat.session_id);
    EXPECT_TRUE(s.chat.composer_text.empty());
    EXPECT_FALSE(s.chat.pending_attachment);
    EXPECT_FALSE(s.council.running);
    EXPECT_FALSE(s.chat.generating);
    EXPECT_EQ(s.screen, Screen::Council);
}

TEST_F(UpdateTest, ScreenDelegation) {
    // Memory edits are followed by an embeddings upgrade; a failed index run is not.
    auto save = send(msg::ZuvezaPanel{memory::zuveza_msg::SaveMemory{}});
    EXPECT_EQ(save.job_names(), std::vector<std::string>{"embeddings_upgrade"});
    // A failed run returns no task, while one that reports counts asks for the upgrade of what it
    // indexed.
    EXPECT_TRUE(send(msg::ZuvezaPanel{memory::zuveza_msg::WorkspaceIndexed{Err(std::string("x"))}})
                    .is_none());
    EXPECT_EQ(send(msg::ZuvezaPanel{memory::zuveza_msg::WorkspaceIndexed{IndexCounts{1, 2, 3}}})
                  .job_names(),
              std::vector<std::string>{"embeddings_upgrade"});

    // Home targets.
    s.screen = Screen::Command;
    EXPECT_TRUE(
        send(msg::CathedralCommand{home::command_msg::Go{CommandTarget::Quorvandi}}).is_none());
    // This target leaves the screen as it was, in contrast to the two that follow.
    EXPECT_EQ(s.screen, Screen::Command);
    send(msg::CathedralCommand{home::command_msg::Go{CommandTarget::Council}});
    EXPECT_EQ(s.screen, Screen::Council);
    EXPECT_EQ(s.council_mode, CouncilMode::Council);
    send(msg::CathedralCommand{home::command_msg::Go{CommandTarget::Zuveza}});
    EXPECT_EQ(s.screen, Screen::ZuvezaMap);
    auto poll = send(msg::CathedralCommand{home::command_msg::PollTick{now_instant()}});
    EXPECT_EQ(poll.job_names(), std::vector<std::string>{"command.snapshot_load"});

    // Dashboard: the composer is the shell's; Send moves the text into the chat.
    testing::give_a_brain(s);
    send(msg::Dashboard{sessions::dashboard_msg::ComposerChanged{"  do painel "}});
    EXPECT_EQ(s.dashboard.composer, "  do painel ");
    auto t = send(msg::Dashboard{sessions::dashboard_msg::Send{}});
    EXPECT_TRUE(s.dashboard.composer.empty());
    EXPECT_EQ(s.screen, Screen::Council);
    EXPECT_EQ(t.job_names(), std::vector<std::string>{"chat.request"});
    // The composer keeps the text exactly as typed and the blanks go only on sending. The
    // transcript was empty before, so the prompt is its first entry.
    EXPECT_EQ(s.chat.transcript.front().content, "do painel");

    // The embeddings count is logged only when something was upgraded.
    send(msg::EmbedsUpgraded{0});
    EXPECT_FALSE(capture->contains("memórias promovidas"));
    send(msg::EmbedsUpgraded{3});
    EXPECT_TRUE(capture->contains("3 memórias promovidas a embeddings semânticos"));
}

TEST_F(UpdateTest, PanelsMessagesRearmAfterBrainChanges) {
    auto t = send(msg::Module{panels::panels_msg::BrainTest{"openai"}});
    EXPECT_EQ(t.job_names(), std::vector<std::string>{"brain_test:openai"});
    auto tested = run_here(std::move(t));
    ASSERT_EQ(tested.size(), 1u);
    // The job's message comes back wrapped as a Module message, so the update will route it to the
    // same panels. Only its kind is checked, not whether the brain answered.
    ASSERT_TRUE(holds<msg::Module>(tested[0]));
    EXPECT_TRUE(std::holds_alternative<panels::panels_msg::BrainTested>(
        get_if<msg::Module>(tested[0])->inner.v));

    // A label that no list offers, and a poll instant that is set, so that falling back to AUTO
    // and clearing the instant both show.
    s.chat.picked_brain_label = "Brain que sumiu — m";
    s.command_panel.last_poll = now_instant();
    // A synced list changes no key: the lists follow at once, from the keys already read.
    EXPECT_TRUE(send(msg::Module{panels::panels_msg::BrainModelsSynced{
                         "openai", std::vector<std::string>{"gpt-x"}}})
                    .is_none());
    EXPECT_EQ(s.chat.picked_brain_label, "AUTO");
    EXPECT_FALSE(s.command_panel.last_poll);
    EXPECT_EQ(s.chat.brain_labels.front(), "AUTO");

    // The custom brains arrive from their own job: routing and the pickers follow them.
    CustomBrain brain;
    brain.id = 3;
    brain.name = "Casa";
    brain.base_url = "http://127.0.0.1:9/v1";
    brain.model = "qwen3";
    panels::panels_msg::CustomBrainsLoaded loaded;
    // The list enters through the message, as it would from its job. The same brain must then
    // appear in the credentials used for routing and in the chat's picker as its name and model
    // joined.
    loaded.brains = panels::CustomBrainList{brain};
    EXPECT_TRUE(send(msg::Module{std::move(loaded)}).is_none());
    ASSERT_EQ(s.credentials.custom_brains.size(), 1u);
    EXPECT_EQ(s.credentials.custom_brains[0].name, "Casa");
    EXPECT_NE(std::find(s.chat.brain_labels.begin(), s.chat.brain_labels.end(), "Casa — qwen3"),
              s.chat.brain_labels.end());
}

// A key stored, then the custom brains' list arriving before that credentials load reports:
// the load that replaces it still builds the new research worker, and the one after does not.
TEST_F(UpdateTest, ALaterCredentialsLoadKeepsTheNewWorkerOfTheOneItReplaces) {
    // Both loads are run while their messages are held back, so the second is made before the
    // first has reported.
    auto worker = run_here(read_keys(s, true));
    auto only_credentials = run_here(read_keys(s, false));
    ASSERT_EQ(worker.size(), 1u);
    ASSERT_EQ(only_credentials.size(), 1u);
    const auto* replacing = get_if<msg::CredentialsLoaded>(only_credentials[0]);
    ASSERT_TRUE(replacing);
    // This load was asked for without a worker. The wish is carried over from the one it replaces;
    // otherwise dropping that one would lose the new worker.
    EXPECT_TRUE(replacing->new_worker);
    (void)send(std::move(worker[0]));  // replaced: dropped
    (void)send(std::move(only_credentials[0]));
    // The accepted load has used up the request, so a later one must not ask for a worker again.
    auto next = run_here(read_keys(s, false));
    ASSERT_EQ(next.size(), 1u);
    ASSERT_TRUE(get_if<msg::CredentialsLoaded>(next[0]));
    EXPECT_FALSE(get_if<msg::CredentialsLoaded>(next[0])->new_worker);
}

TEST_F(UpdateTest, OnboardingSteps) {
    // Steps move only while onboarding is active.
    s.onboarding.active = false;
    send(msg::Onboarding{ui::onboarding::onboarding_msg::Next{}});
    EXPECT_EQ(s.onboarding.step, 0);
    s.onboarding.active = true;
    // Five moves over steps 0 to 3: the last two must stay at 3, and the five moves back must stop
    // at 0.
    for (int i = 0; i < 5; ++i) send(msg::Onboarding{ui::onboarding::onboarding_msg::Next{}});
    EXPECT_EQ(s.onboarding.step, 3);
    for (int i = 0; i < 5; ++i) send(msg::Onboarding{ui::onboarding::onboarding_msg::Back{}});
    EXPECT_EQ(s.onboarding.step, 0);
    // Stored before the message is sent, since the job reads the list when settle_app runs it.
    testing::add_test_custom_brain(panels_database(), "Casa");
    // The list is read in the job returned, then arrives.
    testing::settle_app(s,
                        send(msg::Onboarding{ui::onboarding::onboarding_msg::ConfigureBrains{}}));
    EXPECT_FALSE(s.onboarding.active);
    EXPECT_EQ(s.screen, Screen::Brains);
    ASSERT_EQ(s.panels.custom_brains.size(), 1u);
    EXPECT_EQ(s.panels.custom_brains[0].name, "Casa");
}

TEST_F(UpdateTest, QuickKeyRefusals) {
    // Seven characters once trimmed but nine with the blanks. The refusal shows that the length is
    // measured without them.
    send(msg::QuickStart{quick_start::quick_start_msg::KeyChanged{" 1234567 "}});
    send(msg::QuickStart{quick_start::quick_start_msg::KeySubmit{}});
    EXPECT_EQ(s.quick_start.error, std::optional<std::string>("Cole a chave completa."));
    EXPECT_EQ(s.quick_start.input, " 1234567 ");  // a refused key stays for correction
    // Typing again removes the refusal at once, before another submit.
    send(msg::QuickStart{quick_start::quick_start_msg::KeyChanged{"12345678"}});
    EXPECT_FALSE(s.quick_start.error);
    send(msg::QuickStart{quick_start::quick_start_msg::ProviderPicked{"gemini"}});
    // The eight-character key brings neither the length error nor a task, and it stays in the
    // field.
    EXPECT_TRUE(send(msg::QuickStart{quick_start::quick_start_msg::KeySubmit{}}).is_none());
    EXPECT_FALSE(s.quick_start.error);
    EXPECT_EQ(s.quick_start.input, "12345678");
}

TEST_F(UpdateTest, DiagnosticsStatusFollowsTheExport) {
    // The status changes as soon as the message is handled, before any job runs. The job is not
    // run here; its two outcomes are sent by hand.
    auto t = send(msg::ExportDiagnostics{});
    EXPECT_EQ(s.diagnostics_status, std::optional<std::string>("Escolha onde salvar…"));
    EXPECT_EQ(t.job_names(), std::vector<std::string>{"diagnostics.export"});
    send(msg::DiagnosticsExported{TextResult<std::string>(std::string("/tmp/relatorio.txt"))});
    EXPECT_EQ(s.diagnostics_status, std::optional<std::string>("/tmp/relatorio.txt"));
    // Success and failure write to the same field, so the latest outcome replaces the one before
    // it.
    send(msg::DiagnosticsExported{Err(std::string("cancelado"))});
    EXPECT_EQ(s.diagnostics_status, std::optional<std::string>("cancelado"));
}

}  // namespace
}  // namespace tarnvik::ui::app
