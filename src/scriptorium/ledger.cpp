/*
 * Carries a research job through the agentic ledger, with the job id as the task id. Opening
 * builds a contract and a plan, creates and starts the task and asks for one capability per model
 * label. Later the task is ended either by closing it with a reason or by completing it with
 * hashes of the stored bundle as evidence. Both endings load the task's snapshot first, since its
 * lineage depth goes into the reported usage, and both finish through finish_task. Errors from the
 * pool and the ledger are flattened to plain text.
 */
#include "scriptorium/ledger.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/text/text.hpp"
#include "db/agentic/contract.hpp"
#include "db/agentic/planner.hpp"
#include "db/agentic/policy.hpp"
#include "db/ledger.hpp"
#include "scriptorium/json.hpp"

namespace tarnvik::scriptorium {
namespace {
namespace ag = db::agentic;

// Counts characters, not bytes: 3000 two-byte letters pass this limit but take 6000 bytes, which
// is why close_research_task cuts a second time by bytes.
constexpr size_t kMaxDetailScalars = 4000;

// Moves the connection out of the pool's result, so the caller owns it. The functions below keep
// that owner in `conn` and work through a reference into it, which is valid only while `conn`
// lives.
Result<db::DbConn, std::string> checkout(const db::DbPool& pool) {
    auto conn = db::pool_checkout(pool);
    if (!conn) return Err(std::string(conn.error().display()));
    return std::move(*conn);
}

// Reads the wall clock, which can be set back, so two readings need not rise; elapsed_since
// answers 0 in that case.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Milliseconds since `started_at` (Unix seconds), 0 when that lies in the future.
uint64_t elapsed_since(int64_t started_at) {
    // Seconds are clamped before the multiplication, since signed overflow is undefined. A start
    // of 1700000000 becomes 1700000000000, and at a clock of 1700000002500 the function returns
    // 2500.
    const int64_t start_ms = started_at > INT64_MAX / 1000
                                 ? INT64_MAX
                                 : (started_at < INT64_MIN / 1000 ? INT64_MIN : started_at * 1000);
    const int64_t now = now_ms();
    if (start_ms >= now) return 0;
    // Subtracting a very negative start would overflow. With start_ms at INT64_MIN the right side
    // is -1, so any present-day clock exceeds it and the result is capped at INT64_MAX.
    if (start_ms < 0 && now > INT64_MAX + start_ms) return static_cast<uint64_t>(INT64_MAX);
    return static_cast<uint64_t>(now - start_ms);
}

}  // namespace

// Wraps the ledger's own recording function so that it can be the default of open_research_task's
// `request` parameter; a caller may pass another function of the same shape.
CapabilityRequest ledger_capability_request() {
    return [](db::DbConn& conn, std::string_view task_id, const ag::ActionIntent& intent) {
        return ag::record_capability_request(conn, task_id, intent);
    };
}

uint64_t cost_to_microusd(double usd) {
    // Sorts out NaN and infinity first, because converting them to an integer would be undefined.
    if (!std::isfinite(usd) || usd <= 0) return 0;
    const double micro = std::round(usd * 1000000.0);
    // As a double this constant is 2^64, the first value that no longer fits, so every value that
    // passes can be converted. A finite amount whose product overflows to infinity is caught here
    // too. For ordinary sums, 0.0125 gives 12500, and 0.0000004 rounds to 0.
    if (micro >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
    return static_cast<uint64_t>(micro);
}

LedgerStatus open_research_task(const db::DbPool& pool, std::string_view job_id,
                                const ResearchQuestion& question,
                                const std::vector<std::string>& model_labels,
                                const CapabilityRequest& request) {
    // These limits become part of the contract. The cost limit is the question's budget in
    // dollars, unlike the usage reported at the end, which is in micro-dollars.
    ag::TaskConstraints k;
    k.allowed_models = model_labels;
    k.allowed_capabilities = {std::string(ag::kCapScriptoriumResearch)};
    k.max_cost_usd = question.budget_usd;
    k.max_duration_ms = kResearchMaxDurationMs;
    k.max_model_calls = 16;
    k.max_steps = 12;
    k.max_depth = 8;
    k.max_parallelism = 2;
    k.privacy_mode = ag::PrivacyMode::ApprovedProviders;
    auto contract =
        ag::new_task_contract(std::string(job_id), question.parent_task_id, question.refined,
                              ag::TaskClass::Research, ag::RiskLevel::Low,
                              {"Bundle persistido com provenance reproduzível",
                               "Claims permanecem ligados às fontes ou marcados como inferência"},
                              std::move(k), {ag::EvidenceKind::Provenance});
    if (!contract) return Err(contract.error().display());
    auto plan = ag::plan_with_capability_registry(*contract);
    if (!plan) return Err(plan.error().display());
    // The connection is taken only once contract and plan exist, so a refused contract or plan
    // neither occupies the pool nor creates a task.
    auto conn = checkout(pool);
    if (!conn) return Err(std::move(conn).error());
    auto& c = *conn;
    if (auto st = ag::create_task(c, *contract, *plan); !st) return Err(st.error().display());
    if (auto st = ag::start_task(c, job_id); !st) return Err(st.error().display());

    // Each label needs its own Allow. Only that verdict continues the loop; a failed intent, a
    // failed request and any other verdict all leave their text in `refusal` and fall through to
    // the closing code. With labels A and B, a refusal of A means B is never asked.
    for (const auto& label : model_labels) {
        nlohmann::json args = nlohmann::json::object();
        args["artifact_type"] = artifact_type_json(question.artifact_type);
        args["model"] = label;
        args["request_hash"] = contract->request_hash;
        args["tier"] = research_tier_json(question.tier);
        std::string refusal;
        auto intent =
            ag::build_action_intent(std::string(ag::kCapScriptoriumResearch), "research",
                                    ag::CapabilityEffect::ReadExternal, args, label, true);
        if (!intent) {
            refusal = intent.error().display();
        } else {
            auto decision = request(c, job_id, *intent);
            if (!decision) {
                refusal = decision.error().display();
            } else if (decision->kind == ag::PolicyDecision::Kind::Allow) {
                continue;
            } else {
                refusal = decision->reason;
            }
        }
        ag::TaskOutcomeDraft d;
        d.status = ag::TaskStatus::Failed;
        d.stop_reason = "policy_blocked";
        // Copied rather than moved, because the same text is still needed as the return value
        // below.
        d.error = refusal;
        auto snap = ag::load_task_snapshot(c, job_id);
        // A snapshot that fails to load only costs the depth, which then counts as 0. The refusal
        // stays the error the caller gets.
        d.usage.depth = snap ? snap->lineage_depth : 0;
        (void)ag::finish_task(c, job_id, std::move(d));
        return Err(std::move(refusal));
    }
    return {};
}

LedgerStatus close_research_task(const db::DbPool& pool, const ResearchJob& job,
                                 ag::TaskStatus status, std::string_view stop_reason,
                                 std::string_view detail) {
    auto conn = checkout(pool);
    if (!conn) return Err(std::move(conn).error());
    auto& c = *conn;
    // Unlike the refusal path in open_research_task, a failed load ends the call here, before
    // finish_task, so the task is not closed.
    auto snap = ag::load_task_snapshot(c, job.id);
    if (!snap) return Err(snap.error().display());
    ag::TaskOutcomeDraft d;
    d.status = status;
    d.stop_reason = std::string(stop_reason);
    // The ledger limits the detail to 4000 bytes as well: a long accented text is cut at a
    // character boundary instead of making the close fail and leaving the task open.
    d.error = std::string(text::cut_to_bytes(text::first_scalars(detail, kMaxDetailScalars),
                                             ag::kMaxOutcomeErrorBytes));
    d.duration_ms = elapsed_since(job.started_at);
    d.usage.steps = job.current_layer;
    d.usage.depth = snap->lineage_depth;
    // Uses what the job has spent so far, as there is no bundle to take a final cost from.
    d.usage.cost_microusd = cost_to_microusd(job.cost_so_far_usd);
    if (auto st = ag::finish_task(c, job.id, std::move(d)); !st) return Err(st.error().display());
    return {};
}

LedgerStatus complete_research_task(const db::DbPool& pool, const ResearchJob& job,
                                    const ResearchBundle& bundle) {
    auto conn = checkout(pool);
    if (!conn) return Err(std::move(conn).error());
    auto& c = *conn;
    auto snap = ag::load_task_snapshot(c, job.id);
    if (!snap) return Err(snap.error().display());

    // The hashes cover the exact bytes from the writers in json.cpp, so key order and number
    // format there are part of the evidence. The sources and the claims are hashed on their own as
    // well as within the bundle.
    const std::string bundle_hash = ag::sha256_hex_owned(research_bundle_json(bundle));
    const std::string sources_hash = ag::sha256_hex_owned(json_write_source_array(bundle.sources));
    const std::string claims_hash = ag::sha256_hex_owned(json_write_claim_array(bundle.claims));
    const bool claims_verified =
        !bundle.claims.empty() &&
        std::all_of(bundle.claims.begin(), bundle.claims.end(),
                    [](const Claim& cl) { return cl.status == "verified"; });

    ag::TaskOutcomeDraft d;
    d.status = ag::TaskStatus::Succeeded;
    d.stop_reason = "bundle_persisted";
    // All three items are attached in every case; the flag in each says whether it holds. Only
    // provenance is fixed to true, and it is the kind named in the contract by open_research_task.
    d.evidence = {
        ag::Evidence{ag::EvidenceKind::Provenance, bundle.id + "-provenance", bundle_hash, true,
                     fmt::format("scriptorium_bundles:{}:bundle_json", bundle.id)},
        ag::Evidence{ag::EvidenceKind::Sources, bundle.id + "-sources", sources_hash,
                     !bundle.sources.empty(),
                     fmt::format("scriptorium_bundles:{}:sources", bundle.id)},
        ag::Evidence{ag::EvidenceKind::Claims, bundle.id + "-claims", claims_hash, claims_verified,
                     fmt::format("scriptorium_bundles:{}:claims", bundle.id)},
    };
    d.artifacts = {ag::Artifact{bundle.id, bundle_hash, std::string(kBundleMediaType),
                                fmt::format("sqlite:scriptorium_bundles/{}", bundle.id)}};
    // At least one step is reported, even for a job still at layer 0, as can happen when a bundle
    // is reused.
    d.usage.steps = std::max<uint32_t>(job.current_layer, 1);
    d.usage.depth = snap->lineage_depth;
    if (bundle.job_id == job.id) {
        const size_t engines = bundle.engines_used.size();
        // The count is capped before 2 is added so that the sum cannot wrap: 3 engines give 5, and
        // a huge count gives UINT32_MAX.
        d.usage.model_calls =
            static_cast<uint32_t>(std::min<size_t>(engines, UINT32_MAX - 2u)) + 2u;
        // Clamped to fit the 8-bit field and to stay at 1 or more: 0 engines give 1, and 300 give
        // 255, where a bare cast would give 44.
        d.usage.peak_parallelism = static_cast<uint8_t>(std::clamp<size_t>(engines, 1, 255));
        d.usage.cost_microusd = cost_to_microusd(bundle.cost_usd);
        d.duration_ms = bundle.duration_ms;
    } else {
        // Prior art: the earlier job's spending is not this job's.
        d.usage.cost_microusd = cost_to_microusd(job.cost_so_far_usd);
        d.duration_ms = elapsed_since(job.started_at);
    }
    if (auto st = ag::finish_task(c, job.id, std::move(d)); !st) return Err(st.error().display());
    return {};
}

}  // namespace tarnvik::scriptorium
