// The arXiv adapter: query building, the feed rules, and searches against a loopback
// stand-in serving hand-written Atom feeds.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ai/endpoint/http_client.hpp"
#include "scriptorium/arxiv/arxiv.hpp"
#include "support/http_server.hpp"

namespace tarnvik::scriptorium::arxiv {
namespace {

using namespace std::chrono_literals;
using tarnvik::testing::HttpStandIn;
using tarnvik::testing::StubResponse;

// Nothing is escaped here, so a title can carry entities, line breaks or bare ampersands straight
// into the feed. The extra text goes in after the title and has to bring its own tags.
std::string entry(std::string id, std::string title, std::string extra = "") {
    return "<entry>\n  <id>http://arxiv.org/abs/" + id + "</id>\n  <title>" + title + "</title>\n" +
           extra + "</entry>\n";
}

// The feed has a title and id of its own ahead of the entries, so a parser that read tags from the
// whole text would pick up "ArXiv Query" as a paper title.
std::string feed(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<feed "
           "xmlns=\"http://www.w3.org/2005/Atom\">\n"
           "  <title>ArXiv Query</title>\n  <id>http://arxiv.org/api/x</id>\n" +
           entries + "</feed>\n";
}

// The three sources of the hand-written feed, with an API error entry among them.
std::string sample_feed() {
    // The first entry holds the awkward cases: a title broken over lines, named and numeric
    // entities, an author with no name and a name wrapped in line breaks. The second has no
    // abstract or authors, and the third has no date either.
    return feed(
        entry(
            "2401.00001v1", "Ternary\n      weights   for\n  LLMs",
            "  <published>2024-01-02T00:00:00Z</published>\n"
            "  <summary>  We study &amp; compare &lt;b&gt; &amp;lt; &#233;t&#xE9;.\n  </summary>\n"
            "  <author><name>Ana Lima</name></author>\n  <author><affil>X</affil></author>\n"
            "  <author>\n <name>Bo  Chen</name>\n</author>\n") +
        "<entry><id>http://arxiv.org/api/errors#incorrect_id_format_for_1234</id><title>Error</"
        "title>"
        "<summary>incorrect id format</summary></entry>\n" +
        entry("2401.00002v1", "Second &quot;paper&quot;",
              "  <published>2019-07-01T00:00:00Z</published>\n") +
        entry("2401.00003v1", "Third"));
}

TEST(ArxivQuery, TermsAndSanitizing) {
    // The closing full stop of "LLMs." is stripped, and "for" stays because three bytes are enough
    // for a term.
    EXPECT_EQ(
        build_arxiv_terms("Compare post-training ternarization approaches for 7B-class LLMs."),
        (std::vector<std::string>{"all:Compare", "all:post-training", "all:ternarization",
                                  "all:approaches", "all:for", "all:7B-class", "all:LLMs"}));
    // The number of terms is capped: of word0 to word29 the first twelve stay, so the last one is
    // word11.
    std::string thirty;
    for (int i = 0; i < 30; ++i) thirty += "word" + std::to_string(i) + " ";
    auto twelve = build_arxiv_terms(thirty);
    ASSERT_EQ(twelve.size(), 12u);
    EXPECT_EQ(twelve.back(), "all:word11");
    EXPECT_TRUE(build_arxiv_terms("AI of 7B é").empty());  // é is two bytes
    // The length is checked before the punctuation goes: "..." counts as three bytes, passes, and
    // is then stripped to a bare "all:". The ideographic space U+3000 splits words as a plain
    // space does, which leaves "a" on its own and too short.
    EXPECT_EQ(build_arxiv_terms("(scoped) ... a\u3000término"),
              (std::vector<std::string>{"all:scoped", "all:", "all:término"}));
    // Characters with a meaning in the query syntax or the URL are dropped without a space in
    // their place, while non-ASCII letters and digits, hyphen and underscore stay.
    EXPECT_EQ(sanitize_query_term("a+b:c(d)&e/f\"g'h.ß²é-_"), "abcdefghß²é-_");
}

TEST(ArxivQuery, CategoryAndRequestQuery) {
    ResearchQuestion q;
    q.refined = "Compare post-training ternarization approaches for 7B-class LLMs.";
    // With no domain filter the category falls back to cs.AI. The page size of 50 is part of the
    // query whatever limit the caller of search gives, since the builder takes only the question.
    EXPECT_EQ(build_query_string(q),
              "search_query=cat:cs.AI+AND+(all:Compare+AND+all:post-training+AND+all:"
              "ternarization+AND+all:approaches+AND+all:for+AND+all:7B-class+AND+all:LLMs)"
              "&start=0&max_results=50&sortBy=relevance&sortOrder=descending");
    struct Case {
        std::vector<std::string> filters;
        std::string category;
    };
    // Only the first filter counts. A category is cleaned by a looser rule than a term: it keeps
    // its dot but loses the slash, so "cs.AI/extra" becomes "cs.AIextra".
    for (const auto& c : std::vector<Case>{{{"cs.LG", "cs.AI"}, "cs.LG"},
                                           {{"math-ph"}, "math-ph"},
                                           {{"cs.AI/extra"}, "cs.AIextra"}}) {
        q.domain_filters = c.filters;
        // A two-byte word yields no term, so the group in the expected query is an empty pair of
        // brackets.
        q.refined = "of";
        EXPECT_EQ(build_query_string(q), "search_query=cat:" + c.category +
                                             "+AND+()&start=0&max_results=50&sortBy=relevance&"
                                             "sortOrder=descending");
    }
    q.domain_filters.clear();
    q.refined = "término";
    // Non-ASCII letters survive the cleaning and are then percent-encoded byte by byte: é is C3 A9
    // in UTF-8.
    EXPECT_NE(build_query_string(q).find("(all:t%C3%A9rmino)"), std::string::npos);
}

TEST(ArxivFeed, TagTextEntitiesAndIds) {
    EXPECT_EQ(xml_tag_text("<t>\n  a \t b\n</t>", "t"), std::optional<std::string>("a b"));
    // A closing tag ahead of the opening one does not count, so the text after <t> is unterminated
    // here and the result is null. In the next case the search goes on to the later closing tag.
    EXPECT_EQ(xml_tag_text("</t>x<t>y", "t"), std::nullopt);
    EXPECT_EQ(xml_tag_text("</t>x<t>y</t>", "t"), std::optional<std::string>("y"));
    // The opening tag is matched literally, so one with attributes is not found.
    EXPECT_EQ(xml_tag_text("<t a=\"1\">y</t>", "t"), std::nullopt);
    // Entities come back undecoded; turning them into characters is the separate step tested next.
    EXPECT_EQ(xml_tag_text("<t>&amp;</t>", "t"), std::optional<std::string>("&amp;"));
    // Decoding is a single pass, so "&amp;lt;" ends as "&lt;" and not as "<". References to NUL or
    // to a surrogate, unknown names and bare ampersands stay as written.
    EXPECT_EQ(decode_xml_entities(
                  "&amp;lt; &lt;&gt;&quot;&apos; &#65;&#x42;&#X43; &#0; &#xD800; &bogus; & x"),
              "&lt; <>\"' ABC &#0; &#xD800; &bogus; & x");
    struct Case {
        std::string in;
        std::optional<std::string> id;
    };
    // The version suffix is part of the id, while ".pdf", quotes, blanks and trailing slashes are
    // cut. Old-style ids keep their inner slash. The prefix is accepted in two spellings but not
    // in capitals, and 65 characters are too many. The API's error URL gives no id, which sets an
    // error entry apart from a paper.
    for (const auto& c : std::vector<Case>{
             {"http://arxiv.org/abs/2401.12345v1", "2401.12345v1"},
             {"https://arxiv.org/pdf/2401.12345v2.pdf", "2401.12345v2"},
             {"arXiv:2401.12345", "2401.12345"},
             {"arxiv:2401.12345", "2401.12345"},
             {"ARXIV:2401.12345", std::nullopt},
             {" \"2401.12345\" ", "2401.12345"},
             {"2401.12345//", "2401.12345"},
             {"http://arxiv.org/abs/hep-th/9901001", "hep-th/9901001"},
             {"abc", std::nullopt},
             {"http://arxiv.org/api/errors#incorrect_id_format_for_1234", std::nullopt},
             {std::string(65, '1'), std::nullopt},
             {"", std::nullopt},
         }) {
        EXPECT_EQ(arxiv_id_from_url(c.in), c.id) << c.in;
    }
}

TEST(ArxivFeed, EntriesBecomeSources) {
    // Links are built on the base given here, not on the host in the feed: the entry says
    // arxiv.org and the url below says arxiv.test.
    auto sources = parse_arxiv_feed(sample_feed(), 20, "https://arxiv.test");
    ASSERT_EQ(sources.size(), 3u);
    const auto& a = sources[0];
    EXPECT_EQ(a.id, "2401.00001v1");
    EXPECT_EQ(a.url, std::optional<std::string>("https://arxiv.test/abs/2401.00001v1"));
    EXPECT_EQ(a.title, "Ternary weights for LLMs");
    EXPECT_EQ(a.abstract_text, "We study & compare <b> &lt; été.");
    // The author element without a name is skipped and leaves no empty string in the list.
    EXPECT_EQ(a.authors, (std::vector<std::string>{"Ana Lima", "Bo Chen"}));
    EXPECT_EQ(a.year, std::optional<int32_t>(2024));
    EXPECT_EQ(a.venue, std::optional<std::string>("arXiv"));
    EXPECT_EQ(a.source_tier, "preprint");
    EXPECT_FALSE(a.doi);
    EXPECT_EQ(sources[1].title, "Second \"paper\"");
    EXPECT_EQ(sources[1].year, std::optional<int32_t>(2019));
    // A missing date leaves the year unset, whereas a missing summary gives an empty string.
    EXPECT_FALSE(sources[2].year);
    EXPECT_EQ(sources[2].abstract_text, "");

    // The limit keeps the first entries in feed order: with 20 of 50, the last one kept is i = 19,
    // id 2402.10019v1.
    std::string fifty;
    for (int i = 0; i < 50; ++i) fifty += entry("2402." + std::to_string(10000 + i) + "v1", "P");
    auto twenty = parse_arxiv_feed(feed(fifty), 20);
    ASSERT_EQ(twenty.size(), 20u);
    EXPECT_EQ(twenty[19].id, "2402.10019v1");
    EXPECT_TRUE(parse_arxiv_feed("<feed>no entries</feed>", 20).empty());
    // A piece without its closing tag is no entry.
    EXPECT_TRUE(parse_arxiv_feed("<entry><id>2401.1</id>", 20).empty());
}

// Stands in for the real pause so that tests need not sleep: it notes the requested length and
// returns at once, with true meaning cancelled. The list is shared, so the returned function can
// be moved into an adapter while the test still reads the waits.
struct RecordingPause {
    std::shared_ptr<std::vector<std::chrono::milliseconds>> waits =
        std::make_shared<std::vector<std::chrono::milliseconds>>();
    Pause pause() const {
        auto w = waits;
        return [w](std::chrono::milliseconds d, const Cancel& cancel) {
            w->push_back(d);
            return cancel.is_cancelled();
        };
    }
};

class ArxivSearch : public ::testing::Test {
  protected:
    // Requests go to the loopback server, and the pause is the part each test chooses: a recorded
    // one, the real one or one that cancels.
    ArxivAdapter make(Pause pause) {
        auto client = ai::endpoint::build_http_client(30s);
        EXPECT_TRUE(client);
        return ArxivAdapter(std::make_shared<const ai::endpoint::HttpClient>(std::move(*client)),
                            server.base_url(), "https://arxiv.org", std::move(pause));
    }
    // Builds an equal question on each call, so a test can work out the expected query apart from
    // the one it searched with.
    ResearchQuestion question() const {
        ResearchQuestion q;
        q.refined = "Compare post-training ternarization approaches for 7B-class LLMs.";
        return q;
    }
    HttpStandIn server;
    Cancel cancel;
    RecordingPause clock;
};

TEST_F(ArxivSearch, OneGetThenThePauseThenTheSources) {
    server.on("GET", "/api/query", StubResponse::text(200, sample_feed(), "application/atom+xml"));
    auto adapter = make(clock.pause());
    EXPECT_EQ(adapter.name(), "arxiv");
    // A limit of 2 gives the first two papers although the error entry lies between them, so a
    // skipped entry does not use up a place.
    auto found = adapter.search(question(), 2, cancel);
    ASSERT_TRUE(found) << found.error().text();
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ((*found)[1].id, "2401.00002v1");
    EXPECT_EQ(*clock.waits, (std::vector<std::chrono::milliseconds>{3000ms}));
    auto req = server.requests().at(0);
    EXPECT_EQ(req.method, "GET");
    EXPECT_EQ(req.path, "/api/query");
    EXPECT_EQ(req.query, build_query_string(question()));
}

TEST_F(ArxivSearch, ErrorsEndTheSearchAtOnce) {
    auto adapter = make(clock.pause());
    // The same route is given a new answer before each search, so the three parts have to stay in
    // this order.
    server.on("GET", "/api/query", StubResponse::text(503, "busy"));
    auto busy = adapter.search(question(), 20, cancel);
    ASSERT_FALSE(busy);
    EXPECT_NE(busy.error().text().find("503"), std::string::npos) << busy.error().text();
    // A body of 5 MiB is over the local size limit, and the search fails instead of parsing a
    // shortened feed.
    server.on("GET", "/api/query", StubResponse::text(200, std::string(5 * 1024 * 1024, 'x')));
    auto big = adapter.search(question(), 20, cancel);
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().text(), "resposta remota excede o limite local");
    // The byte FF cannot occur in UTF-8, so this body is an error even though its status is 200.
    server.on("GET", "/api/query", StubResponse::text(200, "<entry>\xff</entry>"));
    auto bad = adapter.search(question(), 20, cancel);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(clock.waits->empty());  // no pause after a failed read
}

TEST_F(ArxivSearch, ACancelDuringThePauseEndsTheSearch) {
    server.on("GET", "/api/query", StubResponse::text(200, sample_feed()));
    auto adapter = make(wait_on_cancel);
    // The cancel comes 200 ms after the request arrived, to give the reply time to be read and the
    // search time to enter its real pause.
    std::thread canceller([&] {
        ASSERT_TRUE(server.wait_for_requests(1));
        std::this_thread::sleep_for(200ms);
        cancel.trigger();
    });
    auto started = std::chrono::steady_clock::now();
    auto r = adapter.search(question(), 20, cancel);
    // Joined ahead of the assertions, since a failed ASSERT returns from the test and destroying a
    // joinable thread ends the process.
    canceller.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kCancelledText);
    // The full pause is 3000 ms, so staying under 2900 ms shows that the cancel cut it short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2900ms);
}

TEST_F(ArxivSearch, ACancelAfterThePauseStopsTheParse) {
    // A feed made to be slow (bare ampersands in every title) is still cut short by the
    // cancel handle: here it is set just as the pause ends.
    std::string entries;
    // 200 titles of 2000 ampersands make 400,000 places where the decoder has to look for an
    // entity and finds none.
    for (int i = 0; i < 200; ++i)
        entries += entry("2401." + std::to_string(10000 + i), std::string(2000, '&'));
    server.on("GET", "/api/query", StubResponse::text(200, feed(entries)));
    // Sets the handle but returns false, as if the pause had ended normally, so the cancelled
    // result has to come from a check made after the pause.
    auto adapter = make([](std::chrono::milliseconds, const Cancel& c) {
        c.trigger();
        return false;
    });
    auto r = adapter.search(question(), 20, cancel);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), kCancelledText);
    // Uncancelled, the same feed reads, the ampersands kept as written.
    auto sources = parse_arxiv_feed(feed(entries), 300);
    ASSERT_EQ(sources.size(), 200u);
    EXPECT_EQ(sources[0].title, std::string(2000, '&'));
    // With a handle already set the parser returns an empty list, the same as for a feed without
    // entries, so a caller has to look at the handle to tell the two apart.
    Cancel set;
    set.trigger();
    EXPECT_TRUE(parse_arxiv_feed(feed(entries), 300, "https://arxiv.org", &set).empty());
}

TEST_F(ArxivSearch, ARealSearchTakesAtLeastThreeSeconds) {
    server.on("GET", "/api/query", StubResponse::text(200, sample_feed()));
    // The real pause is used, so this test does take three seconds. The clock starts before the
    // request, and the bound is only a lower one.
    auto adapter = make(wait_on_cancel);
    auto started = std::chrono::steady_clock::now();
    auto r = adapter.search(question(), 20, cancel);
    ASSERT_TRUE(r);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3000ms);
}

}  // namespace
}  // namespace tarnvik::scriptorium::arxiv
