// The runtime assembly on a real database file.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "db/db_fixture.hpp"
#include "scriptorium/assembly/assembly.hpp"

namespace tarnvik::scriptorium::assembly {
namespace {

using db::testing::DbTest;

TEST_F(DbTest, AssemblyWithoutKeysBuildsTheRuntime) {
    auto pool = make_pool();
    (void)opened(pool);  // the start-up's migration and ledger tables
    AssemblyOptions options;
    options.read_credential = [](std::string_view) { return std::optional<std::string>(); };
    auto built = assemble_research_runtime(pool, options);
    ASSERT_TRUE(built) << built.error();
    const auto& rt = built->runtime;
    ASSERT_EQ(rt.sources.size(), 1u);
    EXPECT_EQ(rt.sources[0]->name(), "arxiv");
    ASSERT_TRUE(rt.store);
    ASSERT_TRUE(rt.progress_store);
    // One object serves both store interfaces.
    EXPECT_EQ(dynamic_cast<const void*>(rt.store.get()),
              dynamic_cast<const void*>(rt.progress_store.get()));
    ASSERT_TRUE(rt.on_progress);
    (*rt.on_progress)(StageEvent{});
    EXPECT_TRUE(built->provider_labels.empty());
    // The schema step ran: the jobs table answers.
    auto conn = db::testing::must(db::pool_checkout(pool), "checkout");
    EXPECT_EQ(db::testing::query_int(conn.sqlite(), "SELECT COUNT(*) FROM scriptorium_jobs"), 0);
}

}  // namespace
}  // namespace tarnvik::scriptorium::assembly
