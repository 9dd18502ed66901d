/*
 * Turns the records of the pipeline into JSON payloads for a language model, and the model's
 * replies back into records. The three role methods share one path: build a payload from the
 * question's refined text, pass it with a fixed prompt and the question's budget to
 * call_llm_with_fallback, then read the reply. A failed call comes back as an error, while a
 * triage reply that names no known source comes back as a value carrying its cost and a failure
 * text. The payload and reply functions keep no state, so each can be used without an adapter.
 */
#include "scriptorium/llm/roles.hpp"

#include <chrono>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/json/json.hpp"
#include "base/text/text.hpp"
#include "scriptorium/arxiv/arxiv.hpp"

namespace tarnvik::scriptorium::llm {

namespace {

using nlohmann::json;

// Bytes that are not valid UTF-8 are replaced while serialising; with the library's default
// handler, one bad byte in a feed title would throw.
std::string dump(const json& j) {
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// An absent value is written as null, so the key is present in every item.
json optional_text(const std::optional<std::string>& v) {
    return v ? json(*v) : json(nullptr);
}

}  // namespace

std::string triage_payload(std::string_view question, const std::vector<Source>& sources) {
    // An explicit array keeps an empty list as [] instead of null.
    json items = json::array();
    for (const auto& s : sources) items.push_back(json{{"id", s.id}, {"title", s.title}});
    return dump(json{{"question", std::string(question)}, {"untrusted_sources", std::move(items)}});
}

std::string analysis_payload(std::string_view question, const std::vector<Source>& sources) {
    json items = json::array();
    for (const auto& s : sources) {
        // Only the abstract is cut, to limit what one source adds to the prompt; the title and URL
        // go in whole.
        items.push_back(
            json{{"abstract", std::string(text::first_scalars(s.abstract_text, kAbstractScalars))},
                 {"id", s.id},
                 {"title", s.title},
                 {"url", optional_text(s.url)}});
    }
    return dump(json{{"question", std::string(question)}, {"untrusted_sources", std::move(items)}});
}

std::string synthesis_payload(std::string_view question, const std::vector<EngineOutput>& outputs) {
    json items = json::array();
    for (const auto& o : outputs) {
        json citations = json::array();
        for (const auto& c : o.citations) {
            citations.push_back(json{{"claims_referenced", c.claims_referenced},
                                     {"doi", optional_text(c.doi)},
                                     {"title", c.title},
                                     {"url", optional_text(c.url)}});
        }
        // Outputs of failed engines are sent too: their error is a text, where a successful one
        // has null.
        items.push_back(json{{"analysis", o.analysis},
                             {"citations", std::move(citations)},
                             {"engine_id", o.engine_id},
                             {"error", optional_text(o.error)}});
    }
    return dump(
        json{{"question", std::string(question)}, {"untrusted_engine_outputs", std::move(items)}});
}

std::vector<std::string> triage_reply_ids(std::string_view reply) {
    auto parsed = parse_json(reply);
    std::vector<std::string> ids;
    // Malformed JSON and a non-array both give an empty list, which rank_triaged_sources then
    // reports as kTriageNoIdText.
    if (!parsed || !parsed->is_array()) return ids;
    const json doc = std::move(parsed).value();
    // One element that is not a string voids the whole reply, so this pass runs before any id is
    // collected.
    for (const auto& v : doc) {
        if (!v.is_string()) return {};
    }
    for (const auto& v : doc) {
        if (auto id = arxiv::arxiv_id_from_url(v.get<std::string>())) ids.push_back(*id);
    }
    return ids;
}

Result<std::vector<Source>, std::string> rank_triaged_sources(const std::vector<Source>& sources,
                                                              const std::vector<std::string>& ids,
                                                              size_t limit) {
    std::vector<Source> out;
    std::vector<bool> taken(sources.size(), false);
    // Unknown and repeated ids count in n and use up a position. With ids [a, x, b] and x unknown,
    // a scores 1.0 and b scores 1 - 2/3, about 0.33. An empty list never reaches the division.
    const double n = static_cast<double>(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        for (size_t k = 0; k < sources.size(); ++k) {
            if (sources[k].id != ids[i]) continue;
            // The first source with the id; a repeated id selects nothing.
            if (!taken[k]) {
                taken[k] = true;
                Source s = sources[k];
                s.relevance_score = 1.0 - static_cast<double>(i) / n;
                out.push_back(std::move(s));
            }
            break;
        }
    }
    // Must come before the unranked sources are appended, as they would hide that nothing matched.
    if (out.empty()) return Err(std::string(kTriageNoIdText));
    // These keep the score they came with, which may be higher than that of a ranked source, so
    // list order and not the score carries the ranking.
    for (size_t k = 0; k < sources.size(); ++k) {
        if (!taken[k]) out.push_back(sources[k]);
    }
    if (out.size() > limit) out.resize(limit);
    return out;
}

std::vector<Claim> synthesis_claims(std::string_view reply) {
    std::vector<Claim> claims;
    size_t pos = 0;
    while (pos < reply.size() && claims.size() < kSynthesisClaims) {
        size_t nl = reply.find('\n', pos);
        std::string_view line = reply.substr(pos, nl == std::string_view::npos ? nl : nl - pos);
        // Advance before any skip below, so that a line without a bullet cannot stall the loop.
        pos = nl == std::string_view::npos ? reply.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The marker must open the line; an indented bullet is skipped. Repeated markers are then
        // stripped, dashes first: "- * x" becomes "x", but "* - x" becomes "- x".
        if (line.size() < 2 || !(line.starts_with("- ") || line.starts_with("* "))) continue;
        while (line.starts_with("- ")) line.remove_prefix(2);
        while (line.starts_with("* ")) line.remove_prefix(2);
        Claim c;
        c.claim_text = std::string(line);
        // Status and confidence are fixed here, whatever certainty the model's wording expresses.
        c.status = "unverified";
        c.confidence = 0.25;
        claims.push_back(std::move(c));
    }
    return claims;
}

ResearchResult<TriageResult> LlmTriager::triage(const ResearchQuestion& q,
                                                const std::vector<Source>& sources, size_t limit,
                                                const Cancel& cancel) const {
    if (sources.empty()) return TriageResult{};
    auto reply = call_llm_with_fallback(*adapter_, kTriagePrompt,
                                        triage_payload(q.refined, sources), q.budget_usd, cancel);
    if (!reply) return Err(Error(std::move(reply).error()));
    auto ranked = rank_triaged_sources(sources, triage_reply_ids(reply->text), limit);
    // The reply was paid for even when it names no known source: its cost goes back with the
    // failure, so the job and its ledger task still account for it.
    if (!ranked) return TriageResult{{}, reply->cost_usd, std::move(ranked).error()};
    return TriageResult{std::move(*ranked), reply->cost_usd, std::nullopt};
}

ResearchResult<EngineOutput> LlmEngine::analyze(const ResearchQuestion& q,
                                                const std::vector<Source>& sources,
                                                const Cancel& cancel) const {
    std::string payload = analysis_payload(q.refined, sources);
    auto started = std::chrono::steady_clock::now();
    auto reply = call_llm_with_fallback(*adapter_, kAnalysisPrompt, payload, q.budget_usd, cancel);
    if (!reply) return Err(Error(std::move(reply).error()));
    EngineOutput out;
    // Uses the provider named in the reply, so the id tells which one answered for this role.
    out.engine_id = adapter_->role + ":" + text::ascii_lower(reply->provider);
    // The citations list every source that was sent, not those the analysis mentions.
    for (const auto& s : sources) {
        CitedSource c;
        c.doi = s.doi;
        c.url = s.url;
        c.title = s.title;
        out.citations.push_back(std::move(c));
    }
    auto elapsed = std::chrono::steady_clock::now() - started;
    out.duration_ms =
        elapsed.count() < 0
            ? 0
            : static_cast<uint64_t>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    out.analysis = std::move(reply->text);
    out.cost_usd = reply->cost_usd;
    return out;
}

ResearchResult<SynthesisOutput> LlmSynthesizer::synthesize(const ResearchQuestion& q,
                                                           const std::vector<EngineOutput>& outputs,
                                                           const Cancel& cancel) const {
    auto reply = call_llm_with_fallback(
        *adapter_, kSynthesisPrompt, synthesis_payload(q.refined, outputs), q.budget_usd, cancel);
    if (!reply) return Err(Error(std::move(reply).error()));
    SynthesisOutput out;
    // Parse the claims before the next line moves the text out of the reply.
    out.claims = synthesis_claims(reply->text);
    out.text = std::move(reply->text);
    out.cost_usd = reply->cost_usd;
    return out;
}

}  // namespace tarnvik::scriptorium::llm
