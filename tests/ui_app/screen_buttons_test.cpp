// Every button of the chat, memory, sessions, home, research and panels screens, sent through
// the application's update: each one changes the state it owns or starts the work it names, so
// a button whose handling went missing fails here.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_test_support.hpp"
#include "envstore/envstore.hpp"
#include "settle.hpp"
#include "ui/app/update.hpp"
#include "ui/common/language.hpp"

namespace tarnvik::ui::app {
namespace {

using namespace state;
using namespace common;

// One button: the state it is pressed in, the message it sends, and what must follow.
struct Press {
    const char* what;
    // Runs on the fresh state just before the message is sent. It may be null, which `run` takes
    // as nothing to prepare.
    std::function<void(AppState&)> given;
    // A factory, not a message: the table holds callables, and the message is built only when its
    // button's turn comes, then handed to the update as a temporary.
    std::function<Message()> message;
    // Sees the state after the update and the task it returned, whose jobs have not run. It must
    // be set, because `run` calls it without a check. An ASSERT that fails inside it returns from
    // this callable only, so the presses after it are still tried.
    std::function<void(const AppState&, const AppTask&)> then;
};

// Gives each test its own temporary folder with a real database in it. Tests describe buttons as a
// table of `Press` and hand it to `run`, which builds a state over that database for each one,
// sends the message through `app_update` and checks the state and the returned task. The jobs in
// that task are looked at by name and not carried out; only the stored chat turn test runs them.
class ScreenButtonsTest : public ::testing::Test {
  protected:
    // Opened here, and not in the member's initializer, so every test starts on a database file in
    // its own new folder.
    void SetUp() override { pool = testing::open_test_pool(dir / "tarnvik.sqlite"); }
    // The language is set through a free function, not in the state, so a test that changed it
    // would carry it over to the next one. Portuguese is put back whatever the test did.
    void TearDown() override { set_ui_language(UiLanguage::Pt); }

    // A state with the database behind the shell and every screen.
    AppState fresh() const {
        // The shell and three of the panels each have a pool field of their own, and all four are
        // given the same one. A screen that gains its own pool field needs a line here too, or its
        // buttons are pressed without a database.
        AppState s = testing::bare_state();
        s.pool = pool;
        s.zuveza_panel.pool = pool;
        s.panels.pool = pool;
        s.command_panel.pool = pool;
        return s;
    }

    // Each press gets a new state, so no case depends on what an earlier one left and the table's
    // order does not matter. The database is shared by the whole table, but the tasks' jobs are
    // dropped unrun.
    void run(const std::vector<Press>& presses) const {
        for (const auto& p : presses) {
            AppState s = fresh();
            if (p.given) p.given(s);
            // The update has already changed the state when it returns; the slower work is only
            // named in the task. That is why `then` can check both without waiting for anything.
            AppTask task = app_update(s, p.message());
            p.then(s, task);
        }
    }

    // Declared before the pool on purpose: members are destroyed in reverse order, so the pool
    // goes first and the folder with the database file is removed after it.
    tarnvik::testing::TempDir dir;
    // Empty until `SetUp` has run, since the path it opens is inside `dir`. Tests that use the
    // database directly dereference it.
    std::optional<db::DbPool> pool;
};

using Names = std::vector<std::string>;

// Fills in just the id and the text; the other fields keep their defaults, so a case must not rely
// on a score or a kind from this row.
memory::MemorySearchRow memory_row(std::string id) {
    memory::MemorySearchRow row;
    row.memory.id = std::move(id);
    row.memory.content = "o cliente prefere relatórios curtos";
    return row;
}

// Presses the chat screen's buttons. Where a turn starts, the jobs are searched for by name
// because several go out together; where a button has a single piece of work, the whole list is
// compared, so an extra job fails the case as well.
TEST_F(ScreenButtonsTest, ChatScreen) {
    namespace cm = chat::chat_msg;
    // Wraps a chat message into the factory that `Press` asks for. The message is captured by
    // value and copied into each result, so the factory does not depend on the temporary it was
    // made from.
    auto chat = [](chat::ChatMessage m) { return [m] { return Message{msg::Chat{m}}; }; };
    // A turn caught halfway: the question, the part of the answer received so far, and the request
    // number and cancel handle that stopping it works on.
    auto running = [](AppState& s) {
        s.chat.transcript = {{"pergunta", std::nullopt, chat::ChatRole::User},
                             {"meia resp", std::nullopt, chat::ChatRole::Assistant}};
        s.chat.generating = true;
        // Any known number would do; 4 lets the stop case check that the number moved on to 5.
        s.chat.request_seq = 4;
        s.chat.cancel_handle = runtime::new_cancel_handle();
    };
    // Answers whether the job is among the others, whatever their order or count. It is captured
    // by value in the cases, so it outlives nothing and refers to nothing.
    auto has_job = [](const AppTask& t, const char* name) {
        const auto names = t.job_names();
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    run({
        {"the composer's edit is the draft", nullptr, chat(cm::CouncilInputChanged{"olá"}),
         [](const AppState& s, const AppTask&) {
             EXPECT_EQ(s.chat.composer_text, "olá");
             EXPECT_TRUE(s.chat.draft_dirty);
         }},
        {"send starts the turn",
         [](AppState& s) {
             // Both cases that expect a request to start give the state a brain first; the bare
             // state is not relied on to have one.
             testing::give_a_brain(s);
             s.chat.composer_text = "oi";
         },
         chat(cm::SendCouncilPrompt{}),
         [has_job](const AppState& s, const AppTask& t) {
             EXPECT_TRUE(s.chat.generating);
             // Sending adds two entries, the prompt and one after it, the same question and answer
             // pair that `running` sets up. The ASSERT also guards the index below.
             ASSERT_EQ(s.chat.transcript.size(), 2u);
             EXPECT_EQ(s.chat.transcript[0].content, "oi");
             EXPECT_TRUE(has_job(t, "chat.request"));
             EXPECT_TRUE(has_job(t, "settings.write"));  // the emptied draft
         }},
        {"stop ends the running turn with its marker", running, chat(cm::CancelAi{}),
         [](const AppState& s, const AppTask&) {
             EXPECT_FALSE(s.chat.generating);
             // From 4 to 5: the stop uses up the running turn's number, so a report still carrying
             // 4 can be told from one of a later turn.
             EXPECT_EQ(s.chat.request_seq, 5u);
             // The partial answer must survive the stop. The next check asks for more than its 9
             // characters, which proves something was added to it without fixing the marker's
             // wording or language.
             EXPECT_NE(s.chat.transcript.back().content.find("meia resp"), std::string::npos);
             EXPECT_GT(s.chat.transcript.back().content.size(), std::string("meia resp").size());
         }},
        {"retry without a failed prompt says so", nullptr, chat(cm::RetryAi{}),
         [](const AppState& s, const AppTask&) { EXPECT_TRUE(s.chat.notice); }},
        {"escalate resends the last prompt",
         [](AppState& s) {
             testing::give_a_brain(s);
             // The composer is left alone here, so the text that is sent can only come from the
             // last prompt.
             s.chat.last_prompt = "explique o WAL";
         },
         chat(cm::EscalateLast{}),
         [has_job](const AppState& s, const AppTask& t) {
             EXPECT_TRUE(s.chat.generating);
             // Resending keeps the prompt as the last one instead of using it up, so the same
             // question can be escalated again.
             EXPECT_EQ(s.chat.last_prompt, std::optional<std::string>("explique o WAL"));
             EXPECT_TRUE(has_job(t, "chat.request"));
         }},
        {"attach opens the picker's job", nullptr, chat(cm::AttachChatFile{}),
         [](const AppState&, const AppTask& t) {
             // The picker itself does not open in the test: the job that would show it is named
             // and then dropped.
             EXPECT_EQ(t.job_names(), Names{"chat.attach_file"});
         }},
        {"the chip's cross drops the attachment",
         [](AppState& s) {
             s.chat.pending_attachment = chat_attachment::File{"a.txt", "a"};
         },
         chat(cm::ClearChatAttachment{}),
         [](const AppState& s, const AppTask&) { EXPECT_FALSE(s.chat.pending_attachment); }},
        {"the picker picks a brain", nullptr, chat(cm::ChatBrainPicked{"Casa — qwen3"}),
         [](const AppState& s, const AppTask&) {
             // The label is kept exactly as picked, though this case adds no brain by that name.
             // It is dropped later, when the screens follow the credentials and no longer find it.
             EXPECT_EQ(s.chat.picked_brain_label, "Casa — qwen3");
         }},
        {"the inspector opens", nullptr, chat(cm::ToggleChatInspector{}),
         [](const AppState& s, const AppTask&) { EXPECT_TRUE(s.chat.chat_inspector_open); }},
        {"copy puts the entry on the clipboard",
         [](AppState& s) {
             // One entry is enough, and it must be there: the message names index 0.
             s.chat.transcript = {{"pergunta", std::nullopt, chat::ChatRole::User}};
         },
         chat(cm::CopyChatMessage{0}),
         [](const AppState&, const AppTask& t) {
             EXPECT_EQ(t.job_names(), Names{"clipboard.copy"});
         }},
    });
}

// Presses the memory screen's buttons, forms and confirmations included. Most cases compare the
// full list of job names, order included, so a button that starts its work twice or starts
// something besides it fails.
TEST_F(ScreenButtonsTest, MemoryScreen) {
    namespace zm = memory::zuveza_msg;
    // The row that correcting and asking to remove name by the id "m-1".
    auto with_row = [](AppState& s) { s.zuveza_panel.rows = {memory_row("m-1")}; };
    run({
        {"the 3D tab loads the map", nullptr,
         [] { return Message{msg::ZuvezaPanel{zm::TabSelected{"3d"}}}; },
         [](const AppState&, const AppTask& t) {
             EXPECT_EQ(t.job_names(), Names{"zuveza.load_graph"});
         }},
        {"search", [](AppState& s) { s.zuveza_panel.search_query = "cliente"; },
         [] { return Message{msg::ZuvezaPanel{zm::RunSearch{}}}; },
         [](const AppState&, const AppTask& t) {
             EXPECT_EQ(t.job_names(), Names{"zuveza.search"});
         }},
        {"review the recent ones clears the query",
         [](AppState& s) { s.zuveza_panel.search_query = "cliente"; },
         [] { return Message{msg::ZuvezaPanel{zm::ReviewRecent{}}}; },
         [](const AppState& s, const AppTask& t) {
             // Reviewing the recent memories has no job of its own. It empties the query and runs
             // the ordinary search, so the query must be gone by the time the search is started.
             EXPECT_TRUE(s.zuveza_panel.search_query.empty());
             EXPECT_EQ(t.job_names(), Names{"zuveza.search"});
         }},
        {"a memory's session opens in the chat", nullptr,
         [] { return Message{msg::ZuvezaPanel{zm::OpenHistory{"sessao-1"}}}; },
         [](const AppState&, const AppTask& t) {
             EXPECT_EQ(t.job_names(), Names{"chat.reopen_session"});
         }},
        {"index the project", nullptr,
         [] { return Message{msg::ZuvezaPanel{zm::IndexWorkspace{}}}; },
         [](const AppState& s, const AppTask& t) {
             // Set by the press itself, before the job has run, so the screen shows the work as
             // soon as the button is pressed.
             EXPECT_TRUE(s.zuveza_panel.busy);
             EXPECT_EQ(t.job_names(), Names{"zuveza.index_workspace"});
         }},
        {"compact the memory", nullptr, [] { return Message{msg::ZuvezaPanel{zm::Consolidate{}}}; },
         [](const AppState& s, const AppTask& t) {
             EXPECT_TRUE(s.zuveza_panel.busy);
             EXPECT_EQ(t.job_names(), Names{"zuveza.consolidate"});
         }},
        {"the map switch on loads the map and stores the switch", nullptr,
         [] { return Message{msg::ZuvezaPanel{zm::ToggleGraph{true}}}; },
         [](const AppState& s, const AppTask& t) {
             EXPECT_TRUE(s.zuveza_panel.graph_enabled);
             // The order is part of the check: the map's load comes first, then the write of the
             // switch. Switching it off, in the next case, only writes.
             EXPECT_EQ(t.job_names(), (Names{"zuveza.load_graph", "memory.store_graph_switch"}));
         }},
        {"the map switch off stores the switch",
         [](AppState& s) { s.zuveza_panel.graph_enabled = true; },
         [] { return Message{msg::ZuvezaPanel{zm::ToggleGraph{false}}}; },
         [](const AppState& s, const AppTask& t) {
             EXPECT_FALSE(s.zuveza_panel.graph_enabled);
             EXPECT_EQ(t.job_names(), Names{"memory.store_graph_switch"});
         }},
        {"pause the spin", nullptr,
         [] { return Message{msg::ZuvezaPanel{zm::ToggleGraphSpin{1.5f}}}; },
         [](const AppState& s, const AppTask&) { EXPECT_TRUE(s.zuveza_panel.spin_paused); }},
        {"a node", [](AppState& s) { s.zuveza_panel.nodes.resize(2); },
         [] { return Message{msg::ZuvezaPanel{zm::NodeClicked{1}}}; },
         [](const AppState& s, const AppTask&) {
             // Two nodes make 0 and 1 the valid indexes, and the click is on the last of them.
             EXPECT_EQ(s.zuveza_panel.selected, std::optional<size_t>(1));
         }},
        {"the core", nullptr, [] { return Message{msg::ZuvezaPanel{zm::CoreClicked{}}}; },
         [](const AppState& s, const AppTask&) { EXPECT_TRUE(s.zuveza_panel.core_open); }},
        {"clear the selection",
         [](AppState& s) {
             s.zuveza_panel.nodes.resize(1);
             // The selection is an optional, so 0 here means the first node is selected, not that
             // none is. Clearing has to empty the optional; setting it to 0 would change nothing
             // and fail.
             s.zuveza_panel.selected = 0;
         },
         [] { return Message{msg::ZuvezaPanel{zm::ClearSelection{}}}; },
         [](const AppState& s, const AppTask&) { EXPECT_FALSE(s.zuveza_panel.selected); }},
        {"new memory", nullptr, [] { return Message{msg::ZuvezaPanel{zm::NewMemory{}}}; },
         [](const AppState& s, const AppTask&) { EXPECT_TRUE(s.zuveza_panel.new_memory); }},
        {"save the new memory",
         [](AppState& s) { s.zuveza_panel.new_memory = "o cliente prefere relatórios curtos"; },
         [] { return Message{msg::ZuvezaPanel{zm::SaveNewMemory{}}}; },
         [](const AppState& s, const AppTask& t) {
             // Marks a write in progress from the press until its report. Creating, correcting and
             // removing share this flag and the same job name, so the name alone does not tell
             // which of them was started.
             EXPECT_TRUE(s.zuveza_panel.write_running);
             EXPECT_EQ(t.job_names(), Names{"zuveza.write_memory"});
         }},
        {"an empty new memory is refused, and the embeddings are brought up to date",
         [](AppState& s) { s.zuveza_panel.new_memory = "  "; },
         [] { return Message{msg::ZuvezaPanel{zm::SaveNewMemory{}}}; },
         [](const AppState& s, const AppTask& t) {
             // Two spaces count as empty: the text is judged without its blanks.
             EXPECT_TRUE(s.zuveza_panel.error);
             // No write job is in the list, which is what shows the refusal. The embeddings job
             // goes out even though nothing was saved.
             EXPECT_EQ(t.job_names(), Names{"embeddings_upgrade"});
         }},
        {"cancel the new memory", [](AppState& s) { s.zuveza_panel.new_memory = "x"; },
         [] { return Message{msg::ZuvezaPanel{zm::CancelNewMemory{}}}; },
         [](const AppState& s, const AppTask&) { EXPECT_FALSE(s.zuveza_panel.new_memory); }},
        {"correct a memory", with_row,
         [] { return Message{msg::ZuvezaPanel{zm::EditMemory{"m-1"}}}; },
         [](const AppState& s, const AppTask&) {
             // Checked with ASSERT because the next line reads through it; an empty optional there
             // would be undefined behaviour.
             ASSERT_TRUE(s.zuveza_panel.editing);
             EXPECT_EQ(s.zuveza_panel.editing->id, "m-1");
         }},
        {"save the correction",
         [](AppState& s) {
             // The correction is put in place directly, as if the form had been opened and edited,
             // so this case does not depend on the one that opens it.
             s.zuveza_panel.editing = memory::MemoryCorrection{
                 "m-1", "o cliente prefere relatórios longos", 0.5, MemoryKind::Fact};
         },
         [] { return Message{msg::ZuvezaPanel{zm::SaveMemory{}}}; },
         [](const AppState& s, const AppTask& t) {
             EXPECT_TRUE(s.zuveza_panel.write_running);
             EXPECT_EQ(t.job_names(), Names{"zuveza.write_memory"});
         }},
        {"cancel the correction",
         [](AppState& s) { s.zuveza_panel.editing = memory::MemoryCorrection{}; },
         [] { return Message{msg::ZuvezaPanel{zm::CancelEditMemory{}}}; },
         [](const AppState& s, const AppTask&) { EXPECT_FALSE(s.zuveza_panel.editing); }},
        {"ask to remove", with_row,
         [] { return Message{msg::ZuvezaPanel{zm::RequestDeleteMemory{"m-1"}}}; },
         [](const AppState& s, const AppTask&) {
             // The first press only remembers which memory is meant. The write starts with the
             // confirmation, which names the same id.
             EXPECT_EQ(s.zuveza_panel.pending_delete, std::optional<std::string>("m-1"));
         }},
        {"confirm the removal", [](AppState& s) { s.zuveza_panel.pending_delete = "m-1"; },
         [] { return Message{msg::ZuvezaPanel{zm::ConfirmDeleteMemory{"m-1"}}}; },
         [](const AppState& s, const AppTask& t) {
             EXPECT_TRUE(s.zuveza_panel.write_running);
             EXPECT_EQ(t.job_names(), Names{"zuveza.write_memory"});
         }},
        {"cancel the removal", [](AppState& s) { s.zuveza_panel.pending_delete = "m-1"; },
         [] { return Message{msg::ZuvezaPanel{zm::CancelDeleteMemory{}}}; },
         [](const AppState& s, const AppTask&) { EXPECT_FALSE(s.zuveza_panel.pending_delete); }},
    });
}

// Sends the reports of finished writes directly, with no write having run. A failed correction or
// removal must ask for the embeddings just as a successful creation does.
TEST_F(ScreenButtonsTest, MemoryWritesFinishingBringTheEmbeddingsUpToDate) {
    namespace zm = memory::zuveza_msg;
    // After what the screen reloads, whatever the write's outcome.
    auto done = [](const AppState&, const AppTask& t) {
        // Only the last name is fixed. What the screen reloads before it may differ from one
        // outcome to another, so the list is not compared as a whole.
        const auto names = t.job_names();
        // `back()` on an empty vector is undefined behaviour, so an empty list has to stop the
        // check here.
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.back(), "embeddings_upgrade");
    };
    // The state as the press that started the write left it, which is what a report normally
    // arrives in.
    auto writing = [](AppState& s) { s.zuveza_panel.write_running = true; };
    run({
        {"created", writing,
         [] { return Message{msg::ZuvezaPanel{zm::MemoryCreated{std::nullopt}}}; }, done},
        {"corrected, failed", writing,
         [] {
             // The text is the error, where the successful creation above passes `std::nullopt`.
             return Message{msg::ZuvezaPanel{zm::MemoryFixed{std::string("x"), true}}};
         },
         done},
        {"removed, failed", writing,
         [] {
             return Message{msg::ZuvezaPanel{zm::MemoryRemoved{std::string("x"), true}}};
         },
         done},
    });
}

// Covers the dashboard's own composer: its edit, a send that hands the text over to the chat, and
// a blank text that must leave everything as it is.
TEST_F(ScreenButtonsTest, SessionsDashboard) {
    namespace dm = sessions::dashboard_msg;
    run({
        {"the composer", nullptr,
         [] { return Message{msg::Dashboard{dm::ComposerChanged{"do painel"}}}; },
         [](const AppState& s, const AppTask&) { EXPECT_EQ(s.dashboard.composer, "do painel"); }},
        {"send goes to the chat",
         [](AppState& s) {
             testing::give_a_brain(s);
             s.pool.reset();  // the send's rows are not what this checks
             // Blanks on both sides, to check that the chat receives "do painel" without them.
             s.dashboard.composer = "  do painel ";
         },
         [] { return Message{msg::Dashboard{dm::Send{}}}; },
         [](const AppState& s, const AppTask& t) {
             EXPECT_TRUE(s.dashboard.composer.empty());
             EXPECT_EQ(s.screen, Screen::Council);
             ASSERT_FALSE(s.chat.transcript.empty());
             EXPECT_EQ(s.chat.transcript.front().content, "do painel");
             // The list can be compared whole only because the pool was taken away above. With a
             // database, a send also writes the emptied draft, as the chat screen's test shows.
             EXPECT_EQ(t.job_names(), Names{"chat.request"});
         }},
        {"a blank composer sends nothing",
         [](AppState& s) {
             // Set to a screen other than the chat's, so a send that wrongly moved there would be
             // seen.
             s.screen = Screen::Command;
             s.dashboard.composer = "   ";
         },
         [] { return Message{msg::Dashboard{dm::Send{}}}; },
         [](const AppState& s, const AppTask& t) {
             // The three blanks stay as typed: a refused send neither trims nor clears the
             // composer.
             EXPECT_EQ(s.dashboard.composer, "   ");
             EXPECT_EQ(s.screen, Screen::Command);
             EXPECT_TRUE(t.is_none());
         }},
    });
}

// Checks where each entry of the home panel leads. Every target starts from the same screen and
// mode, so both what it changes and what it leaves alone are visible.
TEST_F(ScreenButtonsTest, HomeCommandPanel) {
    namespace cm = home::command_msg;
    // What one target must lead to. Three of them open the same screen and differ only in the
    // mode, so the screen alone would not tell them apart.
    struct Target {
        CommandTarget target;
        Screen screen;
        // Empty for a target that must leave the mode as it was.
        std::optional<CouncilMode> mode;
    };
    const std::vector<Target> targets = {
        {CommandTarget::Chat, Screen::Council, CouncilMode::Geral},
        {CommandTarget::Council, Screen::Council, CouncilMode::Council},
        {CommandTarget::Scriptorium, Screen::Council, CouncilMode::Scriptorium},
        {CommandTarget::Brains, Screen::Brains, std::nullopt},
        {CommandTarget::Zuveza, Screen::ZuvezaMap, std::nullopt},
        {CommandTarget::Quorvandi, Screen::Command, std::nullopt},
    };
    for (const auto& target : targets) {
        AppState s = fresh();
        // Also the screen expected of `Quorvandi`, so that case checks that the press stays where
        // it is.
        s.screen = Screen::Command;
        // A mode none of the targets sets. If it is still there afterwards, the target did not
        // touch the mode.
        s.council_mode = CouncilMode::Code;
        (void)app_update(s, msg::CathedralCommand{cm::Go{target.target}});
        EXPECT_EQ(s.screen, target.screen) << static_cast<int>(target.target);
        // An empty mode falls back to `Code`, the starting value, and so checks for no change. The
        // number printed on failure is the target's enum value.
        EXPECT_EQ(s.council_mode, target.mode.value_or(CouncilMode::Code))
            << static_cast<int>(target.target);
    }
}

// The state is given no research worker, so the buttons that need one must leave a status text
// rather than do nothing. Sending a bundle needs none: it only moves state between the two
// screens.
TEST_F(ScreenButtonsTest, ResearchScreen) {
    namespace sm = research::scriptorium_msg;
    run({
        {"commission without a worker says so", nullptr,
         [] { return Message{msg::ScriptoriumPanel{sm::CommissionJob{}}}; },
         [](const AppState& s, const AppTask& t) {
             // Only that a text is there is checked, not its wording, so the case holds in any
             // interface language.
             EXPECT_TRUE(s.scriptorium_panel.status_text);
             EXPECT_TRUE(t.is_none());
         }},
        {"repeat without a question says so", nullptr,
         [] { return Message{msg::ScriptoriumPanel{sm::RetryLast{}}}; },
         [](const AppState& s, const AppTask&) { EXPECT_TRUE(s.scriptorium_panel.status_text); }},
        {"cancel without a worker says so",
         [](AppState& s) { s.scriptorium_panel.active_job_id = "job-1"; },
         [] { return Message{msg::ScriptoriumPanel{sm::CancelActive{}}}; },
         [](const AppState& s, const AppTask&) { EXPECT_TRUE(s.scriptorium_panel.status_text); }},
        {"the bundle goes to the council as its evidence",
         [](AppState& s) {
             // Only the fields that the hand-over is checked on, plus a job id and a text, are
             // filled in.
             ResearchBundle bundle;
             bundle.id = "bundle-1";
             bundle.job_id = "job-1";
             bundle.artifact_markdown = "# Achados";
             bundle.question.raw_prompt = "Compare as abordagens";
             s.scriptorium_panel.bundle = bundle;
             // Started in the research mode so that the change to the council's mode is a real
             // one.
             s.council_mode = CouncilMode::Scriptorium;
         },
         [] { return Message{msg::ScriptoriumPanel{sm::SendBundleToCouncil{}}}; },
         [](const AppState& s, const AppTask&) {
             ASSERT_TRUE(s.council.evidence);
             EXPECT_EQ(s.council.evidence->bundle_id, "bundle-1");
             // The brief is the question as it was asked, not the heading of the report, which is
             // "Achados" here.
             EXPECT_EQ(s.council.brief, "Compare as abordagens");
             EXPECT_EQ(s.council_mode, CouncilMode::Council);
             EXPECT_EQ(s.screen, Screen::Council);
         }},
        {"without a bundle nothing goes", nullptr,
         [] { return Message{msg::ScriptoriumPanel{sm::SendBundleToCouncil{}}}; },
         [](const AppState& s, const AppTask&) { EXPECT_FALSE(s.council.evidence); }},
    });
}

// Presses the buttons of the brains, store and image panels. Jobs that would reach a key store, a
// provider or the hardware are only named, so nothing outside the state is needed for them.
TEST_F(ScreenButtonsTest, PanelsScreens) {
    namespace pm = panels::panels_msg;
    run({
        {"a brain's form opens and its models are listed", nullptr,
         [] {
             return Message{
                 msg::Module{pm::BrainEditOpen{brain_kind::BuiltIn{"ZAI_API_KEY", "ZAI"}}}};
         },
         [](const AppState& s, const AppTask& t) {
             EXPECT_TRUE(s.panels.brain_form);
             // Some work must start, but its name is not fixed here; the same goes for the scan of
             // local models below.
             EXPECT_FALSE(t.is_none());
         }},
        {"the form closes", [](AppState& s) { s.panels.brain_form = panels::BrainForm{}; },
         [] { return Message{msg::Module{pm::BrainFormCancel{}}}; },
         [](const AppState& s, const AppTask&) { EXPECT_FALSE(s.panels.brain_form); }},
        {"saving a key reads nothing until the key is stored",
         [](AppState& s) {
             panels::BrainForm f;
             f.target = brain_kind::BuiltIn{"ZAI_API_KEY", "ZAI"};
             f.secret = "chave-de-teste";
             s.panels.brain_form = f;
         },
         [] { return Message{msg::Module{pm::BrainFormSave{}}}; },
         [](const AppState&, const AppTask& t) {
             // A single job: reading the keys now would race the write and could bring back the
             // old one. The read is asked for when the stored key is reported, which the last test
             // of this file checks.
             const auto names = t.job_names();
             EXPECT_EQ(names, Names{"panels.store_key"});
         }},
        {"delete a brain", nullptr, [] { return Message{msg::Module{pm::BrainDelete{4}}}; },
         [](const AppState&, const AppTask& t) {
             // This test adds no custom brain with id 4; the list is asked for again all the same.
             EXPECT_EQ(t.job_names(), Names{"panels.load_custom_brains"});
         }},
        {"clear a key", nullptr,
         [] { return Message{msg::Module{pm::BrainClearKey{"ZAI_API_KEY"}}}; },
         [](const AppState&, const AppTask& t) {
             EXPECT_EQ(t.job_names(), Names{"panels.clear_key"});
         }},
        {"test a brain", nullptr, [] { return Message{msg::Module{pm::BrainTest{"openai"}}}; },
         [](const AppState&, const AppTask& t) {
             // The job's name carries the provider's id after the colon, so tests of different
             // providers can be told apart.
             EXPECT_EQ(t.job_names(), Names{"brain_test:openai"});
         }},
        {"the store tab", nullptr,
         [] { return Message{msg::Module{pm::BrainsTabSelected{BrainsTab::Store}}}; },
         [](const AppState& s, const AppTask&) {
             EXPECT_EQ(s.panels.brains_tab, BrainsTab::Store);
         }},
        {"a goal in the store", nullptr,
         [] { return Message{msg::Module{pm::StoreSetGoal{ModelGoal::Code}}}; },
         [](const AppState& s, const AppTask&) {
             EXPECT_EQ(s.panels.store_goal, std::optional<ModelGoal>(ModelGoal::Code));
         }},
        {"scan the local models", nullptr,
         [] { return Message{msg::Module{pm::ScanLocalModels{}}}; },
         [](const AppState&, const AppTask& t) { EXPECT_FALSE(t.is_none()); }},
        {"probe the hardware", nullptr, [] { return Message{msg::Module{pm::ProbeHardware{}}}; },
         [](const AppState&, const AppTask& t) {
             EXPECT_EQ(t.job_names(), Names{"panels.probe_hardware"});
         }},
        {"a guide without an image says so", nullptr,
         [] { return Message{msg::Module{pm::UseAsGuide{}}}; },
         [](const AppState& s, const AppTask&) { EXPECT_TRUE(s.panels.image_notice); }},
        {"clear the guide", [](AppState& s) { s.panels.guide_image = "guia.png"; },
         [] { return Message{msg::Module{pm::ClearGuide{}}}; },
         [](const AppState& s, const AppTask&) { EXPECT_FALSE(s.panels.guide_image); }},
        {"a style reference without an image says so", nullptr,
         [] { return Message{msg::Module{pm::UseAsStyleRef{}}}; },
         [](const AppState& s, const AppTask&) { EXPECT_TRUE(s.panels.image_notice); }},
        {"clear the style reference", [](AppState& s) { s.panels.style_ref_image = "ref.png"; },
         [] { return Message{msg::Module{pm::ClearStyleRef{}}}; },
         [](const AppState& s, const AppTask&) { EXPECT_FALSE(s.panels.style_ref_image); }},
        {"a LoRA", nullptr, [] { return Message{msg::Module{pm::ToggleLora{"lcm-sd15"}}}; },
         [](const AppState& s, const AppTask&) {
             // The selection starts without it, so one toggle puts it in; `count` is then 1.
             EXPECT_EQ(s.panels.lora_selection.count("lcm-sd15"), 1u);
         }},
        {"repaint without an image says so", nullptr,
         [] { return Message{msg::Module{pm::OpenMaskEditor{}}}; },
         [](const AppState& s, const AppTask&) { EXPECT_TRUE(s.panels.image_notice); }},
        {"close the mask editor", [](AppState& s) { s.panels.mask_strokes.resize(1); },
         [] { return Message{msg::Module{pm::CloseMaskEditor{}}}; },
         [](const AppState& s, const AppTask&) { EXPECT_TRUE(s.panels.mask_strokes.empty()); }},
        {"undo a stroke", [](AppState& s) { s.panels.mask_strokes.resize(2); },
         [] { return Message{msg::Module{pm::MaskUndo{}}}; },
         [](const AppState& s, const AppTask&) { EXPECT_EQ(s.panels.mask_strokes.size(), 1u); }},
        {"clear the mask", [](AppState& s) { s.panels.mask_strokes.resize(2); },
         [] { return Message{msg::Module{pm::MaskClear{}}}; },
         [](const AppState& s, const AppTask&) { EXPECT_TRUE(s.panels.mask_strokes.empty()); }},
    });
}

// A chat turn stored in the real database: its rows' job reports, and the lists that show
// them are read again, in this order: the embeddings brought up to date, the cost rollup, the
// recent sessions and the usage ledger. Each then shows the turn.
TEST_F(ScreenButtonsTest, AStoredChatTurnReloadsTheListsThatShowIt) {
    AppState s = fresh();
    // A real row in the database, so the turn stored below belongs to a session that the recent
    // list can find.
    const std::string session = testing::add_test_session(*pool, "conversa");
    s.chat.session_id = session;
    s.chat.transcript = {
        {"pergunta", std::nullopt, chat::ChatRole::User},
        {"Olá, mundo", std::string("OpenAI — gpt-5.6-sol"), chat::ChatRole::Assistant}};
    // Must equal the number in the `AiDone` message sent below, which is how the report is matched
    // to the running turn.
    s.chat.request_seq = 5;
    s.chat.generating = true;
    s.chat.cancel_handle = runtime::new_cancel_handle();

    auto rows = app_update(s, msg::Chat{chat::chat_msg::AiDone{5}});
    // Only the rows are written at this point. The lists are not asked for yet, since they would
    // be read before the turn is in the database.
    ASSERT_EQ(rows.job_names(), Names{"chat.rows"});
    // Carries the job out for real, against the test's database, and returns the messages it
    // reports without applying them.
    auto reports = testing::run_here(std::move(rows));
    ASSERT_EQ(reports.size(), 1u);
    // Confirms the kind of report before it is moved into the update, after which it can no longer
    // be examined.
    ASSERT_TRUE(testing::chat_if<chat::chat_msg::ChatTurnStored>(reports[0]));

    auto follow = app_update(s, std::move(reports[0]));
    EXPECT_EQ(follow.job_names(),
              (Names{"embeddings_upgrade", "costs.load_rollup", "panels.load_recent_sessions",
                     "panels.load_usage_ledger"}));
    // Runs the reloads and applies what they report, so the checks below read figures that came
    // from the database.
    testing::settle_app(s, std::move(follow));
    ASSERT_EQ(s.panels.recent_sessions.size(), 1u);
    EXPECT_EQ(s.panels.recent_sessions[0].id, session);
    // One stored message, although the transcript set above has two entries: the count comes from
    // the database, not from the state.
    EXPECT_EQ(s.panels.recent_sessions[0].message_count, 1);
    ASSERT_EQ(s.panels.usage_rows.size(), 1u);
    // The same turn seen a second way: one row in the ledger and one event in the rollup.
    EXPECT_EQ(s.costs.rollup.cost_events, 1u);
}

// What the shell does after a panels message, carried out through the application's update:
// the screens following the credentials (with the keys read again only after a stored key
// changed, and with a new research worker or not), the cost figures read, and the notice a
// setting's outcome leaves. Each request is one case here, so a panels arm that stops
// making it, or makes it where nothing changed, fails.
TEST_F(ScreenButtonsTest, PanelsMessagesAskTheShellForWhatFollows) {
    namespace pm = panels::panels_msg;
    // What the credentials' followers do: nothing; the screens follow at once (no keyring
    // call), with a new research worker or not; or the keys are read again first.
    enum class Rearm { None, Screens, ScreensAndWorker, KeysRead, KeysReadAndWorker };
    // One panels message and everything the shell must do after it. The defaults stand for nothing
    // happening, so a case that stops after its message expects no follow-up and no notice.
    struct Follow {
        const char* what;
        std::function<void(AppState&)> given;
        std::function<Message()> message;
        Rearm credentials = Rearm::None;
        bool cost_rollup = false;
        // Empty means that no notice may be left, not that it goes unchecked.
        std::optional<std::string> notice_key;  // the settings notice left, by its key
        // Null means the panels' own jobs are not checked in this case.
        const char* job = nullptr;              // a job of the panels' own that must be there
    };
    // A default result is a success; the one below carries an error text. The message factories
    // capture them by value.
    const TextResult<void> stored;
    const TextResult<void> disk_full(Err(std::string("disco cheio")));
    // A form with a typed key, ready to save. Its case expects no credentials work: that belongs
    // to the stored report, two entries further down.
    auto key_form = [](AppState& s) {
        panels::BrainForm f;
        f.target = brain_kind::BuiltIn{"ZAI_API_KEY", "ZAI"};
        f.secret = "chave-de-teste";
        s.panels.brain_form = f;
    };
    const std::vector<Follow> follows = {
        {"the boot", nullptr, [] { return Message{msg::Module{pm::Bootstrap{}}}; }, Rearm::None,
         true, std::nullopt, "panels.load_custom_brains"},
        {"a key's save", key_form, [] { return Message{msg::Module{pm::BrainFormSave{}}}; },
         Rearm::None, false, std::nullopt, "panels.store_key"},
        {"a key stored", nullptr,
         [stored] {
             return Message{msg::Module{pm::BrainKeyStored{"ZAI_API_KEY", stored}}};
         },
         Rearm::KeysReadAndWorker},
        {"a key not stored", nullptr,
         [disk_full] {
             // The tail is left at its defaults: a key that was not stored changes nothing, so the
             // keys are not read again and the screens do not move.
             return Message{msg::Module{pm::BrainKeyStored{"ZAI_API_KEY", disk_full}}};
         }},
        {"a path stored, its setting not", nullptr,
         [disk_full] {
             // The failure concerns only the remembered setting. The path is still in use, so the
             // screens and the worker follow it and the model is read, while the notice says under
             // "gguf_model" what was not kept.
             return Message{
                 msg::Module{pm::BrainPathStored{"TARNVIK_GGUF_MODEL", true, true, disk_full}}};
         },
         Rearm::ScreensAndWorker, false, "gguf_model", "panels.read_local_model"},
        {"a key's clear", nullptr,
         [] { return Message{msg::Module{pm::BrainClearKey{"ZAI_API_KEY"}}}; }, Rearm::None, false,
         std::nullopt, "panels.clear_key"},
        {"a key cleared", nullptr,
         [stored] {
             return Message{msg::Module{pm::BrainKeyCleared{"ZAI_API_KEY", stored}}};
         },
         Rearm::KeysReadAndWorker},
        {"a model picked", nullptr,
         [] {
             return Message{msg::Module{pm::BrainModelPick{"openai", "gpt-5.6-sol"}}};
         },
         Rearm::ScreensAndWorker, false, std::nullopt, "panels.store_model_pick"},
        {"a local model stored, its projector's setting not", nullptr,
         [] {
             // Two settings are reported together, each with its own optional error. The notice's
             // key must name the one that failed, here the projector's.
             return Message{msg::Module{pm::GgufModelStored{
                 "/modelos/m.gguf", false, true, std::string("disco cheio"), std::nullopt}}};
         },
         Rearm::ScreensAndWorker, false, "gguf_mmproj"},
        {"a local model stored clears its setting's earlier failure",
         [](AppState& s) {
             // An earlier failure under the same key. The success reported below must remove it,
             // so the case expects no notice at all.
             s.settings_notice = "falhou";
             s.settings_notice_key = "gguf_model";
         },
         [] {
             return Message{msg::Module{
                 pm::GgufModelStored{"/modelos/m.gguf", false, true, std::nullopt, std::nullopt}}};
         },
         Rearm::ScreensAndWorker, false, std::nullopt},
        {"the student's folder stored", nullptr,
         [stored] { return Message{msg::Module{pm::StudentDirStored{stored}}}; },
         Rearm::ScreensAndWorker},
        {"the student's folder not stored", nullptr,
         [disk_full] { return Message{msg::Module{pm::StudentDirStored{disk_full}}}; },
         Rearm::ScreensAndWorker},
        {"the custom brains after a change", nullptr,
         [] {
             // Differs from the next case only in the third field, true here for a list read after
             // a change. That is what calls for a new research worker; a plain read only lets the
             // screens follow.
             return Message{msg::Module{pm::CustomBrainsLoaded{panels::CustomBrainList{},
                                                               std::nullopt, true, std::nullopt}}};
         },
         Rearm::ScreensAndWorker},
        {"the custom brains read", nullptr,
         [] {
             return Message{msg::Module{pm::CustomBrainsLoaded{panels::CustomBrainList{},
                                                               std::nullopt, false, std::nullopt}}};
         },
         Rearm::Screens},
        {"an account's models synced", nullptr,
         [] {
             return Message{msg::Module{
                 pm::BrainModelsSynced{"openai", std::vector<std::string>{"gpt-5.6-sol"}}}};
         },
         Rearm::Screens},
        {"a brain's test", nullptr, [] { return Message{msg::Module{pm::BrainTest{"openai"}}}; },
         Rearm::None, false, std::nullopt, "brain_test:openai"},
    };
    // The pick reaches the environment at once.
    const auto picked_before = envstore::get("OPENAI_MODEL");
    for (const auto& f : follows) {
        AppState s = fresh();
        if (f.given) f.given(s);
        // A brain the screens no longer have: the chat's picker lets it go when they follow.
        s.chat.picked_brain_label = "Brain que sumiu — m";
        // The jobs stay unrun, so no keyring, provider or file is reached. What is checked is
        // which work was asked for and what the update changed by itself.
        const AppTask task = app_update(s, f.message());
        const auto names = task.job_names();
        auto has = [&names](std::string_view job) {
            return std::find(names.begin(), names.end(), job) != names.end();
        };
        const bool read =
            f.credentials == Rearm::KeysRead || f.credentials == Rearm::KeysReadAndWorker;
        // Compared for equality, so a read that should not be there fails just as a missing one
        // does. The same holds for the checks on the label and the other jobs.
        EXPECT_EQ(has("credentials.load"), read) << f.what;
        if (read) {
            // While the keys are being read, this flag remembers whether a new worker is to
            // follow. It is looked at only in those cases, since elsewhere no read is waiting to
            // use it.
            EXPECT_EQ(s.credentials_new_worker, f.credentials == Rearm::KeysReadAndWorker)
                << f.what;
        }
        const bool followed =
            f.credentials == Rearm::Screens || f.credentials == Rearm::ScreensAndWorker;
        // With the keys still to be read, the label must not have changed yet: the screens follow
        // only after the read. So the two read cases expect false here, like those where nothing
        // follows.
        EXPECT_EQ(s.chat.picked_brain_label == "AUTO", followed) << f.what;
        // Expected only when the screens follow at once. After a stored or cleared key the worker
        // is still to come, so its job must not be in this task.
        EXPECT_EQ(has("scriptorium.rebuild"), f.credentials == Rearm::ScreensAndWorker) << f.what;
        EXPECT_EQ(has("costs.load_rollup"), f.cost_rollup) << f.what;
        if (f.job) {
            EXPECT_TRUE(has(f.job)) << f.what;
        }
        if (f.notice_key) {
            EXPECT_TRUE(s.settings_notice) << f.what;
            EXPECT_EQ(s.settings_notice_key, *f.notice_key) << f.what;
        } else {
            // Also what catches a notice that should have been cleared, as in the case that starts
            // with one.
            EXPECT_FALSE(s.settings_notice) << f.what;
        }
    }
    // The loop uses only EXPECT checks, which do not leave the test, so this is reached even after
    // a failed case. An empty optional means the variable was not set before, and it is removed
    // rather than set to an empty text.
    if (picked_before) {
        envstore::set("OPENAI_MODEL", *picked_before);
    } else {
        envstore::unset("OPENAI_MODEL");
    }
}

}  // namespace
}  // namespace tarnvik::ui::app
