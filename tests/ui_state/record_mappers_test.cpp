// The record mappers shared with neighbouring subsystems, and the recall terms: trimmed lists, the
// transcript of a stored session, compact-student folders and the savings total.
#include <gtest/gtest.h>

#include "db/open.hpp"
#include "db/pool.hpp"
#include "db/raw_connection.hpp"
#include "db/zuvezas/recall.hpp"
#include "support/temp_dir.hpp"
#include "ui/screens/panels/student_folders.hpp"
#include "ui/state/record_mappers.hpp"

namespace tarnvik::ui::state {
namespace {

// In the first input "!!!" has no letter or digit left and gives no term; the other three words
// are quoted and joined by spaces.
TEST(TextLists, RecallTermsAndTrimmedTexts) {
    // The recall's terms: letters, digits and "_" of each word, quoted; a word left empty is
    // skipped, a long one cut at 64 characters.
    EXPECT_EQ(db::zuvezas::fts_match_text("!!! café2 日本語 x"), "\"café2\" \"日本語\" \"x\"");
    EXPECT_EQ(db::zuvezas::fts_match_text(std::string(70, 'a')),
              "\"" + std::string(64, 'a') + "\"");

    // Trimming covers Unicode spaces as well: the ideographic space and the tab before "z" go, and
    // so does the no-break space after it. Blank items become "" instead of being dropped, so four
    // inputs give four outputs.
    EXPECT_EQ(trimmed_text_list({"  a b  ", "\u3000\tz\u00a0", "   ", ""}),
              (std::vector<std::string>{"a b", "z", "", ""}));
}

TEST(Transcript, RolesAndLabels) {
    // One row for each kind of role: "user" becomes User, while "advisor" and "system" both become
    // Assistant. The third column, when set, ends up as the entry's label.
    const std::vector<db::StoredMessage> rows = {
        {"msg-1", "user", std::nullopt, "pergunta", 1},
        {"msg-2", "advisor", "openai", "resposta", 2},
        {"msg-3", "system", std::nullopt, "nota", 3},
    };
    const auto t = transcript_from_messages(rows);
    // Asserted, not just expected, because the lines below index t[0] to t[2].
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].role, chat::ChatRole::User);
    EXPECT_EQ(t[1].role, chat::ChatRole::Assistant);
    EXPECT_EQ(t[1].label, std::optional<std::string>("openai"));
    EXPECT_EQ(t[2].role, chat::ChatRole::Assistant);
    EXPECT_EQ(t[2].content, "nota");
}

class ArtifactScanTest : public tarnvik::testing::TempDirTest {};

TEST_F(ArtifactScanTest, StudentFoldersWithAndWithoutWeights) {
    tarnvik::testing::write_file(tmp / "with-bin" / "student.json", "{}");
    // 3 * 1048576 + 10 is 3145738 bytes; size_mb counts whole units of 1048576 bytes, so the 10
    // left over are dropped and 3 remains.
    tarnvik::testing::write_file(tmp / "with-bin" / "student.bin",
                                 std::string(3 * 1048576 + 10, 'x'));
    tarnvik::testing::write_file(tmp / "json-only" / "student.json", "{}");
    tarnvik::testing::write_file(tmp / "other" / "model.gguf", "GGUF");
    // Keyed by folder name because directory_iterator returns entries in no fixed order.
    std::map<std::string, std::optional<std::pair<common::LocalModel, uint64_t>>> found;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path())) {
        found[e.path().filename().string()] = panels::student_artifact_from_entry(e);
    }
    ASSERT_TRUE(found["with-bin"]);
    EXPECT_EQ(found["with-bin"]->first.size_mb, 3u);
    EXPECT_EQ(found["with-bin"]->first.name, "with-bin");
    EXPECT_EQ(found["with-bin"]->first.path, (tmp / "with-bin").string());
    EXPECT_TRUE(std::holds_alternative<common::local_model_source::NimbrelArtifact>(
        found["with-bin"]->first.kind.v));
    EXPECT_GT(found["with-bin"]->second, 1700000000u);
    ASSERT_TRUE(found["json-only"]);
    // student.json alone is enough for a folder to count as a student; without student.bin its
    // size is 0.
    EXPECT_EQ(found["json-only"]->first.size_mb, 0u);
    // A folder without student.json yields nothing, even with a model file in it.
    EXPECT_FALSE(found["other"]);
}

TEST_F(ArtifactScanTest, SavingsTotalOnARealDatabase) {
    auto pool = db::DbPool::builder(tmp / "t.sqlite").build();
    ASSERT_TRUE(pool.ok());
    auto conn = db::pool_checkout(*pool);
    ASSERT_TRUE(conn.ok());
    // This has to come before the first query: nothing else in the test creates the
    // telemetry_events table.
    ASSERT_TRUE(db::open_database(*conn).ok());
    // A table without events gives a total of 0, not an error.
    EXPECT_EQ(*read_savings_total(*conn), 0);
    const char* insert =
        "INSERT INTO telemetry_events (id, event_type, tokens_used, payload, created_at) "
        "VALUES (?1, ?2, ?3, '{}', 0)";
    // ASSERT_TRUE returns from this lambda alone, so a failed insert marks the test as failed but
    // the lines after the call still run.
    auto ok = [&](const char* id, const char* type, int64_t tokens) {
        auto r = raw_connection(*conn).execute(insert, id, type, tokens);
        ASSERT_TRUE(r.ok()) << r.error().message;
    };
    ok("tel-1", "savings", 120);
    ok("tel-2", "savings", 5);
    ok("tel-3", "cost", 1000);
    // 120 + 5 from the two savings rows; the 1000 tokens of the "cost" event are left out.
    EXPECT_EQ(*read_savings_total(*conn), 125);
}

}  // namespace
}  // namespace tarnvik::ui::state
