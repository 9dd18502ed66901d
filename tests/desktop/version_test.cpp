// The version bookkeeping on a real database file.
#include <gtest/gtest.h>

#include "db/open.hpp"
#include "db/pool.hpp"
#include "db/raw_connection.hpp"
#include "db/settings.hpp"
#include "desktop/app_version.hpp"
#include "support/temp_dir.hpp"

using namespace tarnvik;
using namespace tarnvik::desktop;
using Kind = VersionChange::Kind;

// Holds a pool over a database file in the temporary directory, prepared before the test body
// runs.
class RecordAppVersion : public tarnvik::testing::TempDirTest {
  protected:
    // A failed ASSERT here makes the framework skip the test body, so tests may use the pool
    // unchecked.
    void SetUp() override {
        auto built = db::DbPool::builder(tmp / "tarnvik.sqlite").build();
        ASSERT_TRUE(built) << built.error().display();
        pool.emplace(std::move(*built));
        auto conn = db::pool_checkout(*pool);
        ASSERT_TRUE(conn);
        auto opened = db::open_database(*conn);
        ASSERT_TRUE(opened) << opened.error().display();
    }
    // ASSERT macros need a void function, so a failed checkout throws instead, which the framework
    // reports as a test failure.
    db::DbConn conn() {
        auto c = db::pool_checkout(*pool);
        if (!c) throw std::runtime_error(c.error().display());
        return std::move(*c);
    }
    // Empty until SetUp has built the pool, since building can fail and yields a result to check
    // first.
    std::optional<db::DbPool> pool;
};

TEST_F(RecordAppVersion, ComparesTheStoredVersionAndAlwaysStoresTheRunningOne) {
    struct Case {
        std::optional<std::string> stored;
        Kind kind;
        AppVersion previous;
    } cases[] = {
        {std::nullopt, Kind::FirstRecord, {}},  {"1.0.8", Kind::Unchanged, {}},
        {" 1.0.8 ", Kind::Unchanged, {}},       {"v1.0.7", Kind::Upgraded, {1, 0, 7}},
        {"1.0", Kind::Upgraded, {1, 0, 0}},     {"1.1.0-rc1", Kind::Downgraded, {1, 1, 0}},
        {"2.0.0", Kind::Downgraded, {2, 0, 0}}, {"1.0.8.1", Kind::FirstRecord, {}},
        {"1..8", Kind::FirstRecord, {}},        {"um.zero.oito", Kind::FirstRecord, {}},
    };
    for (const auto& c : cases) {
        auto co = conn();
        // The previous pass leaves "1.0.8" behind, so the row is removed to let every case start
        // from its own stored value or from none.
        ASSERT_TRUE(raw_connection(co).execute("DELETE FROM app_settings WHERE key = ?1",
                                               "last_app_version"));
        if (c.stored) {
            ASSERT_TRUE(db::set_app_setting(co, "last_app_version", *c.stored));
        }
        auto change = record_app_version(co);
        ASSERT_TRUE(change) << change.error().display();
        std::string label = c.stored.value_or("<none>");
        EXPECT_EQ(change->kind, c.kind) << label;
        // For the other kinds the table's {} is only a filler and is not compared.
        if (c.kind == Kind::Upgraded || c.kind == Kind::Downgraded) {
            EXPECT_EQ(change->previous, c.previous) << label;
        }
        // Holds after a downgrade too, and for " 1.0.8 ", where the padded text is replaced
        // although the kind is Unchanged.
        EXPECT_EQ(db::get_app_setting(co, "last_app_version"), "1.0.8") << label;
    }
}

TEST_F(RecordAppVersion, AFailedWriteIsReturned) {
    auto co = conn();
    // The trigger aborts inserts but leaves reads working, so the error comes from storing the
    // version, not from looking it up.
    ASSERT_TRUE(raw_connection(co).exec_batch(
        "CREATE TRIGGER no_writes BEFORE INSERT ON app_settings BEGIN "
        "SELECT RAISE(ABORT, 'somente leitura'); END;"));
    auto change = record_app_version(co);
    ASSERT_FALSE(change);
    EXPECT_NE(change.error().display().find("somente leitura"), std::string::npos);
}
