/*
 * Turns a research question into one Atom query, fetches the feed and cuts it into Source records
 * by substring search. The search method drives the run: build_query_string makes the URL, the
 * client sends it, and the answer passes status, size and UTF-8 checks before parse_arxiv_feed
 * splits it into entries. Each field goes through xml_tag_text first and decode_xml_entities
 * second; the order matters because decoded text may contain "<". The helpers share no state, and
 * the adapter's fields are set once, in its constructor.
 */
#include "scriptorium/arxiv/arxiv.hpp"

#include <charconv>
#include <utility>

#include <fmt/format.h>

#include "ai/endpoint/endpoint.hpp"
#include "ai/endpoint/http_client.hpp"
#include "ai/endpoint/url.hpp"
#include "base/text/text.hpp"

namespace tarnvik::scriptorium::arxiv {

namespace {

// The gate for both the search words and the category: characters with a meaning in the query,
// such as ":", "+", "(" or "&", are refused here, so text from the question cannot change the
// query's structure.
bool is_query_char(int32_t c) {
    return c == '-' || c == '_' || text::is_alnum_scalar(c);
}

// ASCII letters, digits, "-", "." and "_" as they are; every other byte as %XX.
void append_percent_encoded(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Unsigned bytes keep the shift and the mask below within 0 to 15; a signed 0xC3 would be
    // negative and index outside kHex. "ç" is the bytes C3 A7 and comes out as "%C3%A7".
    for (unsigned char b : s) {
        bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
                     b == '-' || b == '_' || b == '.';
        if (plain) {
            out += static_cast<char>(b);
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
}

// White space only sets a flag; the blank is written when the next other character arrives.
// Leading space leaves the flag unset because out is still empty, and trailing space never gets
// its blank, so "  a   b " gives "a b".
std::string collapse_white_space(std::string_view s) {
    std::string out;
    size_t i = 0;
    bool pending_blank = false;
    while (i < s.size()) {
        size_t start = i;
        int32_t c = text::next_scalar(s, i);
        if (c >= 0 && text::is_white_space_scalar(c)) {
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out += ' ';
        pending_blank = false;
        out.append(s.substr(start, i - start));
    }
    return out;
}

// Accepts a number only when it fills the whole text. std::from_chars takes no leading "+", so one
// is removed here, and a second sign after it is refused, since "+-5" would otherwise read as -5.
// Empty text, trailing characters as in "2024a" and values outside int32_t give nullopt.
std::optional<int32_t> parse_i32(std::string_view s) {
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (s.empty() || s.front() == '-' || s.front() == '+') return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    int32_t v = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// The scalar value a character reference names, when it is one (&#NN; or &#xHH;).
std::optional<int32_t> character_reference(std::string_view body) {
    bool hex = !body.empty() && (body.front() == 'x' || body.front() == 'X');
    if (hex) body.remove_prefix(1);
    // This bound keeps v from wrapping: eight hexadecimal digits reach at most 0xFFFFFFFF, which
    // just fits uint32_t. Leading zeros count towards the eight.
    if (body.empty() || body.size() > 8) return std::nullopt;
    uint32_t v = 0;
    for (char ch : body) {
        uint32_t d = 0;
        if (ch >= '0' && ch <= '9') {
            d = static_cast<uint32_t>(ch - '0');
        } else if (hex && ch >= 'a' && ch <= 'f') {
            d = static_cast<uint32_t>(ch - 'a' + 10);
        } else if (hex && ch >= 'A' && ch <= 'F') {
            d = static_cast<uint32_t>(ch - 'A' + 10);
        } else {
            return std::nullopt;
        }
        // For "x41" the digits 4 and 1 give 4 * 16 + 1 = 65, the letter "A".
        v = v * (hex ? 16u : 10u) + d;
    }
    // Only characters XML allows: no NUL or other C0 controls but tab, LF and CR, no
    // surrogates, nothing past U+10FFFF.
    bool allowed = v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) ||
                   (v >= 0xE000 && v <= 0xFFFD) || (v >= 0x10000 && v <= 0x10FFFF);
    if (!allowed) return std::nullopt;
    return static_cast<int32_t>(v);
}

}  // namespace

bool wait_on_cancel(std::chrono::milliseconds d, const Cancel& cancel) {
    return cancel.wait_for(d);
}

std::string arxiv_client_error(std::string_view client_error) {
    return fmt::format("não foi possível criar o cliente do arXiv: {}", client_error);
}

std::string sanitize_query_term(std::string_view s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        size_t start = i;
        int32_t c = text::next_scalar(s, i);
        // Refused characters vanish without leaving a gap: "a/b" becomes "ab".
        if (c >= 0 && is_query_char(c)) out.append(s.substr(start, i - start));
    }
    return out;
}

std::vector<std::string> build_arxiv_terms(std::string_view refined) {
    std::vector<std::string> terms;
    size_t i = 0;
    size_t word_start = std::string_view::npos;
    // Closes the current word at byte offset `end`; npos in word_start means that no word is open,
    // so runs of white space add nothing. The length test counts the bytes of the raw word, before
    // sanitizing: "AI" is dropped, while "ação" counts as 6.
    auto take = [&](size_t end) {
        if (word_start == std::string_view::npos) return;
        std::string_view word = refined.substr(word_start, end - word_start);
        word_start = std::string_view::npos;
        if (word.size() <= 2 || terms.size() >= kMaxTerms) return;
        terms.push_back("all:" + sanitize_query_term(word));
    };
    while (i < refined.size() && terms.size() < kMaxTerms) {
        size_t start = i;
        int32_t c = text::next_scalar(refined, i);
        if (c >= 0 && text::is_white_space_scalar(c)) {
            take(start);
        } else if (word_start == std::string_view::npos) {
            word_start = start;
        }
    }
    // The last word may have no white space after it and is taken here. If the loop stopped at
    // kMaxTerms, no word is open and this call does nothing.
    take(refined.size());
    return terms;
}

// Only the first domain filter is used. With no filters and the refined text "deep AI nets" the
// result begins "search_query=cat:cs.AI+AND+(all:deep+AND+all:nets)".
std::string build_query_string(const ResearchQuestion& question) {
    std::string category =
        question.domain_filters.empty() ? std::string(kDefaultCategory) : std::string();
    if (!question.domain_filters.empty()) {
        std::string_view f = question.domain_filters.front();
        size_t i = 0;
        while (i < f.size()) {
            size_t start = i;
            int32_t c = text::next_scalar(f, i);
            if (c >= 0 && (is_query_char(c) || c == '.'))
                category.append(f.substr(start, i - start));
        }
    }
    std::string joined;
    for (const auto& t : build_arxiv_terms(question.refined)) {
        if (!joined.empty()) joined += "+AND+";
        joined += t;
    }
    // Terms hold only letters, numbers, "-", "_" and the "all:" prefix; the category adds
    // ".". Percent-encoding leaves the ASCII ones as they are.
    std::string q = "search_query=cat:";
    append_percent_encoded(q, category);
    q += "+AND+(";
    size_t pos = 0;
    // The ":" and "+" in the joined terms are query syntax and are copied as they are, while the
    // pieces between them are encoded; encoding the whole string would turn them into %3A and %2B.
    // "all:ação" becomes "all:a%C3%A7%C3%A3o".
    while (pos <= joined.size()) {
        size_t next = joined.find_first_of(":+", pos);
        std::string_view piece = std::string_view(joined).substr(
            pos, next == std::string::npos ? std::string::npos : next - pos);
        append_percent_encoded(q, piece);
        if (next == std::string::npos) break;
        q += joined[next];
        pos = next + 1;
    }
    // The request does not depend on the caller's limit: it asks for 50 results by relevance, and
    // parse_arxiv_feed applies the limit afterwards.
    q += ")&start=0&max_results=50&sortBy=relevance&sortOrder=descending";
    return q;
}

// White space collapses while entities are still encoded, so a blank written as "&#32;" survives
// and appears only after decoding. The first closing tag ends the element, so nested elements of
// the same name are not balanced.
std::optional<std::string> xml_tag_text(std::string_view text, std::string_view tag) {
    std::string open = fmt::format("<{}>", tag);
    std::string close = fmt::format("</{}>", tag);
    size_t a = text.find(open);
    if (a == std::string_view::npos) return std::nullopt;
    size_t inner = a + open.size();
    size_t b = text.find(close, inner);
    if (b == std::string_view::npos) return std::nullopt;
    return collapse_white_space(text.substr(inner, b - inner));
}

std::string decode_xml_entities(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '&') {
            out += s[i++];
            continue;
        }
        // Only the next few bytes can close a reference: looking further would make a
        // feed of bare "&" quadratic.
        size_t semi = s.substr(i + 1, 12).find(';');
        // The search counted from i + 1, so that offset is added back to index s itself. The
        // 12-byte window has room for the longest reference character_reference accepts: "#x",
        // eight digits and the ";".
        if (semi != std::string_view::npos) semi += i + 1;
        if (semi == std::string_view::npos) {
            out += s[i++];
            continue;
        }
        std::string_view name = s.substr(i + 1, semi - i - 1);
        std::optional<int32_t> c;
        if (name == "amp")
            c = '&';
        else if (name == "lt")
            c = '<';
        else if (name == "gt")
            c = '>';
        else if (name == "quot")
            c = '"';
        else if (name == "apos")
            c = '\'';
        else if (name.size() > 1 && name.front() == '#')
            c = character_reference(name.substr(1));
        // An unknown name or a refused reference costs only its "&": that byte is copied and the
        // scan goes on right behind it, so a real reference inside the window is still found.
        // "&x&lt;" gives "&x<".
        if (!c) {
            out += s[i++];
            continue;
        }
        text::append_scalar(out, *c);
        i = semi + 1;
    }
    return out;
}

// Peels the text from the outside in: blanks and quotes, then the prefix, then ".pdf" and closing
// slashes. A text ending in "/pdf/2401.01234v2.pdf" gives "2401.01234v2", version suffix included.
// Without a known prefix the whole text is tested as a bare id.
std::optional<std::string> arxiv_id_from_url(std::string_view t) {
    t = text::trim_white_space(t);
    while (!t.empty() && t.front() == '"') t.remove_prefix(1);
    while (!t.empty() && t.back() == '"') t.remove_suffix(1);
    if (auto p = t.find("/abs/"); p != std::string_view::npos) {
        t = t.substr(p + 5);
    } else if (auto q = t.find("/pdf/"); q != std::string_view::npos) {
        t = t.substr(q + 5);
    } else if (t.starts_with("arXiv:") || t.starts_with("arxiv:")) {
        t.remove_prefix(6);
    }
    if (t.ends_with(".pdf")) t.remove_suffix(4);
    while (!t.empty() && t.back() == '/') t.remove_suffix(1);
    // The id goes into the abstract URL unescaped, so its length and characters are checked here;
    // "/" is allowed for ids such as "math/0211159". Requiring a digit turns away plain words.
    if (t.empty() || t.size() > 64) return std::nullopt;
    bool digit = false;
    for (char ch : t) {
        bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') ||
                  (ch >= '0' && ch <= '9') || ch == '-' || ch == '.' || ch == '/';
        if (!ok) return std::nullopt;
        if (ch >= '0' && ch <= '9') digit = true;
    }
    if (!digit) return std::nullopt;
    return std::string(t);
}

namespace {

// Entities are decoded once, after the tag search, so an escaped "<" in a title never
// looks like a tag and "&amp;lt;" stays the text "&lt;".
std::string decoded_field(std::string_view entry, std::string_view tag) {
    auto t = xml_tag_text(entry, tag);
    // A missing element becomes an empty string, so an entry without a summary is still kept.
    return t ? decode_xml_entities(*t) : std::string();
}

Source entry_source(std::string_view entry, std::string id, std::string_view site) {
    Source s;
    // The URL must be formatted before the next line moves id away.
    s.url = fmt::format("{}/abs/{}", site, id);
    s.id = std::move(id);
    s.title = decoded_field(entry, "title");
    s.abstract_text = decoded_field(entry, "summary");
    std::string published = decoded_field(entry, "published");
    // "2024-01-15T00:00:00Z" is cut at the first "-" and gives 2024. Without a "-" the whole text
    // is tried, and anything but a plain number gives no year.
    s.year = parse_i32(std::string_view(published).substr(0, published.find('-')));
    // The piece after each "<author>" up to the next one; pieces without a name are skipped.
    static constexpr std::string_view kAuthor = "<author>";
    for (size_t a = entry.find(kAuthor); a != std::string_view::npos;) {
        size_t from = a + kAuthor.size();
        size_t next = entry.find(kAuthor, from);
        std::string_view author =
            entry.substr(from, next == std::string_view::npos ? next : next - from);
        if (auto name = xml_tag_text(author, "name"))
            s.authors.push_back(decode_xml_entities(*name));
        a = next;
    }
    s.venue = "arXiv";
    s.source_tier = "preprint";
    s.relevance_score = 0.0;
    return s;
}

}  // namespace

std::vector<Source> parse_arxiv_feed(std::string_view body, size_t limit, std::string_view site,
                                     const Cancel* cancel) {
    std::vector<Source> out;
    // Split at every "<entry>"; a piece runs to the next one (or the end) and is an entry
    // only when it holds "</entry>". The text before the first one is a piece too.
    static constexpr std::string_view kEntry = "<entry>";
    for (size_t pos = 0; out.size() < limit;) {
        if (cancel != nullptr && cancel->is_cancelled()) return {};
        size_t at = body.find(kEntry, pos);
        std::string_view piece = body.substr(pos, at == std::string_view::npos ? at : at - pos);
        // The text before the first "<entry>" can carry the feed's own id and title; lacking
        // "</entry>", it is not mistaken for a paper.
        if (piece.find("</entry>") != std::string_view::npos) {
            if (auto raw_id = xml_tag_text(piece, "id")) {
                // An entry with a missing or unusable id is left out and does not count towards
                // the limit.
                if (auto id = arxiv_id_from_url(decode_xml_entities(*raw_id))) {
                    out.push_back(entry_source(piece, std::move(*id), site));
                }
            }
        }
        if (at == std::string_view::npos) break;
        pos = at + kEntry.size();
    }
    return out;
}

// An empty `pause` falls back to wait_on_cancel, so search can call pause_ without a test; calling
// an empty std::function would throw. The origin loses its trailing slashes because search appends
// a path that starts with "/".
ArxivAdapter::ArxivAdapter(std::shared_ptr<const ai::endpoint::HttpClient> client,
                           std::string api_origin, std::string site, Pause pause)
    : client_(std::move(client)),
      api_origin_(ai::endpoint::trim_trailing_slashes(api_origin)),
      site_(std::move(site)),
      pause_(pause ? std::move(pause) : Pause(wait_on_cancel)) {}

ResearchResult<std::vector<Source>> ArxivAdapter::search(const ResearchQuestion& q, size_t limit,
                                                         const Cancel& cancel) const {
    namespace ep = ai::endpoint;
    std::string target = fmt::format("{}/api/query?{}", api_origin_, build_query_string(q));
    auto url = ep::parse_url(target);
    if (!url) return Err(Error(fmt::format("URL do arXiv inválida: {}", url.error())));
    auto resp = client_->send(ep::HttpRequest::get(std::move(*url)), &cancel);
    if (!resp) {
        // The handle is asked as well as the error kind, so a send that failed in another way
        // after cancellation still reports the cancelled text.
        if (resp.error().kind == ep::SendError::Kind::Cancelled || cancel.is_cancelled()) {
            return Err(Error(std::string(kCancelledText)));
        }
        return Err(Error(resp.error().message));
    }
    int status = resp->status();
    if (status >= 400 && status <= 599) return Err(Error(ep::http_status_text(status)));
    auto body = ep::read_body_bounded(std::move(*resp), kFeedLimitBytes);
    // Cancellation is tested before the read's own error, so it wins when both hold.
    if (cancel.is_cancelled()) return Err(Error(std::string(kCancelledText)));
    if (!body) return Err(Error(body.error()));
    if (!text::is_valid_utf8(*body)) {
        return Err(Error("resposta do arXiv não é UTF-8 válido"));
    }
    // Blocks the calling thread, and only after a complete, valid read; the error returns above
    // skip the pause.
    if (pause_(kPauseAfterRead, cancel)) return Err(Error(std::string(kCancelledText)));
    auto sources = parse_arxiv_feed(*body, limit, site_, &cancel);
    // A cancelled parse returns an empty list, which without this test would pass for a successful
    // search with no results.
    if (cancel.is_cancelled()) return Err(Error(std::string(kCancelledText)));
    return sources;
}

}  // namespace tarnvik::scriptorium::arxiv
