#pragma once
// The JSON texts of the research records: stored in `bundle_json`, hashed for the ledger's
// evidence, and placed in payloads. The ledger's writer (declaration order, its escapes and
// float layout) and its strict reader serve them; the record rules are here.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.hpp"
#include "db/agentic/json.hpp"
#include "scriptorium/records.hpp"

namespace tarnvik::scriptorium {

using db::agentic::JsonError;

// Append the record's compact text to `out`; writing never fails.
void serialize_research_bundle(std::string& out, const ResearchBundle& b);
void serialize_research_question(std::string& out, const ResearchQuestion& q);
void serialize_source(std::string& out, const Source& s);
void serialize_claim(std::string& out, const Claim& c);

// The same as a fresh text.
std::string research_bundle_json(const ResearchBundle& b);
std::string json_write_source_array(const std::vector<Source>& sources);
std::string json_write_claim_array(const std::vector<Claim>& claims);
// A compact JSON array of strings (the stored text lists).
std::string json_write_string_array(const std::vector<std::string>& items);

// Free-form values (keys in byte order when written): a citation, a list of them, and the
// variant names as JSON strings.
nlohmann::json serialize_cited_source(const CitedSource& c);
nlohmann::json serialize_cited_sources(const std::vector<CitedSource>& list);
nlohmann::json artifact_type_json(ArtifactType t);
nlohmann::json research_tier_json(ResearchTier t);

// Strict readers: keys in any order, unknown keys skipped, a known key at most once,
// exact variant names, integers in range; errors end with " at line L column C".
Result<ResearchBundle, JsonError> deserialize_research_bundle(std::string_view text);
Result<ResearchQuestion, JsonError> deserialize_research_question(std::string_view text);
Result<Source, JsonError> deserialize_source(std::string_view text);
Result<Claim, JsonError> deserialize_claim(std::string_view text);
Result<std::vector<Source>, JsonError> deserialize_source_list(std::string_view text);
Result<std::vector<Claim>, JsonError> deserialize_claim_list(std::string_view text);

// A stored text list: a JSON array of strings, else (NULL, other JSON, bad text) empty.
std::vector<std::string> parse_string_list_or_empty(const std::optional<std::string>& text);

}  // namespace tarnvik::scriptorium
