/*
 * Turns the database's grouped usage sums into one priced, sorted list of models with overall
 * totals. The pool overload checks out a connection and hands it to the other, which does the
 * work; either step's failure returns as text.
 */
#include "ui/screens/costs/usage_rollup.hpp"

#include <algorithm>
#include <utility>

#include "ai/provider_models.hpp"
#include "db/telemetry_rows.hpp"

namespace tarnvik::ui::costs {
namespace {

// The two `newest` fields only serve the sort and are dropped when the usage moves out.
struct Group {
    ModelUsage usage;
    int64_t newest_at = 0;
    int64_t newest_row = 0;
};

}  // namespace

Result<UsageRollup, std::string> load_usage_rollup(db::DbConn& conn) {
    auto rows = db::cost_usage_groups(conn);
    if (!rows) return Err(rows.error().display());
    std::vector<Group> groups;
    groups.reserve(rows->size());
    UsageRollup out;
    for (const auto& row : *rows) {
        Group g;
        g.usage.model = row.model;
        g.usage.events = static_cast<uint64_t>(row.events);
        g.usage.tokens = row.tokens;
        g.newest_at = row.newest_at;
        g.newest_row = row.newest_row;
        if (auto price = ai::model_price_per_mtok(g.usage.model)) {
            // Prices are per million tokens. With prices 2 and 10, `in` 1000, `out` 500 and
            // `split_tokens` 2000: 2000 + 5000 + 12000 = 19000, so 0.019.
            const double cost = (price->input * row.in + price->output * row.out +
                                 (price->input + price->output) * row.split_tokens * 0.5) /
                                1000000.0;
            g.usage.cost_usd = cost;
            out.total_cost_usd += cost;
        }
        // Unpriced models still count here.
        out.cost_events += g.usage.events;
        out.total_tokens += g.usage.tokens;
        groups.push_back(std::move(g));
    }
    // Most tokens first; ties go to the newer event, then the higher row, which keeps the order
    // stable between loads.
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
    return load_usage_rollup(*conn);
}

}  // namespace tarnvik::ui::costs
