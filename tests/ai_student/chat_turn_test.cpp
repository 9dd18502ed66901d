// One chat turn on a real SQLite file with the compact student as the only brain: the
// prompt goes through AUTO routing and the real student stream, and the stored answer is
// exactly the text the fixture's transition prior forces.
#include <gtest/gtest.h>

#include "db/sessions.hpp"
#include "runtime/channel.hpp"
#include "support/student/student_fixture.hpp"
#include "support/temp_dir.hpp"
#include "ui/app/update.hpp"
#include "ui/screens/chat/update.hpp"
#include "ui_app/app_test_support.hpp"
#include "ui_chat/chat_test_support.hpp"

namespace tarnvik::ui::chat {
namespace {

namespace msg = state::msg;

TEST(StudentChatTurn, TheStoredAnswerIsTheForcedText) {
    tarnvik::testing::TempDir tmp;
    testing::EnvGuard env;
    env.unset("TARNVIK_GGUF_MODEL");
    const std::string forced = "Olá 中文";
    const auto dir = tmp / "student";
    tarnvik::testing::write_student(dir, tarnvik::testing::zero_student(258, 2));
    tarnvik::testing::write_file(dir / "tokenizer.json",
                                 tarnvik::testing::bpe_tokenizer_json({}, {"<|endoftext|>"}));
    std::vector<std::pair<uint64_t, std::vector<std::pair<uint64_t, float>>>> rows;
    uint64_t cur = 'a';
    for (unsigned char c : forced) {
        rows.push_back({cur, {{c, 1.0f}}});
        cur = c;
    }
    std::sort(rows.begin(), rows.end());
    tarnvik::testing::write_file(dir / "transition_prior.json",
                                 tarnvik::testing::transition_prior_json(5.0f, rows));
    env.set("NIMBREL_TOKENIZER_DIR", dir.string());
    env.set("NIMBREL_LOCAL_MAX_TOKENS", std::to_string(forced.size()));

    db::DbPool pool = ui::testing::open_test_pool(tmp / "tarnvik.sqlite");
    state::AppState s = testing::bare_state();
    s.pool = pool;
    s.credentials.student_artifact_dir = dir.string();
    auto ch = runtime::bounded_channel<state::Message>(state::kAiStreamCapacity);
    state::install_ai_event_sender(s.ai_event_slot, std::move(ch.tx));
    app::app_update(s, msg::Chat{chat::chat_msg::CouncilInputChanged{"Diga a"}});
    auto task = app::app_update(s, msg::Chat{chat::chat_msg::SendCouncilPrompt{}});
    // The prompt's rows, the request, and the job storing the emptied draft.
    ASSERT_EQ(task.job_names(),
              (std::vector<std::string>{"chat.rows", "chat.request", "settings.write"}));
    auto done = ui::testing::run_here(std::move(task));
    ASSERT_EQ(done.size(), 3u);
    app::app_update(s, std::move(done.front()));
    // The answer's rows are a job of the turn's end.
    while (auto m = ch.rx.try_recv()) {
        auto end = app::app_update(s, std::move(*m));
        for (auto& job : end.jobs())
            if (job.name == "chat.rows") (void)runtime::run_job<state::Message>(job);
    }

    auto conn = db::pool_checkout(pool);
    auto stored = db::list_session_messages(*conn, s.chat.session_id.value_or(""));
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->size(), 2u);
    EXPECT_EQ((*stored)[1].role, "advisor");
    EXPECT_EQ((*stored)[1].content, forced);
}

}  // namespace
}  // namespace tarnvik::ui::chat
