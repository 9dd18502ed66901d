#pragma once
// The arXiv source adapter: one query of the arXiv Atom API per search, a bounded read of
// the feed, a three-second pause (arXiv asks clients to space their requests), then the
// entries turned into sources by plain text search, without an XML parser. Feed text is
// data only: nothing in it is interpreted beyond the tag search and the entity decoding.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scriptorium/runtime.hpp"

namespace tarnvik::ai::endpoint {
class HttpClient;
}

namespace tarnvik::scriptorium::arxiv {

inline constexpr size_t kMaxTerms = 12;
inline constexpr size_t kResultsRequested = 50;
inline constexpr std::string_view kDefaultCategory = "cs.AI";
inline constexpr uint64_t kFeedLimitBytes = 4194304;
inline constexpr std::chrono::milliseconds kPauseAfterRead{3000};

// Waits `d` unless the cancel handle is set first; true when it was (the wait ended early).
using Pause = std::function<bool(std::chrono::milliseconds d, const Cancel& cancel)>;
// The real pause: a timed wait on the cancel handle.
bool wait_on_cancel(std::chrono::milliseconds d, const Cancel& cancel);

// "não foi possível criar o cliente do arXiv: {}".
std::string arxiv_client_error(std::string_view client_error);

// The query's search terms: "all:{word}" for the first twelve words of more than two bytes.
std::vector<std::string> build_arxiv_terms(std::string_view refined);
// The letters and numbers of any script, "-" and "_"; everything else is dropped.
std::string sanitize_query_term(std::string_view text);
// The query part of the request URL, non-ASCII bytes percent-encoded.
std::string build_query_string(const ResearchQuestion& question);

// The first element `<tag>...</tag>` (exact opening tag, closing tag after it), white
// space collapsed to single blanks and trimmed; entities still as written.
std::optional<std::string> xml_tag_text(std::string_view text, std::string_view tag);
// The five predefined entities and decimal or hexadecimal character references decoded,
// in one pass ("&amp;lt;" gives "&lt;"); anything else stays as written.
std::string decode_xml_entities(std::string_view text);
// The arXiv id of an abstract URL, a PDF URL, an "arXiv:" reference or a bare id.
std::optional<std::string> arxiv_id_from_url(std::string_view text);

// The sources of a feed in feed order, at most `limit`. Linear in the feed; stops (with
// nothing) once `cancel` is set, checked before every entry.
std::vector<Source> parse_arxiv_feed(std::string_view body, size_t limit,
                                     std::string_view site = "https://arxiv.org",
                                     const Cancel* cancel = nullptr);

class ArxivAdapter final : public SourceAdapter {
  public:
    // `api_origin` gets the path "/api/query"; `site` is the origin of the abstract pages.
    ArxivAdapter(std::shared_ptr<const ai::endpoint::HttpClient> client, std::string api_origin,
                 std::string site, Pause pause = wait_on_cancel);

    ResearchResult<std::vector<Source>> search(const ResearchQuestion& q, size_t limit,
                                               const Cancel& cancel) const override;
    std::string name() const override { return "arxiv"; }

  private:
    std::shared_ptr<const ai::endpoint::HttpClient> client_;
    std::string api_origin_;
    std::string site_;
    Pause pause_;
};

}  // namespace tarnvik::scriptorium::arxiv
