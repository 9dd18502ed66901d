/*
 * Gathers the figures of the Home summary in one pass. The three-argument load takes the flags
 * from the credentials and the runtime status, then reads the database figures over a single
 * connection, and works out the index last because it depends on both. The two-argument form
 * fetches the current runtime status and passes it on. Without a pool or a connection the database
 * figures keep their defaults, while the flags and live brains still count.
 */
#include "ui/screens/home/sovereignty_snapshot.hpp"

#include <algorithm>

#include "db/sessions.hpp"
#include "db/telemetry_rows.hpp"
#include "db/zuvezas/store.hpp"
#include "ui/common/language.hpp"

namespace tarnvik::ui::home {
namespace {

int64_t query_saved_tokens(db::DbConn& conn) {
    return db::savings_tokens_total(conn).value_or(0);
}

void cathedral_session_rows(db::DbConn& conn, std::vector<common::LedgerEntry>& out) {
    auto rows = db::recent_session_activity(conn);
    if (!rows) return;
    for (auto& row : *rows) {
        common::LedgerEntry e;
        e.title = common::UiText(common::Tr{"Sessão", "Session", "会话"}) + " · " + row.title;
        e.sub = "sessions · " + std::to_string(row.message_count) + " msgs";
        e.badge = "COUNCIL";
        e.ts = row.created_at;
        out.push_back(std::move(e));
    }
}

}  // namespace

common::SovereigntySnapshot default_snapshot() {
    common::SovereigntySnapshot s;
    s.total_brains = 4;
    s.checking = true;
    return s;
}

// A live brain adds 0.05. Three of them with a local one ready, 25 memories and 5 sessions give
// 0.15 + 0.2 + 0.1 + 0.1 = 0.55.
double sovereignty_index(const common::SovereigntySnapshot& s) {
    double index = static_cast<double>(s.live_brains) * 0.125 * 0.4;
    index += (s.gguf_ready || s.nimbrel_ready) ? 0.2 : 0.0;
    index += 0.2 * std::min(static_cast<double>(s.zuveza_alive) / 50.0, 1.0);
    index += 0.2 * std::min(static_cast<double>(s.sessions24h) / 10.0, 1.0);
    return index;
}

SnapshotAndActivity load_sovereignty_snapshot(const std::optional<db::DbPool>& pool,
                                              const common::ProviderCredentials& c,
                                              const ai::gguf::GgufRuntimeStatus& runtime) {
    common::SovereigntySnapshot s;
    s.gguf_ready = runtime.compiled && runtime.verified && !runtime.last_error;
    const bool keys[] = {c.openai_key.has_value(), c.anthropic_key.has_value(),
                         c.gemini_key.has_value(), c.moonshot_key.has_value(),
                         c.zai_key.has_value(),    c.opencode_key.has_value()};
    const auto key_count =
        static_cast<uint32_t>(std::count(std::begin(keys), std::end(keys), true));
    s.nimbrel_ready = c.student_artifact_dir.has_value();
    // Custom brains count as having a key but add nothing to `live_brains`.
    s.has_any_key = key_count > 0 || !c.custom_brains.empty();
    s.live_brains = key_count + (s.gguf_ready ? 1u : 0u) + (s.nimbrel_ready ? 1u : 0u);
    // The most `live_brains` can reach: six keys and the two local sources.
    s.total_brains = 8;

    std::vector<common::LedgerEntry> activity;
    if (pool) {
        if (auto conn = db::pool_checkout(*pool)) {
            if (auto n = db::count_sessions_since(*conn)) {
                // Clamped before the cast, so a count outside 32 bits cannot wrap to a small
                // number.
                s.sessions24h = static_cast<uint32_t>(std::clamp<int64_t>(*n, 0, UINT32_MAX));
            }
            if (auto m = db::zuvezas::count_memories(*conn)) s.zuveza_alive = (*m)[0] + (*m)[1];
            s.saved_tokens = query_saved_tokens(*conn);
            cathedral_session_rows(*conn, activity);
        }
    }
    // Has to follow the flags and the counts: the index reads them from `s`.
    s.index = sovereignty_index(s);
    s.checking = false;
    return {std::move(s), std::move(activity)};
}

SnapshotAndActivity load_sovereignty_snapshot(const std::optional<db::DbPool>& pool,
                                              const common::ProviderCredentials& credentials) {
    return load_sovereignty_snapshot(pool, credentials, ai::gguf::gguf_runtime_status());
}

}  // namespace tarnvik::ui::home
