// The recall vector cache follows every kind of write, from any connection, and always
// gives the direct scan's list: the same rows, cosines and order (ties included).
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "db/raw_connection.hpp"
#include "db/settings.hpp"
#include "db/zuvezas/vector_cache.hpp"
#include "db/zuvezas/vectors.hpp"
#include "zuveza_fixture.hpp"

namespace tarnvik::db::zuvezas {
namespace {

using testing::ZuvezaTest;

// Compares cached_vector_list with direct_vector_list, which serves as the reference; the tests
// only change the data between comparisons. Both lists are read through db(), so the cache has to
// notice writes made on another connection.
class VectorCacheTest : public ZuvezaTest {
  protected:
    // Both lists for one query vector, trust-limited and not, short and long, with equal
    // rows, equal cosines (bit for bit) and equal order.
    void expect_same_for(const std::vector<double>& h, const std::string& when,
                         std::initializer_list<size_t> keeps = {3, 10, 1000}) {
        QueryVectors q;
        q.hash = h;
        for (bool limited : {false, true}) {
            // A short list shows whether ties at the cut are broken alike, a long one compares
            // more of the ranking.
            for (size_t keep : keeps) {
                auto a = cached_vector_list(db(), q, limited, keep);
                auto b = direct_vector_list(db(), q, limited, keep);
                ASSERT_TRUE(a) << a.error().display();
                ASSERT_TRUE(b) << b.error().display();
                ASSERT_EQ(a->size(), b->size()) << when;
                for (size_t i = 0; i < a->size(); ++i) {
                    ASSERT_EQ((*a)[i].node_id, (*b)[i].node_id) << when << " #" << i;
                    const double x = (*a)[i].cosine, y = (*b)[i].cosine;
                    // Comparing bytes tells 0.0 from -0.0 and accepts a NaN with the same bits; ==
                    // would do the opposite in both cases.
                    ASSERT_EQ(std::memcmp(&x, &y, sizeof x), 0) << when << " #" << i;
                }
            }
        }
    }
    // The same for a few texts' hash vectors.
    void expect_same(const std::string& when) {
        for (const char* text : {"rio mar sol", "vento pedra", "lua", "sol sol rio"}) {
            expect_same_for(hash_embed(text, kHashDims), when + " / " + text);
            // A failed ASSERT only leaves the function it stands in, so the caller has to look for
            // it to stop too.
            if (HasFatalFailure()) return;
        }
    }
    // Overwrites the stored bytes directly and leaves the family alone, so a test can use vectors
    // that do not come from a text.
    void set_vector(const std::string& id, const std::vector<double>& v) {
        ASSERT_TRUE(db().execute("UPDATE zuveza_embeddings SET vector = ?2 WHERE node_id = ?1", id,
                                 sqlite::Blob{vector_to_blob(v)}));
    }
};

TEST_F(VectorCacheTest, RandomWritesDeletesAndCorrectionsNeverLeaveItBehindTheDirectScan) {
    const std::string s = session();
    auto other_conn = pool_checkout(*pool);
    ASSERT_TRUE(other_conn);
    sqlite::Connection& other = raw_connection(*other_conn);
    // Few words, so equal texts (and tied cosines) are common.
    const char* words[] = {"rio", "mar", "sol", "lua", "vento", "pedra"};
    const TrustTier tiers[] = {TrustTier::Operator,    TrustTier::Derived,
                               TrustTier::Reference,   TrustTier::OperatorApproved,
                               TrustTier::Quarantined, TrustTier::SystemPolicy};
    // The seed is fixed and the draws use % instead of a standard distribution, whose results
    // differ between libraries, so a failing step can be reproduced.
    std::mt19937 rng(32);
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto text = [&] {
        std::string t;
        for (size_t w = 0, n = 1 + pick(3); w < n; ++w) t += std::string(words[pick(6)]) + " ";
        return t;
    };
    std::vector<std::string> ids;
    // Picks among the first 40 live ids in text order, where m10 comes before m2. With fewer live
    // rows the offset can run past the end and the result is an empty string, which the cases
    // below either skip or use without matching a row.
    auto live_id = [&]() -> std::string {
        auto st = db().prepare(
            "SELECT id FROM zuveza_memories WHERE valid_to = 0 ORDER BY id LIMIT 1 OFFSET ?1");
        EXPECT_TRUE(st);
        EXPECT_TRUE(st->bind_all(static_cast<int64_t>(pick(40))));
        auto row = st->step();
        return row && *row ? st->column_text(0) : std::string();
    };
    int next = 0;
    auto add = [&](sqlite::Connection& c) {
        const std::string id = "m" + std::to_string(next++);
        // The insert alone leaves the default trust tier, so adding a memory is two writes: the
        // row first, then its tier, confidence and freshness.
        ASSERT_TRUE(insert_memory_chunk(c, id, s, next, text()));
        ASSERT_TRUE(upsert_memory_metadata(
            c, id, MemoryKind::Episode, "user", 0.5 + 0.1 * static_cast<double>(pick(6)),
            tiers[pick(6)], std::nullopt, std::nullopt, std::nullopt, pick(8) == 0 ? 5 : 0));
        ids.push_back(id);
    };
    for (int i = 0; i < 60; ++i) add(db());
    expect_same("first load");

    for (int step = 0; step < 400; ++step) {
        // The comparisons read through db(), so about half the writes come from a connection other
        // than the reading one.
        sqlite::Connection& c = pick(2) ? db() : other;
        const size_t op = pick(10);
        const std::string victim = live_id();
        switch (op) {
            case 0:
            case 1:
                add(c);
                break;
            case 2:
                if (!victim.empty()) {
                    ASSERT_TRUE(forget_memory(c, victim));
                }
                break;
            case 3:
                if (!victim.empty()) {
                    ASSERT_TRUE(supersede_memory(c, victim, text(), 0.9, MemoryKind::Fact));
                }
                break;
            case 4:  // tier, confidence or freshness changed
                if (!victim.empty()) {
                    ASSERT_TRUE(upsert_memory_metadata(c, victim, MemoryKind::Task, "user",
                                                       0.55 + 0.1 * static_cast<double>(pick(5)),
                                                       tiers[pick(6)], std::nullopt, std::nullopt,
                                                       std::nullopt, pick(3) == 0 ? 5 : 0));
                }
                break;
            case 5:  // the same id written again: a new vector in place
                if (!victim.empty()) {
                    ASSERT_TRUE(insert_memory_chunk(c, victim, s, 1, text()));
                }
                break;
            case 6:  // another family, and back
                // The vector's bytes stay the same; only the family changes, which moves the row
                // into or out of what a hash query is compared with.
                ASSERT_TRUE(c.execute(
                    "UPDATE zuveza_embeddings SET family = CASE family WHEN 'hash' THEN 'm2v' "
                    "ELSE 'hash' END WHERE node_id = ?1",
                    victim));
                break;
            case 7:  // rows deleted outright
                // The memory and its vector stay; only the row with tier, confidence and freshness
                // goes.
                ASSERT_TRUE(
                    c.execute("DELETE FROM zuveza_memory_metadata WHERE memory_id = ?1", victim));
                break;
            case 8:  // a write that is rolled back
                ASSERT_TRUE(c.exec_batch("BEGIN"));
                // The id rolled-back must not show up in a later list, even when the write ran on
                // the reading connection itself.
                ASSERT_TRUE(insert_memory_chunk(c, "rolled-back", s, 1, text()));
                ASSERT_TRUE(c.exec_batch("ROLLBACK"));
                break;
            default: {  // an unrelated write
                DbConn& dc = &c == &db() ? *conn : *other_conn;
                ASSERT_TRUE(set_app_setting(dc, "council_draft", std::to_string(step)));
            }
        }
        // Up to three steps pile up between comparisons, so the cache also has to catch up on
        // several changes at once.
        if (step % 3 == 0) expect_same("step " + std::to_string(step));
        if (HasFatalFailure()) return;
    }
    // More changes than the log keeps: the cache reads everything again.
    ASSERT_TRUE(other.exec_batch(
        "WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM n WHERE x < 17000) "
        "INSERT INTO zuveza_vector_changes (node_id) SELECT 'none' FROM n"));
    // Real changes follow the 17000 filler entries, so the full read must also pick up what came
    // after them.
    add(other);
    ASSERT_TRUE(forget_memory(other, live_id()));
    expect_same("after the log was trimmed");
}

TEST_F(VectorCacheTest, ManyBlocksOfDenseAndHardVectorsAndAPackAfterDeletesMatchTheDirectScan) {
    // More rows than one part of the scan holds, so several threads share it; dense random
    // vectors (most cosines distinct), copies of one vector (ties) and rows the sums overflow,
    // underflow or poison.
    const std::string s = session();
    std::mt19937_64 rng(4102);
    std::normal_distribution<double> nd;
    auto dense = [&] {
        std::vector<double> v(kHashDims);
        for (auto& x : v) x = nd(rng);
        return v;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double sub = std::numeric_limits<double>::denorm_min();
    const std::vector<double> twin = dense();
    auto vector_for = [&](size_t i) {
        // Drawn even when the case below discards it, so each row takes one vector from the
        // generator whichever case it gets.
        std::vector<double> v = dense();
        switch (i % 23) {
            // Rows 0, 23, 46 and so on are copies of twin, which gives ties that the two lists
            // must order alike.
            case 0:
                return twin;
            case 1:
                return std::vector<double>(kHashDims, 0.0);
            case 2:
                // Squares near 1e400 pass the largest double, about 1.8e308, and become infinite.
                for (auto& x : v) x *= 1e200;
                return v;
            case 3:
                // Whole multiples of the smallest double above zero: 0.6 becomes 2 of them. Their
                // squares underflow to 0.
                for (auto& x : v) x = std::round(std::fabs(x) * 4) * sub;
                return v;
            case 4:
                // One such element is enough to spoil the sums: row 4 gets a NaN, row 27 an
                // infinity.
                v[i % kHashDims] = (i % 2) ? inf : nan;
                return v;
            case 5:
                // The elements are still ordinary numbers, but their squares, around 1e-340, are
                // too small for a double and turn to 0.
                for (auto& x : v) x *= 1e-170;
                return v;
            default:
                return v;
        }
    };
    const TrustTier tiers[] = {TrustTier::Operator, TrustTier::Quarantined, TrustTier::Reference};
    auto add = [&](size_t i) {
        const std::string id = "dense-" + std::to_string(i);
        ASSERT_TRUE(insert_memory_chunk(db(), id, s, static_cast<int64_t>(i), "texto"));
        ASSERT_TRUE(upsert_memory_metadata(db(), id, MemoryKind::Episode, "user", 0.8, tiers[i % 3],
                                           std::nullopt, std::nullopt, std::nullopt,
                                           i % 11 == 0 ? 5 : 0));
        set_vector(id, vector_for(i));
    };
    // One transaction around all rows spares a commit per write; the store's own writes become
    // savepoints inside it.
    ASSERT_TRUE(db().exec_batch("BEGIN"));
    for (size_t i = 0; i < 2600; ++i) {
        add(i);
        if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(db().exec_batch("COMMIT"));
    std::vector<double> big = dense();
    // The square of this element overflows, so the sum of the query's squares is infinite.
    big[7] = 1e300;
    const std::vector<std::vector<double>> queries = {dense(), twin, big,
                                                      std::vector<double>(kHashDims, 0.0)};
    auto check = [&](const std::string& when) {
        for (size_t k = 0; k < queries.size(); ++k) {
            // 4000 exceeds the number of rows, so that pass compares the lists without a cut.
            expect_same_for(queries[k], when + " / query " + std::to_string(k), {5, 160, 4000});
            if (HasFatalFailure()) return;
        }
    };
    check("first load");
    if (HasFatalFailure()) return;

    // Rows rewritten in place, then enough forgotten that the rest is packed anew, then new
    // rows in the freed room.
    for (size_t i = 0; i < 2600; i += 37) set_vector("dense-" + std::to_string(i), dense());
    check("after rewrites");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(db().exec_batch("BEGIN"));
    // Drops i, i+1 and i+2 of each four rows and keeps i+3: 1950 go, 650 stay.
    for (size_t i = 0; i < 2600; i += 4) {
        for (size_t j = i; j < i + 3; ++j)
            ASSERT_TRUE(forget_memory(db(), "dense-" + std::to_string(j)));
    }
    ASSERT_TRUE(db().exec_batch("COMMIT"));
    check("after forgetting three in four");
    if (HasFatalFailure()) return;
    for (size_t i = 2600; i < 2700; ++i) add(i);
    check("after new rows");
}

}  // namespace
}  // namespace tarnvik::db::zuvezas
