#pragma once
// The research store on the one SQLite file: jobs in `scriptorium_jobs`, bundles in
// `scriptorium_bundles` (the whole bundle as JSON beside a few searchable columns). One
// object serves both store interfaces; it holds only a share of the connection pool and
// checks a connection out per operation.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/pool.hpp"
#include "scriptorium/runtime.hpp"

namespace tarnvik::scriptorium {

inline constexpr size_t kListedJobs = 100;
inline constexpr std::string_view kRestartedText = "Processo reiniciado antes da conclusão";

// The tables, their late columns, then the jobs whose ledger task the start-up recovery
// closed as interrupted ("process_restarted") read "interrupted" too. Idempotent.
ResearchStatus ensure_scriptorium_schema(const db::DbPool& pool);

// The words of a text: pieces between non-alphanumeric characters, at least 3 bytes long,
// lower-cased.
std::set<std::string> word_set(std::string_view text);
// Jaccard index of two word sets; 0 when either is empty.
double word_similarity(const std::set<std::string>& a, const std::set<std::string>& b);

class LocalResearchStore final : public ResearchStore, public JobProgressStore {
  public:
    explicit LocalResearchStore(db::DbPool pool) : pool_(std::move(pool)) {}

    // The first fresh bundle (stale_after 0 or in the future) of the newest jobs whose
    // refined text is at least `threshold` similar.
    ResearchResult<std::optional<ResearchBundle>> find_prior_art(const ResearchQuestion& q,
                                                                 double threshold) const override;
    ResearchStatus save_bundle(const ResearchBundle& b) const override;
    // A second save changes only the progress, end and parent columns.
    ResearchStatus save_job(const ResearchJob& job) const override;
    // Newest first by started_at, at most 100; a row that does not read is skipped with a
    // warning naming its id.
    ResearchResult<std::vector<ResearchJob>> list_jobs() const override;
    // The job's own bundle, else the one its bundle_id names; from the JSON text, or from
    // the legacy columns when that is missing or no longer reads.
    ResearchResult<std::optional<ResearchBundle>> load_bundle(
        std::string_view job_id) const override;
    ResearchStatus update_job_progress(std::string_view job_id, std::string_view status,
                                       uint8_t layer, double cost_so_far_usd) const override;

  private:
    db::DbPool pool_;
};

}  // namespace tarnvik::scriptorium
