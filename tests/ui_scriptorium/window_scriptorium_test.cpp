// The Scriptorium in the running window (offscreen) on a real database file and ledger: a
// question typed into "Enter synthesis command" and COMMISSION, with an OpenCode key in the
// test keyring and no route to arXiv, ends in the error row at layer 3, the failed ledger
// task and the failure notice; without a cloud key, the no-key notice and no row.
#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "db/raw_connection.hpp"
#include "envstore/envstore.hpp"
#include "process_security/credential_store.hpp"
#include "scriptorium/scripted.hpp"
#include "scriptorium/store.hpp"
#include "support/test_keyring.hpp"
#include "ui/app/app_window.hpp"
#include "ui/common/language.hpp"
#include "ui/kit/qt/host_qt.hpp"
#include "ui_chat/window_test_support.hpp"

namespace tarnvik::ui::research {
namespace {

using app::AppWindow;
namespace msg = state::msg;
namespace st = scriptorium::testing;

constexpr std::string_view kKeyNames[] = {
    "ANTHROPIC_API_KEY", "OPENAI_PROJECT_API_KEY", "OPENAI_API_KEY", "GEMINI_API_KEY",
    "OPENCODE_API_KEY",  "MOONSHOT_API_KEY",       "ZAI_API_KEY"};

class WindowScriptoriumTest : public chat::testing::WindowTestBase {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tarnvik::testing::has_test_keyring()) << tarnvik::testing::kNoTestKeyring;
        chat::testing::WindowTestBase::SetUp();
        clear_keys();
    }
    void TearDown() override {
        if (!tarnvik::testing::has_test_keyring()) return;
        clear_keys();
        common::set_ui_language(common::UiLanguage::Pt);
    }
    static void clear_keys() {
        for (auto n : kKeyNames) (void)process_security::delete_builtin_credential(n);
    }

    // The research runtime with the real store, and an arXiv that cannot be reached.
    state::Services services() {
        state::Services sv;
        sv.build_research_worker = [](const db::DbPool& p,
                                      const scriptorium::settings::CredentialReader&)
            -> Result<scriptorium::worker::ScriptoriumWorker, std::string> {
            if (auto schema = scriptorium::ensure_scriptorium_schema(p); !schema)
                return Err(schema.error().text());
            auto store = std::make_shared<scriptorium::LocalResearchStore>(p);
            auto arxiv = std::make_shared<st::ScriptedSource>();
            arxiv->error = "falha de conexão com export.arxiv.org: Could not resolve host";
            auto engine_a = std::make_shared<st::ScriptedEngine>();
            engine_a->engine_label = "engine-a";
            auto engine_b = std::make_shared<st::ScriptedEngine>();
            engine_b->engine_label = "engine-b";
            scriptorium::ResearchRuntime rt;
            rt.sources = {arxiv};
            rt.engines = {engine_a, engine_b};
            rt.triager = std::make_shared<st::ScriptedTriager>();
            rt.synthesizer = std::make_shared<st::ScriptedSynthesizer>();
            rt.store = store;
            rt.progress_store = store;
            rt.on_progress = std::make_shared<const scriptorium::ProgressCallback>(
                [](const scriptorium::StageEvent&) {});
            return scriptorium::worker::ScriptoriumWorker::spawn(std::move(rt), p,
                                                                 {"opencode:glm-5.2"});
        };
        return sv;
    }

    void open_scriptorium(AppWindow& w) {
        w.show();
        ASSERT_TRUE(settle(w, [&] { return w.state().scriptorium_worker.has_value(); }));
        w.dispatch(msg::Navigate{common::Screen::Scriptorium});
        w.flush();
    }

    void type_question(AppWindow& w, const QString& text) {
        QWidget* mounted = kit::qt::widget_for_id(w.host(), "scriptorium-console");
        ASSERT_TRUE(mounted);
        auto* edit = qobject_cast<QLineEdit*>(kit::qt::focus_target(mounted));
        ASSERT_TRUE(edit);
        EXPECT_EQ(edit->accessibleName(), "Enter synthesis command");
        edit->setFocus();
        edit->selectAll();
        QKeyEvent erase(QEvent::KeyPress, Qt::Key_Backspace, Qt::NoModifier);
        QApplication::sendEvent(edit, &erase);
        for (QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(edit, &press);
            QApplication::processEvents();
            w.flush();
        }
        ASSERT_EQ(w.state().scriptorium_panel.prompt, text.toStdString());
    }

    int64_t job_rows() {
        auto conn = db::pool_checkout(pool);
        auto q = raw_connection(*conn).prepare("SELECT COUNT(*) FROM scriptorium_jobs");
        EXPECT_TRUE(q.ok());
        EXPECT_TRUE(*q->step());
        return q->column_int64(0);
    }
    // The first column of the first row of a constant query, with an optional ?1.
    std::string one(const char* sql, std::optional<std::string> arg = std::nullopt) {
        auto conn = db::pool_checkout(pool);
        auto q = raw_connection(*conn).prepare(sql);
        EXPECT_TRUE(q.ok());
        if (arg) {
            EXPECT_TRUE(q->bind_all(*arg).ok());
        }
        if (!*q->step()) return "<none>";
        return q->column_text(0);
    }
};

TEST_F(WindowScriptoriumTest, ACommissionWithoutArxivEndsInTheFailureNotice) {
    ASSERT_TRUE(
        process_security::store_builtin_credential("OPENCODE_API_KEY", "test-never-sent").ok());
    AppWindow w(pool, services());
    open_scriptorium(w);
    type_question(w, "ternary quantization of small language models");
    press(w, "COMMISSION");
    ASSERT_TRUE(settle(w, [&] {
        const auto& p = w.state().scriptorium_panel;
        return !p.running() && p.status_text.has_value();
    }));
    EXPECT_EQ(w.state().scriptorium_panel.status_text,
              std::optional<std::string>(
                  "Pesquisa falhou: Nenhuma fonte acadêmica válida foi encontrada. Reformule a "
                  "pergunta com outros termos ou verifique o acesso ao arXiv."));
    EXPECT_TRUE(w.state().scriptorium_panel.last_job_failed);
    EXPECT_EQ(job_rows(), 1);
    EXPECT_EQ(one("SELECT status || '|' || current_layer || '|' || error_msg FROM "
                  "scriptorium_jobs"),
              "error|3|Nenhuma fonte acadêmica válida foi encontrada");
    const std::string id = one("SELECT id FROM scriptorium_jobs");
    EXPECT_EQ(one("SELECT status FROM agentic_task_state WHERE task_id = ?1", id), "failed");
    EXPECT_EQ(one("SELECT stop_reason FROM agentic_outcomes WHERE task_id = ?1", id),
              "pipeline_failed");
    // The failed job offers a retry.
    w.flush();
    QApplication::processEvents();
    QAbstractButton* retry = nullptr;
    for (auto* b : kit::qt::root_widget(w.host())->findChildren<QAbstractButton*>())
        if (b->accessibleName() == "TENTAR DE NOVO") retry = b;
    ASSERT_TRUE(retry);
    EXPECT_TRUE(retry->isEnabled());
}

TEST_F(WindowScriptoriumTest, WithoutACloudKeyTheNoKeyNoticeAndNoRow) {
    AppWindow w(pool, services());
    open_scriptorium(w);
    type_question(w, "a question without any key");
    press(w, "COMMISSION");
    QApplication::processEvents();
    w.flush();
    EXPECT_EQ(w.state().scriptorium_panel.status_text,
              std::optional<std::string>("Nenhuma IA de nuvem está configurada. Abra Brains, "
                                         "configure um provedor e use TESTAR."));
    EXPECT_FALSE(w.state().scriptorium_panel.running());
    EXPECT_EQ(job_rows(), 0);
}

// From the keyboard: Space on COMMISSION, then a second Space as a double press gives. Where
// the first press moves the focus, the second starts nothing: after a failed job (no arXiv)
// the focus is in the log, not on TENTAR DE NOVO or COMMISSION; with no cloud key the notice
// leaves the buttons in place and COMMISSION keeps the focus, so no space reaches the question.
TEST_F(WindowScriptoriumTest, ASecondSpaceAfterACommissionStartsNothing) {
    struct Case {
        const char* what;
        bool key;
        const char* focus_after;
        int64_t jobs;
    };
    const Case cases[] = {
        {"a job that fails without arXiv", true, "active_pipelines.log", 1},
        {"no cloud key", false, "COMMISSION", 0},
    };
    for (const auto& c : cases) {
        clear_keys();
        if (c.key) {
            ASSERT_TRUE(
                process_security::store_builtin_credential("OPENCODE_API_KEY", "test-never-sent")
                    .ok());
        }
        AppWindow w(pool, services());
        open_scriptorium(w);
        const int64_t jobs_before = job_rows();
        const std::string question = "ternary quantization of small language models";
        type_question(w, QString::fromStdString(question));
        activate(w);
        auto* commission = named<QAbstractButton>(w, "COMMISSION");
        ASSERT_TRUE(commission) << c.what;
        commission->setFocus(Qt::TabFocusReason);
        ASSERT_EQ(focused_name(), "COMMISSION") << c.what;

        key(w, Qt::Key_Space, Qt::NoModifier, " ");
        ASSERT_TRUE(settle(w, [&] {
            const auto& p = w.state().scriptorium_panel;
            return !p.running() && p.status_text.has_value();
        })) << c.what;
        w.flush();
        QApplication::processEvents();
        EXPECT_EQ(focused_name().toStdString(), c.focus_after) << c.what;

        // A commission the second press made would be under way as soon as its message is in.
        key(w, Qt::Key_Space, Qt::NoModifier, " ");
        const auto& p = w.state().scriptorium_panel;
        EXPECT_FALSE(p.running()) << c.what;
        EXPECT_EQ(p.prompt, question) << c.what;
        EXPECT_EQ(job_rows() - jobs_before, c.jobs) << c.what;
        EXPECT_EQ(focused_name().toStdString(), c.focus_after) << c.what;
    }
}

}  // namespace
}  // namespace tarnvik::ui::research
