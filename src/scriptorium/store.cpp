/*
 * Keeps research jobs and bundles in the database and looks for an earlier bundle whose question
 * resembles a new one. Methods that reach the database check out a connection from the shared pool
 * for that call and return database errors as plain text. A bundle is saved both as whole JSON and
 * as separate columns; loading prefers the JSON and falls back to the columns. The prior-art
 * search is built on list_jobs and load_bundle, comparing the word sets of the refined questions.
 */
#include "scriptorium/store.hpp"

#include "base/text/text.hpp"
#include "base/time.hpp"
#include "db/schema.hpp"
#include "db/scriptorium_rows.hpp"
#include "log/log.hpp"
#include "scriptorium/json.hpp"
#include "scriptorium/pipeline.hpp"

namespace tarnvik::scriptorium {
namespace {

constexpr std::string_view kStoreTarget = "tarnvik_ruvuze_lib::scriptorium::store";

Error db_error(const db::DbError& e) {
    return Error(e.display());
}

// Takes the row by value so that its strings can be moved out. The question's temporal range and
// excluded sources are not set from the row, nor are the live per-layer maps, so a job read back
// has them empty.
ResearchJob job_from_row(db::ScriptoriumJobRow row) {
    ResearchJob j;
    j.id = std::move(row.id);
    j.question.raw_prompt = std::move(row.raw_prompt);
    j.question.refined = std::move(row.refined);
    j.question.scope = std::move(row.scope).value_or("");
    j.question.artifact_type = parse_artifact_type(row.artifact_type);
    j.question.domain_filters = parse_string_list_or_empty(row.domain_filters);
    j.question.budget_usd = row.budget_usd;
    j.question.tier = parse_research_tier(row.tier);
    // Nullable in the table: an absent value reads as empty.
    j.question.commissioned_by = std::move(row.commissioned_by).value_or("");
    j.question.parent_session_id = std::move(row.parent_session_id);
    j.question.parent_task_id = std::move(row.parent_task_id);
    j.status = std::move(row.status);
    const int64_t layer = row.current_layer;
    // Clamps before narrowing, because a bare cast would wrap: 300 would become layer 44 and -1
    // would become 255.
    j.current_layer = static_cast<uint8_t>(layer < 0 ? 0 : (layer > 255 ? 255 : layer));
    j.cost_so_far_usd = row.cost_so_far_usd;
    j.bundle_id = std::move(row.bundle_id);
    j.error_msg = std::move(row.error_msg);
    j.started_at = row.started_at;
    j.finished_at = row.finished_at;
    return j;
}

// Rebuilds a bundle from columns alone. Sources and claims stay empty, since nothing here fills
// them, so this result is poorer than the one read from JSON.
ResearchBundle bundle_from_legacy_row(db::ScriptoriumLegacyBundleRow row) {
    ResearchBundle b;
    b.id = std::move(row.id);
    b.job_id = std::move(row.job_id);
    b.artifact_markdown = std::move(row.artifact_markdown);
    b.artifact_type = parse_artifact_type(row.artifact_type);
    b.content_hash = std::move(row.content_hash);
    b.engines_used = parse_string_list_or_empty(row.engines_used);
    b.cost_usd = row.cost_total_usd;
    // A negative value cast to unsigned would turn into an enormous duration.
    b.duration_ms = row.duration_ms < 0 ? 0 : static_cast<uint64_t>(row.duration_ms);
    b.tier = parse_research_tier(row.tier);
    b.commissioned_by = std::move(row.commissioned_by).value_or("");
    b.dpo_candidate = row.dpo_candidate != 0;
    b.created_at = row.created_at;
    b.stale_after = row.stale_after;
    // A row without an expiry gets one counted from its creation. Left at 0, find_prior_art would
    // treat the bundle as fresh for ever.
    if (b.stale_after == 0) b.stale_after = b.created_at + kBundleFreshSeconds;
    ResearchQuestion& q = b.question;
    q.raw_prompt = std::move(row.raw_prompt);
    q.refined = std::move(row.refined);
    q.scope = std::move(row.scope).value_or("");
    q.domain_filters = parse_string_list_or_empty(row.domain_filters);
    q.budget_usd = row.budget_usd;
    // The question takes the commissioner from the job's column, which is separate from the
    // bundle's own commissioned_by above.
    q.commissioned_by = std::move(row.job_commissioned_by).value_or("");
    q.parent_session_id = std::move(row.parent_session_id);
    q.parent_task_id = std::move(row.parent_task_id);
    q.artifact_type = b.artifact_type;
    q.tier = b.tier;
    return b;
}

}  // namespace

ResearchStatus ensure_scriptorium_schema(const db::DbPool& pool) {
    auto conn = db::pool_checkout(pool);
    if (!conn) return Err(db_error(conn.error()));
    // The tables come first, because the next step works on job rows. A failure here returns
    // before any job is marked.
    if (auto st = db::ensure_scriptorium_tables(*conn); !st) return Err(db_error(st.error()));
    if (auto st = db::mark_restarted_scriptorium_jobs(*conn); !st) return Err(db_error(st.error()));
    return {};
}

// Splits the text at every scalar that is not alphanumeric and keeps the distinct pieces in lower
// case. "Redes neurais, redes de grafos" gives "redes", "neurais" and "grafos"; "de" is too short.
std::set<std::string> word_set(std::string_view text) {
    std::set<std::string> out;
    std::string piece;
    auto flush = [&] {
        // The length is in bytes, not letters, and is taken before lower-casing: "né" has two
        // letters but three bytes, so it stays.
        if (piece.size() >= 3) out.insert(text::unicode_lower(piece));
        piece.clear();
    };
    size_t i = 0;
    while (i < text.size()) {
        const size_t at = i;
        // next_scalar moves i past the scalar it read, so the bytes from at to i are that scalar's
        // own encoding. A negative result falls to the else branch and ends the word like a
        // separator.
        const int32_t c = text::next_scalar(text, i);
        if (c >= 0 && text::is_alnum_scalar(c)) {
            piece.append(text.substr(at, i - at));
        } else {
            flush();
        }
    }
    // The last word has no separator after it and would be lost without this call.
    flush();
    return out;
}

double word_similarity(const std::set<std::string>& a, const std::set<std::string>& b) {
    // An empty set matches nothing. This also avoids 0/0 when both sets are empty.
    if (a.empty() || b.empty()) return 0.0;
    size_t common = 0;
    for (const auto& w : a) common += b.count(w);
    // Shared words were counted in both sizes, so they are taken off once to give the size of the
    // union. Two sets of three words with two in common give 2 / (3 + 3 - 2) = 0.5.
    const size_t all = a.size() + b.size() - common;
    return static_cast<double>(common) / static_cast<double>(all);
}

// Returns the first fresh bundle that reaches the threshold, in the order list_jobs gives, not the
// most similar one. Jobs without a bundle and expired bundles are passed over, but an error while
// loading a candidate ends the whole search.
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
        // A stale_after of 0 counts as no expiry. Otherwise the time must still lie ahead, so a
        // bundle expiring this very second is already stale.
        if (stale == 0 || stale > unix_now()) return std::move(*bundle);
    }
    return std::optional<ResearchBundle>();
}

ResearchStatus LocalResearchStore::save_bundle(const ResearchBundle& b) const {
    auto conn = db::pool_checkout(pool_);
    if (!conn) return Err(db_error(conn.error()));
    db::ScriptoriumBundleRow row;
    row.engines_used = json_write_string_array(b.engines_used);
    row.bundle_json = research_bundle_json(b);
    // The column is a signed 64-bit integer, so a larger value would turn negative in the cast
    // below. The check comes before the save, so a rejected bundle leaves nothing written.
    if (b.duration_ms > static_cast<uint64_t>(INT64_MAX))
        return Err(Error("duration_ms fora do intervalo do SQLite"));
    row.id = b.id;
    row.job_id = b.job_id;
    row.artifact_markdown = b.artifact_markdown;
    row.artifact_type = artifact_type_variant_name(b.artifact_type);
    row.content_hash = b.content_hash;
    row.cost_total_usd = b.cost_usd;
    row.duration_ms = static_cast<int64_t>(b.duration_ms);
    row.tier = research_tier_variant_name(b.tier);
    row.commissioned_by = b.commissioned_by;
    row.dpo_candidate = b.dpo_candidate;
    row.created_at = b.created_at;
    row.stale_after = b.stale_after;
    if (auto st = db::save_scriptorium_bundle(*conn, row); !st) return Err(db_error(st.error()));
    return {};
}

// Copies the job into a row field by field, mirroring job_from_row. A new persistent field must be
// added to both, or it is lost when the job is read back.
ResearchStatus LocalResearchStore::save_job(const ResearchJob& j) const {
    auto conn = db::pool_checkout(pool_);
    if (!conn) return Err(db_error(conn.error()));
    const auto& q = j.question;
    db::ScriptoriumJobRow row;
    row.id = j.id;
    row.raw_prompt = q.raw_prompt;
    row.refined = q.refined;
    row.scope = q.scope;
    row.artifact_type = artifact_type_variant_name(q.artifact_type);
    row.domain_filters = json_write_string_array(q.domain_filters);
    row.budget_usd = q.budget_usd;
    row.tier = research_tier_variant_name(q.tier);
    row.commissioned_by = q.commissioned_by;
    row.parent_session_id = q.parent_session_id;
    row.parent_task_id = q.parent_task_id;
    row.status = j.status;
    row.current_layer = j.current_layer;
    row.cost_so_far_usd = j.cost_so_far_usd;
    row.bundle_id = j.bundle_id;
    row.error_msg = j.error_msg;
    row.started_at = j.started_at;
    row.finished_at = j.finished_at;
    if (auto st = db::save_scriptorium_job(*conn, row); !st) return Err(db_error(st.error()));
    return {};
}

ResearchResult<std::vector<ResearchJob>> LocalResearchStore::list_jobs() const {
    auto conn = db::pool_checkout(pool_);
    if (!conn) return Err(db_error(conn.error()));
    auto rows = db::list_scriptorium_jobs(*conn);
    // A failed query fails the call, whereas each row carries its own result and is judged
    // separately in the loop.
    if (!rows) return Err(db_error(rows.error()));
    std::vector<ResearchJob> out;
    for (auto& row : *rows) {
        if (!row) {
            // One bad row must not hide every other job (and prior art with them).
            log::warn(kStoreTarget, "skipping unreadable Scriptorium job row",
                      {log::text("job_id", row.error().id), log::text("error", row.error().fault)});
            continue;
        }
        out.push_back(job_from_row(std::move(*row)));
    }
    return out;
}

ResearchResult<std::optional<ResearchBundle>> LocalResearchStore::load_bundle(
    std::string_view job_id) const {
    auto conn = db::pool_checkout(pool_);
    if (!conn) return Err(db_error(conn.error()));
    auto json = db::load_scriptorium_bundle_json(*conn, job_id);
    if (!json) return Err(db_error(json.error()));
    // Unreadable JSON is logged and not returned as an error; control then falls through to the
    // columns, as it does when there is no JSON at all.
    if (*json) {
        auto bundle = deserialize_research_bundle(**json);
        if (bundle) return std::optional<ResearchBundle>(std::move(*bundle));
        log::warn(kStoreTarget, "invalid stored Scriptorium bundle JSON; loading legacy columns",
                  {log::text("error", bundle.error().message), log::text("job_id", job_id)});
    }
    auto row = db::load_scriptorium_legacy_bundle(*conn, job_id);
    if (!row) return Err(db_error(row.error()));
    // Three layers are unwrapped in turn: the query may fail, it may find no row, which is a
    // normal empty result, or the row found may be unreadable. Unlike in list_jobs, an unreadable
    // row is an error here, because it is the one asked for.
    if (!*row) return std::optional<ResearchBundle>();
    if (!**row) return Err(Error((*row)->error().fault));
    return std::optional<ResearchBundle>(bundle_from_legacy_row(std::move(***row)));
}

// Sends only the status, layer and cost, so frequent reports need not pass the whole job through
// save_job.
ResearchStatus LocalResearchStore::update_job_progress(std::string_view job_id,
                                                       std::string_view status, uint8_t layer,
                                                       double cost_so_far_usd) const {
    auto conn = db::pool_checkout(pool_);
    if (!conn) return Err(db_error(conn.error()));
    if (auto st =
            db::update_scriptorium_job_progress(*conn, job_id, status, layer, cost_so_far_usd);
        !st)
        return Err(db_error(st.error()));
    return {};
}

}  // namespace tarnvik::scriptorium
