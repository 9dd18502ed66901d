#include "ui/costs/usage_rollup.hpp"

#include <algorithm>
#include <utility>

#include "ai/provider_models.hpp"

namespace tarnvik::ui::costs {
namespace {

// One grouped pass over the cost rows. `pair` holds "[in,out]" for a payload that is a JSON
// object with integer "in" and "out" of 64 bits (a true, a fraction or a number too large
// for 64 bits is not one), else NULL; it is worked out once per row, before the grouping
// sorts, so the sort carries a short text rather than the payload. Malformed JSON never
// reaches the other json functions, which would fail the whole query. The newest row of
// each model comes as bare columns beside MAX.
constexpr std::string_view kRollupSql = R"sql(
SELECT m, COUNT(*), SUM(t), TOTAL(pair ->> '$[0]'), TOTAL(pair ->> '$[1]'),
       TOTAL(CASE WHEN pair IS NULL THEN t ELSE 0 END), MAX(at), r
FROM (
  SELECT COALESCE(model, '—') AS m, COALESCE(tokens_used, 0) AS t, created_at AS at,
         rowid AS r,
         CASE WHEN json_valid(payload) THEN
           CASE WHEN json_type(payload, '$.in') = 'integer'
                     AND json_type(payload, '$.out') = 'integer'
                     AND typeof(json_extract(payload, '$.in')) = 'integer'
                     AND typeof(json_extract(payload, '$.out')) = 'integer'
                THEN json_extract(payload, '$.in', '$.out') END
         END AS pair
  FROM telemetry_events WHERE event_type = 'cost'
)
GROUP BY m
)sql";

struct Group {
    ModelUsage usage;
    int64_t newest_at = 0;
    int64_t newest_row = 0;
};

}  // namespace

Result<UsageRollup, std::string> load_usage_rollup(db::sqlite::Connection& conn) {
    auto st = conn.prepare(kRollupSql);
    if (!st) return Err(st.error().display());
    std::vector<Group> groups;
    UsageRollup out;
    for (;;) {
        auto more = st->step();
        if (!more) return Err(more.error().display());
        if (!*more) break;
        Group g;
        g.usage.model = st->column_text(0);
        g.usage.events = static_cast<uint64_t>(st->column_int64(1));
        g.usage.tokens = st->column_int64(2);
        const double in = st->column_double(3);
        const double out_count = st->column_double(4);
        const double split_tokens = st->column_double(5);
        g.newest_at = st->column_int64(6);
        g.newest_row = st->column_int64(7);
        if (auto price = ai::model_price_per_mtok(g.usage.model)) {
            const double cost = (price->input * in + price->output * out_count +
                                 (price->input + price->output) * split_tokens * 0.5) /
                                1000000.0;
            g.usage.cost_usd = cost;
            out.total_cost_usd += cost;
        }
        out.cost_events += g.usage.events;
        out.total_tokens += g.usage.tokens;
        groups.push_back(std::move(g));
    }
    std::sort(groups.begin(), groups.end(), [](const Group& a, const Group& b) {
        if (a.usage.tokens != b.usage.tokens) return a.usage.tokens > b.usage.tokens;
        if (a.newest_at != b.newest_at) return a.newest_at > b.newest_at;
        return a.newest_row > b.newest_row;
    });
    out.models.reserve(groups.size());
    for (auto& g : groups) out.models.push_back(std::move(g.usage));
    return out;
}

Result<UsageRollup, std::string> load_usage_rollup(const db::DbPool& pool) {
    auto conn = db::pool_checkout(pool);
    if (!conn) return Err(conn.error().display());
    return load_usage_rollup(conn->sqlite());
}

}  // namespace tarnvik::ui::costs
