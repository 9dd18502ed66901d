/*
 * Takes one research job from scoping to a stored bundle, advancing the job record through
 * numbered layers on the calling thread. Sources are gathered, deduplicated and triaged, analysed
 * by all engines in parallel, and joined by synthesis into a markdown artifact; a prior-art match
 * ends the run at layer 2. The three paid stages (triage, fan-out, synthesis) each pass
 * budget_gate before the call and charge_stage_cost after it, with job.cost_so_far_usd as the
 * shared total. Errors return at once and leave the job at the layer it had reached. Engine tasks
 * work on their own copies of the question and do not touch the job.
 */
#include "scriptorium/pipeline.hpp"

#include <chrono>
#include <cmath>
#include <exception>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "ai/provider_texts.hpp"
#include "base/time.hpp"
#include "log/log.hpp"
#include "runtime/pool.hpp"
#include "scriptorium/failures.hpp"

namespace tarnvik::scriptorium {
namespace {
constexpr std::string_view kLayersTarget = "tarnvik_ruvuze_lib::scriptorium::layers";

Error cancelled() {
    return Error(std::string(kCancelledText));
}

// The one place the pipeline looks at the cancel handle.
bool stopped(const ResearchRuntime& rt) {
    return rt.cancel.is_cancelled();
}

// An empty status keeps the current one while the layer moves on; layer 9 uses this to stay under
// "review". Only the record in memory changes, so call this before report_stage_progress, which
// writes these fields to the row.
void start_layer(ResearchJob& job, uint8_t layer, std::string_view status) {
    if (!status.empty()) job.status = std::string(status);
    job.current_layer = layer;
}

void log_line(const ResearchRuntime& rt, std::string_view key, uint8_t layer, LayerState state,
              std::string_view text, float pct, std::optional<std::string> source = std::nullopt) {
    // Lines about one adapter or engine carry its name as the source and put the key in the text,
    // as in "[fan_out] executando engine". The job is not at hand here, so their cost is given as
    // 0.0 and is not the running total.
    if (!source) {
        log_pipeline_line(rt, key, layer, state, text, pct);
        return;
    }
    make_job_progress(rt, layer, state, fmt::format("[{}] {}", key, text), std::move(source), pct,
                      0.0);
}

// Remaining budget before a paid call, or the exhausted-budget error.
ResearchResult<double> budget_gate(const ResearchJob& job) {
    const double remaining = job.question.budget_usd - job.cost_so_far_usd;
    // Written as a negated comparison so that NaN is refused as well. Spending exactly the budget
    // passes charge_stage_cost but stops here before the next paid call.
    if (!(remaining > 0)) return Err(Error(std::string(kBudgetExhaustedText)));
    return remaining;
}

// An empty list gives 0 instead of a division by zero; i = 1 of n = 4 gives 0.25.
float fraction(size_t i, size_t n) {
    return static_cast<float>(static_cast<double>(i) / static_cast<double>(n == 0 ? 1 : n));
}

uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
    const auto d = std::chrono::steady_clock::now() - start;
    if (d.count() < 0) return 0;
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace

size_t triage_limit(ResearchTier tier) {
    switch (tier) {
        case ResearchTier::High:
            return 20;
        case ResearchTier::Core:
            return 12;
        case ResearchTier::Swift:
            return 6;
    }
    // Reached only by a value that is none of the named tiers.
    return 12;
}

void report_stage_progress(ResearchJob& job, const ResearchRuntime& rt, uint8_t layer,
                           LayerState state, std::string_view message, float pct) {
    apply_job_progress(job, layer, state, message, pct);
    // After a cancel the row is left alone, though the live view is updated and the event still
    // goes out.
    if (rt.progress_store && !stopped(rt)) {
        // Best effort: the row catches up at the next write.
        (void)rt.progress_store->update_job_progress(job.id, job.status, layer,
                                                     job.cost_so_far_usd);
    }
    make_job_progress(rt, layer, state, message, std::nullopt, pct, job.cost_so_far_usd);
}

ResearchStatus charge_stage_cost(ResearchJob& job, const ResearchRuntime& rt,
                                 std::string_view stage_label, double cost) {
    // Checked before the sum is touched: a NaN total would make every later budget comparison
    // false, and a negative cost would hand budget back.
    if (!std::isfinite(cost) || cost < 0) {
        return Err(Error(fmt::format("Provider retornou custo inválido na etapa {}", stage_label)));
    }
    // Booked before the cancel check, so the job record holds the spending even when the run stops
    // here.
    job.cost_so_far_usd += cost;
    if (stopped(rt)) return Err(cancelled());
    if (rt.progress_store) {
        // Unlike in report_stage_progress, a failed write ends the stage. The row is written
        // before the budget check, so an overspend is on record when the error returns.
        auto w = rt.progress_store->update_job_progress(job.id, job.status, job.current_layer,
                                                        job.cost_so_far_usd);
        if (!w) return Err(std::move(w).error());
    }
    // The tolerance absorbs rounding in the sum: costs of 0.1 and 0.2 add up to slightly more than
    // a budget of 0.3 and still pass, while a total of 0.301 fails.
    if (job.cost_so_far_usd > job.question.budget_usd + kBudgetToleranceUsd) {
        return Err(Error(fmt::format("Orçamento excedido na etapa {}: ${:.4f} de ${:.4f}",
                                     stage_label, job.cost_so_far_usd, job.question.budget_usd)));
    }
    return {};
}

FanOutResult run_engine_fan_out(const ResearchQuestion& question,
                                const std::vector<Source>& sources, double per_engine_budget,
                                const ResearchRuntime& rt) {
    constexpr std::string_view kKey = "fan_out";
    const size_t n = rt.engines.size();
    using Outcome = ResearchResult<EngineOutput>;
    // Ties an engine's label to its pending outcome. The promise is owned jointly by this frame
    // and the pool task, so it lives until both have let go of it.
    struct Task {
        std::string label;
        std::shared_ptr<std::promise<Outcome>> done;
        std::future<Outcome> result;
    };
    // One read-only copy of the list serves all tasks, and shared ownership keeps it alive while
    // any of them runs.
    auto shared_sources = std::make_shared<const std::vector<Source>>(sources);
    std::vector<Task> tasks;
    tasks.reserve(n);
    std::vector<ResearchQuestion> copies;
    // Every task is made and announced before any of them runs.
    for (size_t i = 0; i < n; ++i) {
        // Each engine sees only its share of the budget; the caller's question keeps the full
        // amount.
        ResearchQuestion copy = question;
        copy.budget_usd = per_engine_budget;
        copies.push_back(std::move(copy));
        Task t;
        t.label = rt.engines[i]->label();
        t.done = std::make_shared<std::promise<Outcome>>();
        t.result = t.done->get_future();
        log_line(rt, kKey, 5, LayerState::Running, "executando engine", fraction(i, n), t.label);
        tasks.push_back(std::move(t));
    }
    for (size_t i = 0; i < n; ++i) {
        // Everything is captured by value, so a task holds no reference to rt or to this stack
        // frame.
        runtime::blocking_pool().submit([engine = rt.engines[i], q = std::move(copies[i]),
                                         shared_sources, cancel = rt.cancel,
                                         done = tasks[i].done]() {
            try {
                // A std::exception thrown by an engine becomes an ordinary error outcome, so the
                // wait below receives a value for that engine too.
                done->set_value(engine->analyze(q, *shared_sources, cancel));
            } catch (const std::exception& e) {
                done->set_value(Err(Error(e.what())));
            }
        });
    }
    std::vector<Outcome> results;
    results.reserve(n);
    // Waits in engine order, so the results line up with the tasks by index whichever engine
    // finishes first. The pipeline does not look at the cancel handle during this wait; a cancel
    // reaches the engines through the handle they were given.
    for (auto& t : tasks) results.push_back(t.result.get());

    FanOutResult out;
    for (size_t i = 0; i < n; ++i) {
        const std::string& label = tasks[i].label;
        if (results[i]) {
            out.outputs.push_back(std::move(*results[i]));
            ++out.succeeded;
            log_line(rt, kKey, 5, LayerState::Complete, "engine concluiu", 1.0f, label);
        } else {
            // The raw text goes to the log and the progress line; the placeholder gets the
            // humanized form, which the synthesis step later receives along with the good outputs.
            const std::string raw = results[i].error().text();
            log::warn(kLayersTarget, "Engine failed",
                      {log::text("engine", label), log::text("error", raw)});
            // A failed engine still takes its slot, which keeps one output per engine and lets the
            // caller report "2/3".
            EngineOutput placeholder;
            placeholder.engine_id = label;
            placeholder.error = ai::humanize_provider_error(raw);
            out.outputs.push_back(std::move(placeholder));
            log_line(rt, kKey, 5, LayerState::Failed, fmt::format("falhou: {}", raw), 1.0f, label);
        }
        // Has no source, so it speaks for the whole layer. All engines have finished by now, and
        // the fraction counts outcomes reported: the second of four gives 0.5.
        log_line(rt, kKey, 5, LayerState::Running, "Running deep-research engines",
                 fraction(i + 1, n));
    }
    return out;
}

std::vector<Claim> extract_bullet_claims(std::string_view analysis) {
    std::vector<Claim> out;
    size_t pos = 0;
    size_t remaining = kClaimsPerEngine;
    // The position and the remaining allowance carry over from call to call, and the first empty
    // result ends the loop.
    while (auto c = ai::strip_list_bullet(analysis, pos, remaining)) {
        // The braces fill Claim by position, so these values must stay in the order of its fields.
        out.push_back(Claim{std::move(c->claim_text), std::move(c->status), c->confidence,
                            std::move(c->confirming_sources), std::move(c->contesting_sources)});
    }
    return out;
}

std::vector<Claim> collect_candidate_claims(const std::vector<EngineOutput>& outputs) {
    std::vector<Claim> out;
    for (const auto& o : outputs) {
        // A placeholder has no analysis to read. Equal claims from two engines are both kept,
        // since nothing is compared at this point.
        if (o.error) continue;
        for (auto& c : extract_bullet_claims(o.analysis)) out.push_back(std::move(c));
    }
    return out;
}

// The texts must match exactly, and the entry already in the list wins, with its status and
// confidence. Each addition is seen by the next comparison, so repeats within `more` collapse too,
// but repeats already in `claims` stay.
void merge_claims(std::vector<Claim>& claims, const std::vector<Claim>& more) {
    for (const auto& c : more) {
        bool present = false;
        for (const auto& have : claims) {
            if (have.claim_text == c.claim_text) {
                present = true;
                break;
            }
        }
        if (!present) claims.push_back(c);
    }
}

std::vector<std::string> collect_engines_used(const std::vector<EngineOutput>& outputs) {
    std::vector<std::string> out;
    out.reserve(outputs.size());
    // Failed engines are listed too, under their plain label; an LlmEngine that succeeded appears
    // as role and provider.
    for (const auto& o : outputs) out.push_back(o.engine_id);
    return out;
}

// Takes the list by value so that kept sources can be moved out of it. The first copy of an id
// wins, so the order of rt.sources decides whose version of a paper survives.
std::vector<Source> dedupe_sources_by_id(std::vector<Source> sources) {
    std::vector<Source> kept;
    for (auto& s : sources) {
        if (s.id.empty()) continue;
        bool seen = false;
        for (const auto& k : kept) {
            if (k.id == s.id) {
                seen = true;
                break;
            }
        }
        if (!seen) kept.push_back(std::move(s));
    }
    return kept;
}

ResearchResult<ResearchBundle> run_research_pipeline(ResearchJob& job, const ResearchRuntime& rt) {
    const auto started = std::chrono::steady_clock::now();
    if (stopped(rt)) return Err(cancelled());

    // 1: scoping.
    start_layer(job, 1, "scoping");
    report_stage_progress(job, rt, 1, LayerState::Running, "Scoping research question", 0.0f);
    // Scoping works on a copy that replaces job.question only at the end, so a refused budget
    // leaves the job's question as it was.
    ResearchQuestion scoped = job.question;
    if (!std::isfinite(scoped.budget_usd) || !(scoped.budget_usd > 0)) {
        return Err(Error(std::string(kPositiveBudgetText)));
    }
    // Defaults fill only empty fields: the prompt "graph pruning" becomes "graph pruning
    // (scoped)". The refined text is what the model roles send as the question, so it must be set
    // before they run.
    if (scoped.refined.empty()) scoped.refined = fmt::format("{} (scoped)", scoped.raw_prompt);
    if (scoped.scope.empty()) scoped.scope = "survey";
    if (scoped.domain_filters.empty()) scoped.domain_filters = {"cs.AI", "cs.LG"};
    report_stage_progress(job, rt, 1, LayerState::Complete, "Research question scoped", 1.0f);
    job.question = std::move(scoped);

    // 2: prior art.
    if (stopped(rt)) return Err(cancelled());
    start_layer(job, 2, "prior_art");
    log_line(rt, "prior_art", 2, LayerState::Running, "Checking Zuveza prior art", 0.0f);
    // Looks up the scoped question, after the defaults are in. A store error ends the job here,
    // whereas a failing source adapter later does not.
    auto prior = rt.store->find_prior_art(job.question, kPriorArtThreshold);
    if (!prior) return Err(std::move(prior).error());
    if (stopped(rt)) return Err(cancelled());
    // A match completes the job before any source search or paid call. The stored bundle is
    // returned as it is, and the job takes over its id.
    if (*prior) {
        log_line(rt, "prior_art", 2, LayerState::Complete, "Prior-art cache hit", 1.0f);
        job.bundle_id = (*prior)->id;
        job.status = "done";
        job.finished_at = unix_now();
        return std::move(**prior);
    }
    log_line(rt, "prior_art", 2, LayerState::Complete, "No fresh prior-art match", 1.0f);

    // 3: sourcing.
    start_layer(job, 3, "sourcing");
    log_line(rt, "sourcing", 3, LayerState::Running, "Acquiring sources", 0.0f);
    std::vector<Source> acquired;
    const size_t adapters = rt.sources.size();
    for (size_t i = 0; i < adapters; ++i) {
        if (stopped(rt)) return Err(cancelled());
        const auto& adapter = rt.sources[i];
        const std::string name = adapter->name();
        log_line(rt, "sourcing", 3, LayerState::Running, "consultando fonte", fraction(i, adapters),
                 name);
        auto found = adapter->search(job.question, kSourcesPerAdapter, rt.cancel);
        // Checked again after the search, so results that arrive after a cancel are neither kept
        // nor logged.
        if (stopped(rt)) return Err(cancelled());
        if (found) {
            const size_t count = found->size();
            for (auto& s : *found) {
                // Overwrites whatever score the adapter set, giving all sources the same start;
                // triage replaces it for those it ranks.
                s.relevance_score = kFreshSourceRelevance;
                acquired.push_back(std::move(s));
            }
            log_line(rt, "sourcing", 3, LayerState::Complete,
                     fmt::format("{} fontes recebidas", count), 1.0f, name);
        } else {
            // A failing adapter is logged and passed over; the job fails only when no usable
            // source is left from any of them.
            const std::string raw = found.error().text();
            log::warn(kLayersTarget, "Source adapter failed",
                      {log::text("adapter", name), log::text("error", raw)});
            log_line(rt, "sourcing", 3, LayerState::Failed, fmt::format("falhou: {}", raw), 1.0f,
                     name);
        }
        log_line(rt, "sourcing", 3, LayerState::Running, "Acquiring sources",
                 fraction(i + 1, adapters));
    }
    // Runs across all adapters at once, so a paper found by two of them goes to triage once. The
    // empty check must follow it, because sources without an id are dropped here.
    acquired = dedupe_sources_by_id(std::move(acquired));
    if (acquired.empty()) return Err(Error(std::string(kNoSourcesText)));
    log_line(rt, "sourcing", 3, LayerState::Complete,
             fmt::format("{} sources acquired", acquired.size()), 1.0f);

    // 4: triage.
    if (stopped(rt)) return Err(cancelled());
    start_layer(job, 4, "triaging");
    log_line(rt, "triaging", 4, LayerState::Running, "Triaging sources", 0.0f);
    const size_t limit = triage_limit(job.question.tier);
    auto remaining = budget_gate(job);
    if (!remaining) return Err(std::move(remaining).error());
    // The stage gets a copy limited to what is left: with 1.00 budgeted and 0.20 spent it may use
    // 0.80. job.question keeps the full budget, since charge_stage_cost compares the total with
    // that.
    ResearchQuestion triage_q = job.question;
    triage_q.budget_usd = *remaining;
    auto triaged = rt.triager->triage(triage_q, acquired, limit, rt.cancel);
    if (stopped(rt)) return Err(cancelled());
    if (!triaged) return Err(std::move(triaged).error());
    // The charge comes before the failure check, so a reply that was paid for but named no known
    // source is booked before its failure ends the job.
    TARNVIK_TRY(charge_stage_cost(job, rt, "triagem", triaged->cost_usd));
    if (triaged->failure) return Err(Error(std::move(*triaged->failure)));
    std::vector<Source> selected = std::move(triaged->selected);
    report_stage_progress(job, rt, 4, LayerState::Complete,
                          fmt::format("{} papers selected", selected.size()), 1.0f);

    // 5: fan-out.
    if (stopped(rt)) return Err(cancelled());
    start_layer(job, 5, "fan_out");
    log_line(rt, "fan_out", 5, LayerState::Running, "Running deep-research engines", 0.0f);
    // Must precede the division by the engine count below.
    if (rt.engines.empty()) return Err(Error("Nenhuma engine de pesquisa está configurada"));
    // Read afresh because triage has just been charged. With 0.90 left and three engines, each may
    // spend 0.30.
    remaining = budget_gate(job);
    if (!remaining) return Err(std::move(remaining).error());
    const double per_engine = *remaining / static_cast<double>(rt.engines.size());
    FanOutResult fan = run_engine_fan_out(job.question, selected, per_engine, rt);
    if (stopped(rt)) return Err(cancelled());
    // One successful engine is enough to go on.
    if (fan.succeeded == 0) return Err(Error("Todas as engines de pesquisa falharam"));
    // The engines count as one stage, so their costs are summed and charged once, here on the
    // calling thread.
    double fan_cost = 0.0;
    for (const auto& o : fan.outputs) fan_cost += o.cost_usd;
    TARNVIK_TRY(charge_stage_cost(job, rt, "pesquisa paralela", fan_cost));
    report_stage_progress(
        job, rt, 5, LayerState::Complete,
        fmt::format("{}/{} engines concluíram", fan.succeeded, fan.outputs.size()), 1.0f);

    // 6: cross-check.
    if (stopped(rt)) return Err(cancelled());
    start_layer(job, 6, "cross_check");
    log_line(rt, "cross_check", 6, LayerState::Running, "Cross-checking claims", 0.0f);
    // Claims are only gathered from the engines' bullets at this layer; none is compared with
    // another or marked as confirmed.
    std::vector<Claim> claims = collect_candidate_claims(fan.outputs);
    log_line(rt, "cross_check", 6, LayerState::Complete,
             fmt::format("{} claims candidatas extraídas; todas não verificadas", claims.size()),
             1.0f);

    // 7: synthesis.
    if (stopped(rt)) return Err(cancelled());
    start_layer(job, 7, "synthesizing");
    log_line(rt, "synthesis", 7, LayerState::Running, "Synthesizing outputs", 0.0f);
    remaining = budget_gate(job);
    if (!remaining) return Err(std::move(remaining).error());
    ResearchQuestion synth_q = job.question;
    synth_q.budget_usd = *remaining;
    // Receives every output, including the placeholders of failed engines with their error text.
    auto synthesis = rt.synthesizer->synthesize(synth_q, fan.outputs, rt.cancel);
    if (stopped(rt)) return Err(cancelled());
    if (!synthesis) return Err(std::move(synthesis).error());
    TARNVIK_TRY(charge_stage_cost(job, rt, "síntese", synthesis->cost_usd));
    report_stage_progress(job, rt, 7, LayerState::Complete, "Synthesis complete", 1.0f);
    // The engine claims are already in the list, so a synthesis claim with the same text as one of
    // them is dropped.
    merge_claims(claims, synthesis->claims);

    // 8-9: skipped.
    if (stopped(rt)) return Err(cancelled());
    start_layer(job, 8, "review");
    report_stage_progress(job, rt, 8, LayerState::Skipped,
                          "Revisão humana necessária; nenhuma peer review automatizada foi "
                          "executada",
                          1.0f);
    start_layer(job, 9, "");
    report_stage_progress(job, rt, 9, LayerState::Skipped, "Sandbox execution skipped in MVP",
                          1.0f);

    // 10: render.
    start_layer(job, 10, "rendering");
    std::string markdown = fmt::format("# Scriptorium artifact: {}\n\n**Question:** {}\n\n{}",
                                       artifact_type_variant_name(job.question.artifact_type),
                                       job.question.refined, synthesis->text);

    // 11: persistence.
    if (stopped(rt)) return Err(cancelled());
    start_layer(job, 11, "persisting");
    // Measured before the save, so the stored duration leaves out the time the store takes.
    const uint64_t duration_ms = elapsed_ms(started);
    log_line(rt, "persisting", 11, LayerState::Running, "Persisting bundle to Zuveza", 0.0f);
    ResearchBundle bundle;
    // Derived from the job id, so the same job gives the same bundle id.
    bundle.id = fmt::format("bundle-{}", job.id);
    bundle.job_id = job.id;
    bundle.question = job.question;
    bundle.artifact_type = job.question.artifact_type;
    // Hash the text before the next line moves it into the bundle.
    bundle.content_hash = sha256_hex(markdown);
    bundle.artifact_markdown = std::move(markdown);
    bundle.sources = std::move(selected);
    bundle.claims = std::move(claims);
    bundle.engines_used = collect_engines_used(fan.outputs);
    bundle.cost_usd = job.cost_so_far_usd;
    bundle.duration_ms = duration_ms;
    bundle.tier = job.question.tier;
    bundle.commissioned_by = job.question.commissioned_by;
    bundle.dpo_candidate = false;
    bundle.created_at = unix_now();
    // Expressed in seconds, like created_at: a bundle made at 1700000000 goes stale at 1707776000.
    bundle.stale_after = bundle.created_at + kBundleFreshSeconds;
    // Last cancel check before the save; a run stopped here leaves no bundle behind.
    if (stopped(rt)) return Err(cancelled());
    TARNVIK_TRY(rt.store->save_bundle(bundle));
    // Set only after the save has succeeded, so this run never names a bundle that was not stored.
    job.bundle_id = bundle.id;
    log_line(rt, "persisting", 11, LayerState::Complete, "Bundle persisted", 1.0f);

    // 12: future curation, then the final row.
    if (stopped(rt)) return Err(cancelled());
    start_layer(job, 12, "dpo_mine");
    report_stage_progress(job, rt, 12, LayerState::Skipped,
                          "DPO não gerado: não há pares escolhidos/rejeitados aprovados", 1.0f);
    job.status = "done";
    job.finished_at = unix_now();
    if (stopped(rt)) return Err(cancelled());
    // The report above wrote the row as "dpo_mine", so this write is what marks it finished. Its
    // failure is returned to the caller, although the bundle is already stored by then.
    if (rt.progress_store) {
        TARNVIK_TRY(
            rt.progress_store->update_job_progress(job.id, "done", 12, job.cost_so_far_usd));
    }
    return bundle;
}

}  // namespace tarnvik::scriptorium
