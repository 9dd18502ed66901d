#include "scriptorium/store.hpp"

#include <fmt/format.h>

#include "base/text/text.hpp"
#include "base/time.hpp"
#include "db/schema.hpp"
#include "log/log.hpp"
#include "scriptorium/json.hpp"
#include "scriptorium/pipeline.hpp"

namespace tarnvik::scriptorium {
namespace {
using db::sqlite::ColumnType;
using db::sqlite::Statement;

constexpr std::string_view kStoreTarget = "tarnvik_ruvuze_lib::scriptorium::store";

constexpr const char* kMarkInterrupted =
    "UPDATE scriptorium_jobs SET status = 'interrupted', error_msg = COALESCE(error_msg, 'Processo "
    "reiniciado antes da conclusão'), finished_at = COALESCE(finished_at, unixepoch()) WHERE "
    "status NOT IN ('done', 'error', 'cancelled', 'interrupted') AND id IN ( SELECT s.task_id "
    "FROM agentic_task_state s JOIN agentic_outcomes o ON o.task_id = s.task_id WHERE s.status = "
    "'interrupted' AND o.stop_reason = 'process_restarted' )";
constexpr const char* kSaveJob =
    "INSERT INTO scriptorium_jobs (id, raw_prompt, refined, scope, artifact_type, domain_filters, "
    "budget_usd, tier, commissioned_by, parent_session_id, parent_task_id, status, current_layer, "
    "cost_so_far_usd, bundle_id, error_msg, started_at, finished_at) VALUES (?1, ?2, ?3, ?4, ?5, "
    "?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18) ON CONFLICT(id) DO UPDATE SET "
    "parent_session_id = excluded.parent_session_id, parent_task_id = excluded.parent_task_id, "
    "status = excluded.status, current_layer = excluded.current_layer, cost_so_far_usd = "
    "excluded.cost_so_far_usd, bundle_id = excluded.bundle_id, error_msg = excluded.error_msg, "
    "finished_at = excluded.finished_at";
constexpr const char* kListJobs =
    "SELECT id, raw_prompt, refined, scope, artifact_type, domain_filters, budget_usd, tier, "
    "commissioned_by, parent_session_id, parent_task_id, status, current_layer, cost_so_far_usd, "
    "bundle_id, error_msg, started_at, finished_at FROM scriptorium_jobs ORDER BY started_at DESC "
    "LIMIT 100";
constexpr const char* kUpdateProgress =
    "UPDATE scriptorium_jobs SET status = ?1, current_layer = ?2, cost_so_far_usd = ?3 WHERE id = "
    "?4";
constexpr const char* kSaveBundle =
    "INSERT INTO scriptorium_bundles (id, job_id, artifact_markdown, artifact_type, content_hash, "
    "engines_used, cost_total_usd, duration_ms, tier, commissioned_by, dpo_candidate, created_at, "
    "stale_after, bundle_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
    "?14) "
    "ON CONFLICT(id) DO UPDATE SET artifact_markdown = excluded.artifact_markdown, artifact_type = "
    "excluded.artifact_type, content_hash = excluded.content_hash, engines_used = "
    "excluded.engines_used, cost_total_usd = excluded.cost_total_usd, duration_ms = "
    "excluded.duration_ms, tier = excluded.tier, commissioned_by = excluded.commissioned_by, "
    "dpo_candidate = excluded.dpo_candidate, stale_after = excluded.stale_after, bundle_json = "
    "excluded.bundle_json";
constexpr const char* kLoadBundleJson =
    "SELECT bundle_json FROM scriptorium_bundles WHERE job_id = ?1 OR id = (SELECT bundle_id FROM "
    "scriptorium_jobs WHERE id = ?1) ORDER BY CASE WHEN job_id = ?1 THEN 0 ELSE 1 END, created_at "
    "DESC LIMIT 1";
constexpr const char* kLoadLegacyBundle =
    "SELECT b.id, b.job_id, b.artifact_markdown, b.artifact_type, b.content_hash, b.engines_used, "
    "b.cost_total_usd, b.duration_ms, b.tier, b.commissioned_by, b.dpo_candidate, b.created_at, "
    "b.stale_after, j.raw_prompt, j.refined, j.scope, j.domain_filters, j.budget_usd, "
    "j.commissioned_by, j.parent_session_id, j.parent_task_id FROM scriptorium_bundles b JOIN "
    "scriptorium_jobs j ON j.id = b.job_id WHERE b.job_id = ?1 OR b.id = (SELECT bundle_id FROM "
    "scriptorium_jobs WHERE id = ?1) ORDER BY CASE WHEN b.job_id = ?1 THEN 0 ELSE 1 END, "
    "b.created_at DESC LIMIT 1";

Error db_error(const db::DbError& e) {
    return Error(e.display());
}
Error sql_error(const db::sqlite::SqliteError& e) {
    return Error(e.display());
}

// Typed column reads that refuse what the row should not hold.
struct RowReader {
    const Statement& st;
    std::optional<std::string> fault;

    std::string text(int col, const char* name) {
        if (st.column_type(col) != ColumnType::Text) {
            if (!fault) fault = fmt::format("column {} is not text", name);
            return {};
        }
        return st.column_text(col);
    }
    std::optional<std::string> optional_text(int col, const char* name) {
        if (st.column_type(col) == ColumnType::Null) return std::nullopt;
        return text(col, name);
    }
    double real(int col, const char* name) {
        const auto t = st.column_type(col);
        if (t != ColumnType::Float && t != ColumnType::Integer) {
            if (!fault) fault = fmt::format("column {} is not a number", name);
            return 0;
        }
        return st.column_double(col);
    }
    int64_t integer(int col, const char* name) {
        if (st.column_type(col) != ColumnType::Integer) {
            if (!fault) fault = fmt::format("column {} is not an integer", name);
            return 0;
        }
        return st.column_int64(col);
    }
    std::optional<int64_t> optional_integer(int col, const char* name) {
        if (st.column_type(col) == ColumnType::Null) return std::nullopt;
        return integer(col, name);
    }
};

ResearchResult<ResearchJob> map_job_row(const Statement& st) {
    RowReader r{st, std::nullopt};
    ResearchJob j;
    j.id = r.text(0, "id");
    j.question.raw_prompt = r.text(1, "raw_prompt");
    j.question.refined = r.text(2, "refined");
    j.question.scope = r.optional_text(3, "scope").value_or("");
    j.question.artifact_type = parse_artifact_type(r.text(4, "artifact_type"));
    j.question.domain_filters = parse_string_list_or_empty(r.optional_text(5, "domain_filters"));
    j.question.budget_usd = r.real(6, "budget_usd");
    j.question.tier = parse_research_tier(r.text(7, "tier"));
    // Nullable in the table: an absent value reads as empty.
    j.question.commissioned_by = r.optional_text(8, "commissioned_by").value_or("");
    j.question.parent_session_id = r.optional_text(9, "parent_session_id");
    j.question.parent_task_id = r.optional_text(10, "parent_task_id");
    j.status = r.text(11, "status");
    const int64_t layer = r.integer(12, "current_layer");
    j.current_layer = static_cast<uint8_t>(layer < 0 ? 0 : (layer > 255 ? 255 : layer));
    j.cost_so_far_usd = r.real(13, "cost_so_far_usd");
    j.bundle_id = r.optional_text(14, "bundle_id");
    j.error_msg = r.optional_text(15, "error_msg");
    j.started_at = r.integer(16, "started_at");
    j.finished_at = r.optional_integer(17, "finished_at");
    if (r.fault) return Err(Error(*r.fault));
    return j;
}

ResearchResult<ResearchBundle> map_legacy_bundle_row(const Statement& st) {
    RowReader r{st, std::nullopt};
    ResearchBundle b;
    b.id = r.text(0, "id");
    b.job_id = r.text(1, "job_id");
    b.artifact_markdown = r.text(2, "artifact_markdown");
    b.artifact_type = parse_artifact_type(r.text(3, "artifact_type"));
    b.content_hash = r.text(4, "content_hash");
    b.engines_used = parse_string_list_or_empty(r.optional_text(5, "engines_used"));
    b.cost_usd = r.real(6, "cost_total_usd");
    const int64_t duration = r.integer(7, "duration_ms");
    b.duration_ms = duration < 0 ? 0 : static_cast<uint64_t>(duration);
    b.tier = parse_research_tier(r.text(8, "tier"));
    b.commissioned_by = r.optional_text(9, "commissioned_by").value_or("");
    b.dpo_candidate = r.integer(10, "dpo_candidate") != 0;
    b.created_at = r.integer(11, "created_at");
    b.stale_after = r.integer(12, "stale_after");
    if (b.stale_after == 0) b.stale_after = b.created_at + kBundleFreshSeconds;
    ResearchQuestion& q = b.question;
    q.raw_prompt = r.text(13, "raw_prompt");
    q.refined = r.text(14, "refined");
    q.scope = r.optional_text(15, "scope").value_or("");
    q.domain_filters = parse_string_list_or_empty(r.optional_text(16, "domain_filters"));
    q.budget_usd = r.real(17, "budget_usd");
    q.commissioned_by = r.optional_text(18, "commissioned_by").value_or("");
    q.parent_session_id = r.optional_text(19, "parent_session_id");
    q.parent_task_id = r.optional_text(20, "parent_task_id");
    q.artifact_type = b.artifact_type;
    q.tier = b.tier;
    if (r.fault) return Err(Error(*r.fault));
    return b;
}

}  // namespace

ResearchStatus ensure_scriptorium_schema(const db::DbPool& pool) {
    auto conn = db::pool_checkout(pool);
    if (!conn) return Err(db_error(conn.error()));
    if (auto st = db::ensure_scriptorium_tables(conn->sqlite()); !st)
        return Err(db_error(st.error()));
    if (auto st = conn->sqlite().execute(kMarkInterrupted); !st) return Err(sql_error(st.error()));
    return {};
}

std::set<std::string> word_set(std::string_view text) {
    std::set<std::string> out;
    std::string piece;
    auto flush = [&] {
        if (piece.size() >= 3) out.insert(text::unicode_lower(piece));
        piece.clear();
    };
    size_t i = 0;
    while (i < text.size()) {
        const size_t at = i;
        const int32_t c = text::next_scalar(text, i);
        if (c >= 0 && text::is_alnum_scalar(c)) {
            piece.append(text.substr(at, i - at));
        } else {
            flush();
        }
    }
    flush();
    return out;
}

double word_similarity(const std::set<std::string>& a, const std::set<std::string>& b) {
    if (a.empty() || b.empty()) return 0.0;
    size_t common = 0;
    for (const auto& w : a) common += b.count(w);
    const size_t all = a.size() + b.size() - common;
    return static_cast<double>(common) / static_cast<double>(all);
}

ResearchResult<std::optional<ResearchBundle>> LocalResearchStore::find_prior_art(
    const ResearchQuestion& q, double threshold) const {
    auto jobs = list_jobs();
    if (!jobs) return Err(std::move(jobs).error());
    const auto words = word_set(q.refined);
    for (const auto& job : *jobs) {
        const double sim = word_similarity(words, word_set(job.question.refined));
        if (sim < threshold) continue;
        auto bundle = load_bundle(job.id);
        if (!bundle) return Err(std::move(bundle).error());
        if (!*bundle) continue;
        const int64_t stale = (*bundle)->stale_after;
        if (stale == 0 || stale > unix_now()) return std::move(*bundle);
    }
    return std::optional<ResearchBundle>();
}

ResearchStatus LocalResearchStore::save_bundle(const ResearchBundle& b) const {
    auto conn = db::pool_checkout(pool_);
    if (!conn) return Err(db_error(conn.error()));
    const std::string engines = json_write_string_array(b.engines_used);
    const std::string json = research_bundle_json(b);
    if (b.duration_ms > static_cast<uint64_t>(INT64_MAX))
        return Err(Error("duration_ms fora do intervalo do SQLite"));
    auto st = conn->sqlite().execute(kSaveBundle, b.id, b.job_id, b.artifact_markdown,
                                     artifact_type_variant_name(b.artifact_type), b.content_hash,
                                     engines, b.cost_usd, static_cast<int64_t>(b.duration_ms),
                                     research_tier_variant_name(b.tier), b.commissioned_by,
                                     b.dpo_candidate ? 1 : 0, b.created_at, b.stale_after, json);
    if (!st) return Err(sql_error(st.error()));
    return {};
}

ResearchStatus LocalResearchStore::save_job(const ResearchJob& j) const {
    auto conn = db::pool_checkout(pool_);
    if (!conn) return Err(db_error(conn.error()));
    const auto& q = j.question;
    auto st = conn->sqlite().execute(
        kSaveJob, j.id, q.raw_prompt, q.refined, q.scope,
        artifact_type_variant_name(q.artifact_type), json_write_string_array(q.domain_filters),
        q.budget_usd, research_tier_variant_name(q.tier), q.commissioned_by, q.parent_session_id,
        q.parent_task_id, j.status, static_cast<int64_t>(j.current_layer), j.cost_so_far_usd,
        j.bundle_id, j.error_msg, j.started_at, j.finished_at);
    if (!st) return Err(sql_error(st.error()));
    return {};
}

ResearchResult<std::vector<ResearchJob>> LocalResearchStore::list_jobs() const {
    auto conn = db::pool_checkout(pool_);
    if (!conn) return Err(db_error(conn.error()));
    auto st = conn->sqlite().prepare(kListJobs);
    if (!st) return Err(sql_error(st.error()));
    std::vector<ResearchJob> out;
    while (true) {
        auto row = st->step();
        if (!row) return Err(sql_error(row.error()));
        if (!*row) break;
        auto job = map_job_row(*st);
        if (!job) {
            // One bad row must not hide every other job (and prior art with them).
            log::warn(
                kStoreTarget, "skipping unreadable Scriptorium job row",
                {log::text("job_id", st->column_text(0)), log::text("error", job.error().text())});
            continue;
        }
        out.push_back(std::move(*job));
    }
    return out;
}

ResearchResult<std::optional<ResearchBundle>> LocalResearchStore::load_bundle(
    std::string_view job_id) const {
    auto conn = db::pool_checkout(pool_);
    if (!conn) return Err(db_error(conn.error()));
    {
        auto st = conn->sqlite().prepare(kLoadBundleJson);
        if (!st) return Err(sql_error(st.error()));
        if (auto b = st->bind_all(job_id); !b) return Err(sql_error(b.error()));
        auto row = st->step();
        if (!row) return Err(sql_error(row.error()));
        if (*row) {
            if (auto text = st->column_optional_text(0)) {
                auto bundle = deserialize_research_bundle(*text);
                if (bundle) return std::optional<ResearchBundle>(std::move(*bundle));
                log::warn(
                    kStoreTarget, "invalid stored Scriptorium bundle JSON; loading legacy columns",
                    {log::text("error", bundle.error().message), log::text("job_id", job_id)});
            }
        }
    }
    auto st = conn->sqlite().prepare(kLoadLegacyBundle);
    if (!st) return Err(sql_error(st.error()));
    if (auto b = st->bind_all(job_id); !b) return Err(sql_error(b.error()));
    auto row = st->step();
    if (!row) return Err(sql_error(row.error()));
    if (!*row) return std::optional<ResearchBundle>();
    auto bundle = map_legacy_bundle_row(*st);
    if (!bundle) return Err(std::move(bundle).error());
    return std::optional<ResearchBundle>(std::move(*bundle));
}

ResearchStatus LocalResearchStore::update_job_progress(std::string_view job_id,
                                                       std::string_view status, uint8_t layer,
                                                       double cost_so_far_usd) const {
    auto conn = db::pool_checkout(pool_);
    if (!conn) return Err(db_error(conn.error()));
    auto st = conn->sqlite().execute(kUpdateProgress, status, static_cast<int64_t>(layer),
                                     cost_so_far_usd, job_id);
    if (!st) return Err(sql_error(st.error()));
    return {};
}

}  // namespace tarnvik::scriptorium
