/*
 * Turns research bundles, questions, sources and claims into JSON text and back. The writers push
 * keys in a fixed order into one JsonWriter, nested records going through the same writer, and the
 * public functions append or return its text. Reading parses the text into a Node tree, then
 * matches each record's keys against a field table; a switch stores each value by its table index,
 * so table order and case numbers must agree. Errors travel up as results, and a record is
 * returned only when its whole read succeeded. Citations take another way, as nlohmann values.
 */
#include "scriptorium/json.hpp"

#include <array>
#include <cstdint>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/agentic/json_reader.hpp"

namespace tarnvik::scriptorium {
namespace {
using db::agentic::JsonWriter;
namespace jr = db::agentic::jsonread;
using jr::Field;
using jr::Node;
using Status = jr::Status;

// Writes a complete array value, so inside an object the caller must have written the key first.
// Order and duplicates are kept, and an empty list gives [] rather than null.
void write_strings(JsonWriter& w, const std::vector<std::string>& items) {
    w.begin_array();
    for (const auto& s : items) w.string(s);
    w.end_array();
}

// Serves both as a text of its own and as the "question" value inside write_bundle. The order of
// the calls is the order of the keys, and the ledger hashes the bundle text, so moving or renaming
// a key here also changes every later bundle hash.
void write_question(JsonWriter& w, const ResearchQuestion& q) {
    w.begin_object();
    w.key("raw_prompt");
    w.string(q.raw_prompt);
    w.key("refined");
    w.string(q.refined);
    w.key("scope");
    w.string(q.scope);
    w.key("artifact_type");
    // The enum goes out as its variant name, the form read_artifact looks up again; the number
    // behind it never reaches the text.
    w.string(artifact_type_variant_name(q.artifact_type));
    w.key("temporal_range");
    // The key is already written, so a value must follow in both branches. A range of "2019" and
    // "2024" becomes ["2019","2024"], and no range becomes null, which read_range turns back into
    // an empty optional.
    if (q.temporal_range) {
        w.begin_array();
        w.string(q.temporal_range->first);
        w.string(q.temporal_range->second);
        w.end_array();
    } else {
        w.null();
    }
    w.key("domain_filters");
    write_strings(w, q.domain_filters);
    w.key("excluded_sources");
    write_strings(w, q.excluded_sources);
    w.key("budget_usd");
    w.number(q.budget_usd);
    w.key("tier");
    w.string(research_tier_variant_name(q.tier));
    w.key("commissioned_by");
    w.string(q.commissioned_by);
    w.key("parent_session_id");
    w.optional_string(q.parent_session_id);
    w.key("parent_task_id");
    w.optional_string(q.parent_task_id);
    w.end_object();
}

// Used for a single source, for the bundle's list and for the bare source array. The ledger hashes
// the last two separately, so a change here moves both hashes.
void write_source(JsonWriter& w, const Source& s) {
    w.begin_object();
    w.key("id");
    w.string(s.id);
    w.key("doi");
    w.optional_string(s.doi);
    w.key("url");
    w.optional_string(s.url);
    w.key("title");
    w.string(s.title);
    w.key("authors");
    write_strings(w, s.authors);
    w.key("venue");
    w.optional_string(s.venue);
    w.key("year");
    // The test is on presence, not on the number, so a year of 0 is written as 0 and only an unset
    // year becomes null.
    if (s.year) {
        w.integer(*s.year);
    } else {
        w.null();
    }
    w.key("abstract_text");
    w.string(s.abstract_text);
    w.key("source_tier");
    w.string(s.source_tier);
    w.key("relevance_score");
    w.number(s.relevance_score);
    w.end_object();
}

// Source references are written as the strings they are; nothing here checks that they match a
// source in the bundle.
void write_claim(JsonWriter& w, const Claim& c) {
    w.begin_object();
    w.key("claim_text");
    w.string(c.claim_text);
    w.key("status");
    w.string(c.status);
    w.key("confidence");
    w.number(c.confidence);
    w.key("confirming_sources");
    write_strings(w, c.confirming_sources);
    w.key("contesting_sources");
    write_strings(w, c.contesting_sources);
    w.end_object();
}

// The type, the tier and the commissioner appear twice in the text, once here and once inside the
// question. Each comes from its own member and the two are not compared, so whoever fills a bundle
// must keep them in step.
void write_bundle(JsonWriter& w, const ResearchBundle& b) {
    w.begin_object();
    w.key("id");
    w.string(b.id);
    w.key("job_id");
    w.string(b.job_id);
    w.key("question");
    write_question(w, b.question);
    w.key("artifact_type");
    w.string(artifact_type_variant_name(b.artifact_type));
    w.key("artifact_markdown");
    w.string(b.artifact_markdown);
    w.key("sources");
    // The elements are written by the same writer between begin and end, so the list nests without
    // building a text per source. An empty vector still gives [].
    w.begin_array();
    for (const auto& s : b.sources) write_source(w, s);
    w.end_array();
    w.key("claims");
    w.begin_array();
    for (const auto& c : b.claims) write_claim(w, c);
    w.end_array();
    w.key("engines_used");
    write_strings(w, b.engines_used);
    w.key("cost_usd");
    w.number(b.cost_usd);
    w.key("duration_ms");
    // The duration is unsigned, while the two times below are signed. The matching reads in
    // read_bundle use the same signedness, so a writer call and its reader have to change
    // together.
    w.unsigned_integer(b.duration_ms);
    w.key("content_hash");
    w.string(b.content_hash);
    w.key("tier");
    w.string(research_tier_variant_name(b.tier));
    w.key("commissioned_by");
    w.string(b.commissioned_by);
    w.key("dpo_candidate");
    w.boolean(b.dpo_candidate);
    w.key("created_at");
    w.integer(b.created_at);
    w.key("stale_after");
    w.integer(b.stale_after);
    w.end_object();
}

// ---- reading ----------------------------------------------------------------------------

Result<ArtifactType, JsonError> read_artifact(const Node& n) {
    // read_variant gives the position of the name in artifact_type_names(), and the cast below
    // takes that position as the enum value: position 2 becomes the enumerator with value 2. The
    // name list must therefore follow the enum's values from 0 without gaps.
    auto i = jr::read_variant(n, artifact_type_names());
    if (!i) return Err(std::move(i).error());
    return static_cast<ArtifactType>(*i);
}
// Rests on the same rule as read_artifact: the order of research_tier_names() must be the order of
// the enum's values. Reordering one alone would give wrong tiers without an error.
Result<ResearchTier, JsonError> read_tier(const Node& n) {
    auto i = jr::read_variant(n, research_tier_names());
    if (!i) return Err(std::move(i).error());
    return static_cast<ResearchTier>(*i);
}

// Accepts null or an array of exactly two strings. The strings are taken as they stand: neither
// their format nor which of them is the earlier is checked.
Result<std::optional<std::pair<std::string, std::string>>, JsonError> read_range(const Node& n) {
    using Range = std::optional<std::pair<std::string, std::string>>;
    // This is a success holding an empty optional, not an error; the caller sees "no range".
    if (n.type == Node::Type::Null) return Range();
    if (n.type != Node::Type::Array) {
        return Err(jr::error_at(
            fmt::format("invalid type: {}, expected a tuple of size 2", jr::describe(n)), n.end));
    }
    // The length is settled before items[0] and items[1] are touched, since indexing past the end
    // would be undefined. ["2019"] ends here with "invalid length 1, expected a tuple of size 2".
    if (n.items.size() != 2) {
        return Err(jr::error_at(
            fmt::format("invalid length {}, expected a tuple of size 2", n.items.size()), n.end));
    }
    // The elements are read in order, so when both are wrong the error is about the first.
    auto a = jr::read_string(n.items[0]);
    if (!a) return Err(std::move(a).error());
    auto b = jr::read_string(n.items[1]);
    if (!b) return Err(std::move(b).error());
    return Range(std::make_pair(std::move(*a), std::move(*b)));
}

// Reads the number as 64 bits first and narrows it afterwards, so a year that does not fit gives
// an error naming the number itself. Null gives an empty optional.
Result<std::optional<int32_t>, JsonError> read_year(const Node& n) {
    if (n.type == Node::Type::Null) return std::optional<int32_t>();
    auto v = jr::read_i64(n);
    if (!v) return Err(std::move(v).error());
    // The check has to come before the cast, which would keep only the low 32 bits: 4294969320
    // would turn into 2024. Both limits themselves are accepted, while 2147483648 is refused.
    if (*v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max()) {
        return Err(
            jr::error_at(fmt::format("invalid value: integer `{}`, expected i32", *v), n.end));
    }
    return std::optional<int32_t>(static_cast<int32_t>(*v));
}

// An entry's position is the index that read_question switches on, so a field put in the middle
// shifts every case after it. The flag is false for the three fields that write_question can leave
// without a value.
constexpr std::array<Field, 12> kQuestionFields = {{{"raw_prompt", true},
                                                    {"refined", true},
                                                    {"scope", true},
                                                    {"artifact_type", true},
                                                    {"temporal_range", false},
                                                    {"domain_filters", true},
                                                    {"excluded_sources", true},
                                                    {"budget_usd", true},
                                                    {"tier", true},
                                                    {"commissioned_by", true},
                                                    {"parent_session_id", false},
                                                    {"parent_task_id", false}}};

// Fills a local question through the callback and hands it out only if read_record succeeded. Keys
// may come in any order because the callback gets the table index, not the position in the text. A
// field the callback never receives keeps what the default construction gave it.
Result<ResearchQuestion, JsonError> read_question(const Node& n) {
    ResearchQuestion q;
    auto st = jr::read_record(
        n, kQuestionFields, "struct ResearchQuestion", [&](size_t f, const Node& v) -> Status {
            switch (f) {
                case 0:
                    TARNVIK_JSON_SET(jr::read_string(v), q.raw_prompt);
                    break;
                case 1:
                    TARNVIK_JSON_SET(jr::read_string(v), q.refined);
                    break;
                case 2:
                    TARNVIK_JSON_SET(jr::read_string(v), q.scope);
                    break;
                case 3:
                    TARNVIK_JSON_SET(read_artifact(v), q.artifact_type);
                    break;
                case 4:
                    // The variants and the range have readers of their own in this file, because
                    // their JSON shape needs more than one of the plain jr readers.
                    TARNVIK_JSON_SET(read_range(v), q.temporal_range);
                    break;
                case 5:
                    TARNVIK_JSON_SET(jr::read_string_list(v), q.domain_filters);
                    break;
                case 6:
                    TARNVIK_JSON_SET(jr::read_string_list(v), q.excluded_sources);
                    break;
                case 7:
                    TARNVIK_JSON_SET(jr::read_f64(v), q.budget_usd);
                    break;
                case 8:
                    TARNVIK_JSON_SET(read_tier(v), q.tier);
                    break;
                case 9:
                    TARNVIK_JSON_SET(jr::read_string(v), q.commissioned_by);
                    break;
                case 10:
                    TARNVIK_JSON_SET(jr::read_optional_string(v), q.parent_session_id);
                    break;
                // Stands for index 11, the last entry of kQuestionFields. A thirteenth entry
                // without its own case would also land here and overwrite parent_task_id.
                default:
                    TARNVIK_JSON_SET(jr::read_optional_string(v), q.parent_task_id);
                    break;
            }
            return {};
        });
    if (!st) return Err(std::move(st).error());
    return q;
}

// The four entries with a false flag (doi, url, venue, year) are the ones held as optionals and
// possibly written as null by write_source. Positions are the case numbers in read_source.
constexpr std::array<Field, 10> kSourceFields = {{{"id", true},
                                                  {"doi", false},
                                                  {"url", false},
                                                  {"title", true},
                                                  {"authors", true},
                                                  {"venue", false},
                                                  {"year", false},
                                                  {"abstract_text", true},
                                                  {"source_tier", true},
                                                  {"relevance_score", true}}};

// Works like read_question, and is also passed as the element reader to read_list, for the
// bundle's sources and for a bare list alike.
Result<Source, JsonError> read_source(const Node& n) {
    Source s;
    auto st =
        jr::read_record(n, kSourceFields, "struct Source", [&](size_t f, const Node& v) -> Status {
            switch (f) {
                case 0:
                    TARNVIK_JSON_SET(jr::read_string(v), s.id);
                    break;
                case 1:
                    TARNVIK_JSON_SET(jr::read_optional_string(v), s.doi);
                    break;
                case 2:
                    TARNVIK_JSON_SET(jr::read_optional_string(v), s.url);
                    break;
                case 3:
                    TARNVIK_JSON_SET(jr::read_string(v), s.title);
                    break;
                case 4:
                    TARNVIK_JSON_SET(jr::read_string_list(v), s.authors);
                    break;
                case 5:
                    TARNVIK_JSON_SET(jr::read_optional_string(v), s.venue);
                    break;
                case 6:
                    TARNVIK_JSON_SET(read_year(v), s.year);
                    break;
                case 7:
                    TARNVIK_JSON_SET(jr::read_string(v), s.abstract_text);
                    break;
                case 8:
                    TARNVIK_JSON_SET(jr::read_string(v), s.source_tier);
                    break;
                // Index 9, relevance_score. The value is stored as read, with no check of its
                // range.
                default:
                    TARNVIK_JSON_SET(jr::read_f64(v), s.relevance_score);
                    break;
            }
            return {};
        });
    if (!st) return Err(std::move(st).error());
    return s;
}

// All five entries carry the true flag, the two source lists included; write_claim keeps to that
// by writing an empty list as [].
constexpr std::array<Field, 5> kClaimFields = {{{"claim_text", true},
                                                {"status", true},
                                                {"confidence", true},
                                                {"confirming_sources", true},
                                                {"contesting_sources", true}}};

// Any string is accepted as the status. The exact spelling matters later, when
// complete_research_task compares it with "verified".
Result<Claim, JsonError> read_claim(const Node& n) {
    Claim c;
    auto st =
        jr::read_record(n, kClaimFields, "struct Claim", [&](size_t f, const Node& v) -> Status {
            switch (f) {
                case 0:
                    TARNVIK_JSON_SET(jr::read_string(v), c.claim_text);
                    break;
                case 1:
                    TARNVIK_JSON_SET(jr::read_string(v), c.status);
                    break;
                case 2:
                    TARNVIK_JSON_SET(jr::read_f64(v), c.confidence);
                    break;
                case 3:
                    TARNVIK_JSON_SET(jr::read_string_list(v), c.confirming_sources);
                    break;
                // Index 4, contesting_sources. Mixing it up with index 3 would compile, since both
                // targets take a string list, and would swap support and dissent.
                default:
                    TARNVIK_JSON_SET(jr::read_string_list(v), c.contesting_sources);
                    break;
            }
            return {};
        });
    if (!st) return Err(std::move(st).error());
    return c;
}

// Applies read_one to the items in document order and stops at the first error, dropping the items
// read so far. An empty array gives an empty vector, while null is refused as an invalid type.
// Callers must spell out T, as it cannot be deduced from the arguments.
template <class T, class F>
Result<std::vector<T>, JsonError> read_list(const Node& n, F read_one) {
    if (n.type != Node::Type::Array) {
        return Err(jr::error_at(
            fmt::format("invalid type: {}, expected a sequence", jr::describe(n)), n.end));
    }
    std::vector<T> out;
    out.reserve(n.items.size());
    for (const auto& item : n.items) {
        auto r = read_one(item);
        if (!r) return Err(std::move(r).error());
        out.push_back(std::move(*r));
    }
    return out;
}

// "claims" is the only entry with a false flag, yet its reader is read_list, which refuses null:
// when the key is present, its value has to be an array. Positions are the case numbers in
// read_bundle.
constexpr std::array<Field, 16> kBundleFields = {{{"id", true},
                                                  {"job_id", true},
                                                  {"question", true},
                                                  {"artifact_type", true},
                                                  {"artifact_markdown", true},
                                                  {"sources", true},
                                                  {"claims", false},
                                                  {"engines_used", true},
                                                  {"cost_usd", true},
                                                  {"duration_ms", true},
                                                  {"content_hash", true},
                                                  {"tier", true},
                                                  {"commissioned_by", true},
                                                  {"dpo_candidate", true},
                                                  {"created_at", true},
                                                  {"stale_after", true}}};

// The top of the record readers: it calls those for the question, the sources and the claims, and
// an error from deep inside comes out as the bundle's own error. The stored content_hash is taken
// as text and not recomputed or compared here.
Result<ResearchBundle, JsonError> read_bundle(const Node& n) {
    ResearchBundle b;
    auto st = jr::read_record(
        n, kBundleFields, "struct ResearchBundle", [&](size_t f, const Node& v) -> Status {
            switch (f) {
                case 0:
                    TARNVIK_JSON_SET(jr::read_string(v), b.id);
                    break;
                case 1:
                    TARNVIK_JSON_SET(jr::read_string(v), b.job_id);
                    break;
                case 2:
                    TARNVIK_JSON_SET(read_question(v), b.question);
                    break;
                case 3:
                    TARNVIK_JSON_SET(read_artifact(v), b.artifact_type);
                    break;
                case 4:
                    TARNVIK_JSON_SET(jr::read_string(v), b.artifact_markdown);
                    break;
                case 5:
                    TARNVIK_JSON_SET(read_list<Source>(v, read_source), b.sources);
                    break;
                case 6:
                    TARNVIK_JSON_SET(read_list<Claim>(v, read_claim), b.claims);
                    break;
                case 7:
                    TARNVIK_JSON_SET(jr::read_string_list(v), b.engines_used);
                    break;
                case 8:
                    TARNVIK_JSON_SET(jr::read_f64(v), b.cost_usd);
                    break;
                case 9:
                    // The limit is the full unsigned 64-bit range, as wide as what write_bundle
                    // can write for this key.
                    TARNVIK_JSON_SET(jr::read_unsigned(v, UINT64_MAX, "u64"), b.duration_ms);
                    break;
                case 10:
                    TARNVIK_JSON_SET(jr::read_string(v), b.content_hash);
                    break;
                case 11:
                    TARNVIK_JSON_SET(read_tier(v), b.tier);
                    break;
                case 12:
                    TARNVIK_JSON_SET(jr::read_string(v), b.commissioned_by);
                    break;
                case 13:
                    TARNVIK_JSON_SET(jr::read_bool(v), b.dpo_candidate);
                    break;
                case 14:
                    TARNVIK_JSON_SET(jr::read_i64(v), b.created_at);
                    break;
                // Index 15, stale_after. It is read apart from created_at, and the order of the
                // two times is not checked.
                default:
                    TARNVIK_JSON_SET(jr::read_i64(v), b.stale_after);
                    break;
            }
            return {};
        });
    if (!st) return Err(std::move(st).error());
    return b;
}

// Runs the two stages of every public reader: text to tree, then tree to record. A syntax error
// ends it before read_node is called. The tree is local and gone on return, so read_node must
// return values that own their data, as the record readers do.
template <class T, class F>
Result<T, JsonError> read_text(std::string_view text, F read_node) {
    auto n = jr::parse(text);
    if (!n) return Err(std::move(n).error());
    return read_node(*n);
}

}  // namespace

// What `out` already holds stays in front. The record is built in a writer of its own and added in
// one step, so the caller's string never serves as the workspace. The three functions below work
// the same way.
void serialize_research_bundle(std::string& out, const ResearchBundle& b) {
    JsonWriter w;
    write_bundle(w, b);
    out += w.text();
}
void serialize_research_question(std::string& out, const ResearchQuestion& q) {
    JsonWriter w;
    write_question(w, q);
    out += w.text();
}
void serialize_source(std::string& out, const Source& s) {
    JsonWriter w;
    write_source(w, s);
    out += w.text();
}
void serialize_claim(std::string& out, const Claim& c) {
    JsonWriter w;
    write_claim(w, c);
    out += w.text();
}

// Goes through write_bundle like serialize_research_bundle, so both give the same bytes for the
// same bundle. complete_research_task hashes this text.
std::string research_bundle_json(const ResearchBundle& b) {
    JsonWriter w;
    write_bundle(w, b);
    return w.take();
}
// The elements have the same form as in the bundle's "sources", but the array stands alone, which
// lets the ledger hash the sources apart from the bundle.
std::string json_write_source_array(const std::vector<Source>& sources) {
    JsonWriter w;
    w.begin_array();
    for (const auto& s : sources) write_source(w, s);
    w.end_array();
    return w.take();
}
std::string json_write_claim_array(const std::vector<Claim>& claims) {
    JsonWriter w;
    w.begin_array();
    for (const auto& c : claims) write_claim(w, c);
    w.end_array();
    return w.take();
}
// The counterpart of parse_string_list_or_empty: a list written here is in the form that function
// reads.
std::string json_write_string_array(const std::vector<std::string>& items) {
    JsonWriter w;
    write_strings(w, items);
    return w.take();
}

nlohmann::json serialize_cited_source(const CitedSource& c) {
    nlohmann::json o = nlohmann::json::object();
    // Both branches are wrapped as nlohmann::json because the conditional operator needs a common
    // type, which a string and nullptr do not offer. The key is present either way.
    o["doi"] = c.doi ? nlohmann::json(*c.doi) : nlohmann::json(nullptr);
    o["url"] = c.url ? nlohmann::json(*c.url) : nlohmann::json(nullptr);
    o["title"] = c.title;
    o["claims_referenced"] = c.claims_referenced;
    return o;
}
nlohmann::json serialize_cited_sources(const std::vector<CitedSource>& list) {
    // Starting from array() makes an empty list come out as []; a default-constructed nlohmann
    // value would be null.
    nlohmann::json a = nlohmann::json::array();
    for (const auto& c : list) a.push_back(serialize_cited_source(c));
    return a;
}
// The name is turned into a std::string, from which the returned value is built as a JSON string.
// open_research_task places it in the arguments of a capability request.
nlohmann::json artifact_type_json(ArtifactType t) {
    return std::string(artifact_type_variant_name(t));
}
nlohmann::json research_tier_json(ResearchTier t) {
    return std::string(research_tier_variant_name(t));
}

Result<ResearchBundle, JsonError> deserialize_research_bundle(std::string_view text) {
    return read_text<ResearchBundle>(text, read_bundle);
}
Result<ResearchQuestion, JsonError> deserialize_research_question(std::string_view text) {
    return read_text<ResearchQuestion>(text, read_question);
}
Result<Source, JsonError> deserialize_source(std::string_view text) {
    return read_text<Source>(text, read_source);
}
Result<Claim, JsonError> deserialize_claim(std::string_view text) {
    return read_text<Claim>(text, read_claim);
}
Result<std::vector<Source>, JsonError> deserialize_source_list(std::string_view text) {
    // read_text calls its reader with the node alone, while read_list also needs an element
    // reader; the lambda supplies that second argument.
    return read_text<std::vector<Source>>(
        text, [](const Node& n) { return read_list<Source>(n, read_source); });
}
Result<std::vector<Claim>, JsonError> deserialize_claim_list(std::string_view text) {
    return read_text<std::vector<Claim>>(
        text, [](const Node& n) { return read_list<Claim>(n, read_claim); });
}

// No text, a syntax error and a value of the wrong shape all give the same result as a stored [],
// so a caller cannot tell them apart. The list is all or nothing: ["a", 1] gives an empty list,
// not one with "a".
std::vector<std::string> parse_string_list_or_empty(const std::optional<std::string>& text) {
    if (!text) return {};
    auto n = jr::parse(*text);
    if (!n) return {};
    auto list = jr::read_string_list(*n);
    if (!list) return {};
    // The move is needed because the vector sits inside the result object; returning *list plainly
    // would copy it.
    return std::move(*list);
}

}  // namespace tarnvik::scriptorium
