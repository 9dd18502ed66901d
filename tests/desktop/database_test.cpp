// The database as start-up prepares it, with other processes on the same file: an outside
// client that opens and closes the database while the program runs, and a second instance.
#include <filesystem>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "db/path.hpp"
#include "db/pool.hpp"
#include "db/sessions.hpp"
#include "desktop/run.hpp"
#include "envstore/envstore.hpp"
#include "support/temp_dir.hpp"
#include "telemetry/child_run.hpp"

namespace fs = std::filesystem;
using namespace tarnvik;
using tarnvik::testing::ChildResult;

namespace {

// Runs the outside client: its own process, its own connection, closed when it ends.
ChildResult peer(const fs::path& db, const std::string& sql) {
    return tarnvik::testing::run_child(
        (tarnvik::testing::binary_dir() / "bin/tarnvik_sqlite_peer").string(), {db.string(), sql},
        {{"PATH", envstore::get_or_empty("PATH")}});
}

// One chat turn through the program's own functions: a session, the prompt, the answer.
std::string write_turn(const db::DbPool& pool, const std::string& answer) {
    auto conn = db::pool_checkout(pool);
    EXPECT_TRUE(conn);
    auto session = db::insert_session(*conn, "conversa", "conclave");
    EXPECT_TRUE(session);
    EXPECT_TRUE(db::insert_message(*conn, *session, "user", std::nullopt, "pergunta"));
    EXPECT_TRUE(db::insert_message(*conn, *session, "advisor", std::string_view("openai"), answer));
    return *session;
}

class PreparedDatabaseTest : public tarnvik::testing::TempDirTest {
  protected:
    fs::path db_path() const { return tmp / "tarnvik.sqlite"; }
};

}  // namespace

TEST_F(PreparedDatabaseTest, ATurnWrittenAfterAnOutsideReaderLeftIsStored) {
    // A start on a file that an earlier start prepared (already in write-ahead mode, so the
    // pool's connections take their locks before the file protection runs).
    ASSERT_TRUE(desktop::prepare_database(db_path()));
    auto prepared = desktop::prepare_database(db_path());
    ASSERT_TRUE(prepared) << prepared.error().display_chain();
    write_turn(prepared->pool, "antes do leitor");

    // Another process opens the file, reads and closes it again. Had this process lost its
    // locks, the reader would take itself for the last connection and delete the
    // write-ahead log that the pool still writes into.
    ChildResult r = peer(db_path(), "SELECT COUNT(*) FROM messages");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "2\n");
    EXPECT_TRUE(fs::exists(db_path().string() + "-wal"));

    std::string session = write_turn(prepared->pool, "depois do leitor");
    ChildResult fresh = peer(db_path(), "SELECT content FROM messages WHERE session_id = '" +
                                            session + "' ORDER BY rowid");
    ASSERT_EQ(fresh.exit_code, 0) << fresh.err;
    EXPECT_EQ(fresh.out, "pergunta\ndepois do leitor\n");
    EXPECT_EQ(peer(db_path(), "SELECT COUNT(*) FROM messages").out, "4\n");
}

TEST_F(PreparedDatabaseTest, ASecondInstanceOnTheSameFileIsRefused) {
    auto first = desktop::prepare_database(db_path());
    ASSERT_TRUE(first) << first.error().display_chain();
    write_turn(first->pool, "da primeira instância");

    auto second = desktop::prepare_database(db_path());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "o banco " + db_path().string() +
                                         " já está aberto por outra instância do Tarnvik; "
                                         "feche-a antes de abrir outra");

    // The first one goes on undisturbed, and its data is all there.
    write_turn(first->pool, "ainda da primeira");
    EXPECT_EQ(peer(db_path(), "SELECT COUNT(*) FROM messages").out, "4\n");
    EXPECT_EQ(tarnvik::testing::mode_of(db::instance_lock_path(db_path())), 0600u);

    // Once the first lets go, the file opens again.
    first = Err(Error("closed"));
    auto third = desktop::prepare_database(db_path());
    EXPECT_TRUE(third) << third.error().display_chain();
}
