// bench_memory_upkeep: makes a synthetic workspace (AGENTS.md and 58 docs of 2,000 to 3,000
// words) and a temp database; indexes it, indexes it again unchanged, changes one file and
// indexes again; consolidates 200 conversations of 8 trusted episodes; rebuilds the edges of
// 2,000 live chunks and times the same portable cosine pairs over the vectors in memory;
// then fills up to 10,000 live memories and times saving one operator memory and
// correcting one memory there, each with its edges, as the memory screen does them on the
// calling thread (median of --saves N, default 10).
// With --workspace DIR --db FILE it indexes DIR into FILE twice, then runs one
// consolidation and one edge rebuild there. Ends with key=value lines.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "../support/vocabulary.hpp"

#include "db/open.hpp"
#include "db/pool.hpp"
#include "db/raw_connection.hpp"
#include "db/sessions.hpp"
#include "db/zuvezas/consolidation.hpp"
#include "db/zuvezas/documents.hpp"
#include "db/zuvezas/edges.hpp"
#include "db/zuvezas/operator_memory.hpp"
#include "db/zuvezas/store.hpp"
#include "db/zuvezas/vectors.hpp"
#include "envstore/envstore.hpp"
#include "math/exotic/stats.hpp"

namespace {

using namespace tarnvik;
using Clock = std::chrono::steady_clock;
namespace z = db::zuvezas;
namespace stdfs = std::filesystem;

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// std::exit runs no destructors of local objects, so after a failure here the pool stays unclosed
// and the directory removal at the end of synthetic() is not reached.
[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_memory_upkeep: %s\n", what.c_str());
    std::exit(1);
}

using tarnvik::bench::make_vocabulary;

// Sentences of 8 to 20 words, a line break every few sentences.
std::string prose(std::mt19937_64& rng, const std::vector<std::string>& vocab, size_t words) {
    // The vocabulary must not be empty: size() - 1 would wrap to a huge upper bound and pick past
    // the end.
    std::uniform_int_distribution<size_t> pick(0, vocab.size() - 1);
    std::uniform_int_distribution<size_t> sentence_len(8, 20);
    std::string out;
    size_t left = words, sentences = 0;
    while (left > 0) {
        // The last sentence is cut to the words that are left, so the total comes out exact: with
        // 30 words and draws of 20 and 15, the sentences have 20 and 10 words. A last sentence can
        // therefore be shorter than 8 words.
        const size_t n = std::min(left, sentence_len(rng));
        for (size_t i = 0; i < n; ++i) {
            out += vocab[pick(rng)];
            out += i + 1 == n ? "." : " ";
        }
        out += ++sentences % 4 == 0 ? "\n" : " ";
        left -= n;
    }
    return out;
}

// An existing file is truncated and replaced, which synthetic() relies on to change one document
// between two index runs.
void write(const stdfs::path& p, const std::string& bytes) {
    stdfs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}

// There are two overloads because the error types differ: a plain string is printed as it is, a
// database error goes through display(). die() does not return, so the value is taken out only
// when there is one.
template <class T>
T must(Result<T, std::string> r, const char* what) {
    if (!r) die(std::string(what) + ": " + r.error());
    return std::move(*r);
}
template <class T>
T must(db::DbResult<T> r, const char* what) {
    if (!r) die(std::string(what) + ": " + r.error().display());
    return std::move(*r);
}

// Sets up the schema through a connection of its own, which ends with this function. Callers then
// check out another one from a pool whose database is ready.
db::DbPool open_pool(const stdfs::path& file) {
    auto pool = db::DbPool::builder(file).build();
    if (!pool) die("pool: " + pool.error().display());
    auto conn = db::pool_checkout(*pool);
    if (!conn) die("checkout: " + conn.error().display());
    if (auto r = db::open_database(*conn); !r) die("schema: " + r.error().display());
    // The pool sits inside the Result, so *pool is an lvalue. Without the move the return would
    // ask for a copy.
    return std::move(*pool);
}

int real_workspace(const stdfs::path& workspace, const stdfs::path& file) {
    db::DbPool pool = open_pool(file);
    auto conn = db::pool_checkout(pool);
    if (!conn) die("checkout: " + conn.error().display());
    auto& c = raw_connection(*conn);
    const auto run1 = must(z::index_workspace(c, workspace), "index");
    // Nothing touches the folder between the two calls, so the second set of counts shows what an
    // index run does on unchanged documents.
    const auto run2 = must(z::index_workspace(c, workspace), "index again");
    const auto stats = must(z::consolidate_memories(c), "consolidate");
    const int64_t edges = must(z::rebuild_memory_edges(c, z::kEdgeThreshold), "edges");
    std::printf("run1_documents=%zu\nrun1_chunks=%zu\nrun1_retired=%zu\n", run1.documents,
                run1.chunks, run1.retired);
    std::printf("run2_documents=%zu\nrun2_chunks=%zu\n", run2.documents, run2.chunks);
    std::printf("facts_created=%zu\nchunks_retired=%zu\nfacts_merged=%zu\n", stats.facts_created,
                stats.chunks_retired, stats.facts_merged);
    std::printf("edges=%lld\n", static_cast<long long>(edges));
    return 0;
}

struct Node {
    std::string family;
    std::vector<double> vector;
};

// At least 1, which main() enforces: time_saves() dereferences max_element over this many samples,
// and an empty vector has no element to point at.
size_t g_saves = 10;

// Takes a copy, so sorting leaves the caller's samples in place. With an even count it returns the
// upper of the two middle values: for 10 samples that is index 5, the sixth smallest.
double median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// The edges after the memory screen writes one memory.
void edges_after_write(db::sqlite::Connection& c, const std::string& node_id) {
    must(z::update_memory_edges(c, node_id, z::kEdgeThreshold), "edges after a write");
}

struct SaveTimes {
    double save_ms = 0, save_max_ms = 0, correct_ms = 0, correct_max_ms = 0;
    int64_t live = 0;
};

// Up to 10,000 live memories, then the screen's save and correction, each with its edges.
SaveTimes time_saves(db::DbConn& conn, std::mt19937_64& rng,
                     const std::vector<std::string>& vocab) {
    // Both names reach the same connection: the session insert takes the pooled handle, the memory
    // functions take the raw one.
    auto& c = raw_connection(conn);
    int64_t live = 0;
    {
        // The braces end the statement before the writes below begin. COUNT(*) yields one row even
        // for an empty table, so no row is treated as a failure.
        auto st = c.prepare("SELECT COUNT(*) FROM zuveza_memories WHERE valid_to = 0");
        if (!st || !*st->step()) die("count");
        live = st->column_int64(0);
    }
    const std::string session = must(db::insert_session(conn, "Memórias", "chat"), "session");
    // Holds the ids of the memories filled in below, which are the ones the correction loop picks
    // from. It must not stay empty, since that loop takes a remainder by its size, so fewer than
    // 10,000 memories may be live on entry.
    std::vector<std::string> ids;
    // One transaction per 500 inserts avoids a commit for each row. With 2,300 live at the start,
    // batches begin at 2,300, 2,800 and so on, and the last one, from 9,800, is cut to 200 rows.
    for (int64_t i = live; i < 10000; i += 500) {
        if (!c.exec_batch("BEGIN")) die("begin");
        for (int64_t k = i; k < std::min<int64_t>(10000, i + 500); ++k) {
            const std::string id = session + "-fill-" + std::to_string(k);
            if (auto r = z::insert_memory_chunk(c, id, session, k, prose(rng, vocab, 30)); !r) {
                die("fill");
            }
            ids.push_back(id);
        }
        if (!c.exec_batch("COMMIT")) die("commit");
    }
    // The fill made no call to update edges, so they are rebuilt once here, outside the timings.
    // The single updates below then start from a full set of edges.
    must(z::rebuild_memory_edges(c, z::kEdgeThreshold), "edges at 10k");
    SaveTimes out;
    std::vector<double> saves, corrections;
    for (size_t i = 0; i < g_saves; ++i) {
        // The text is made before the clock starts, so the sample covers the save and its edge
        // update but not the word picking.
        const std::string text = prose(rng, vocab, 30);
        auto t = Clock::now();
        const std::string id =
            must(z::add_operator_memory(c, text, z::MemoryKind::Preference), "save");
        edges_after_write(c, id);
        saves.push_back(ms_since(t));
    }
    for (size_t i = 0; i < g_saves; ++i) {
        // Steps through the ids with a prime stride, which spreads the corrections and repeats no
        // index before the ids run out, unless their count is a multiple of 7919. With 8,000 ids
        // the picks are 0, 7919, 7838, 7757. A repeat would hit a memory already superseded and
        // end the run as "not live".
        const std::string& old = ids[(i * 7919) % ids.size()];
        const std::string text = prose(rng, vocab, 30);
        std::string successor;
        auto t = Clock::now();
        // Two kinds of failure are told apart: must() stops on a database error, while a false
        // value means the old memory was no longer live. The id written to successor is what the
        // edge update needs.
        if (!must(z::supersede_memory(c, old, text, 1.0, z::MemoryKind::Preference, &successor),
                  "correct")) {
            die("correct: not live");
        }
        edges_after_write(c, successor);
        corrections.push_back(ms_since(t));
    }
    {
        auto st = c.prepare("SELECT COUNT(*) FROM zuveza_memories WHERE valid_to = 0");
        if (!st || !*st->step()) die("count");
        out.live = st->column_int64(0);
    }
    out.save_ms = median(saves);
    out.save_max_ms = *std::max_element(saves.begin(), saves.end());
    out.correct_ms = median(corrections);
    out.correct_max_ms = *std::max_element(corrections.begin(), corrections.end());
    return out;
}

int synthetic() {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/bench_memory_upkeep-XXXXXX";
    if (!::mkdtemp(tmpl)) die("mkdtemp failed");
    const stdfs::path dir = tmpl;
    // Hash vectors unless the caller names a model folder: the figures stay comparable.
    envstore::set_if_unset("TARNVIK_M2V_DIR", (dir / "no-model").string());
    // One generator with a fixed seed feeds the vocabulary, the documents and the memories in
    // turn. An added or removed draw shifts the texts that come after it and makes figures hard to
    // compare with earlier runs.
    std::mt19937_64 rng(17);
    const auto vocab = make_vocabulary(rng, 6000);
    const stdfs::path ws = dir / "ws";
    std::uniform_int_distribution<size_t> doc_words(2000, 3000);
    write(ws / "AGENTS.md", prose(rng, vocab, 300));
    for (int i = 0; i < 58; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "docs/guide-%02d.md", i);
        write(ws / name, prose(rng, vocab, doc_words(rng)));
    }
    db::DbPool pool = open_pool(dir / "bench.sqlite");
    auto conn = db::pool_checkout(pool);
    if (!conn) die("checkout: " + conn.error().display());
    auto& c = raw_connection(*conn);

    auto t = Clock::now();
    const auto first = must(z::index_workspace(c, ws), "index");
    const double index_first = ms_since(t);
    t = Clock::now();
    // Must run before guide-07 is rewritten below, or it would no longer measure the unchanged
    // case.
    const auto unchanged = must(z::index_workspace(c, ws), "index unchanged");
    const double index_unchanged = ms_since(t);
    // Replaces the document written for i = 7 in the loop above, so the name has to match that
    // format. It happens before the clock restarts.
    write(ws / "docs/guide-07.md", prose(rng, vocab, 2500));
    t = Clock::now();
    const auto changed = must(z::index_workspace(c, ws), "index one changed");
    const double index_changed = ms_since(t);
    std::printf("indexed %zu documents (%zu chunks), then %zu, then %zu\n", first.documents,
                first.chunks, unchanged.documents, changed.documents);

    for (int s = 0; s < 200; ++s) {
        const std::string session = must(db::insert_session(*conn, "Conversa", "chat"), "session");
        for (int e = 0; e < 8; ++e) {
            const std::string id = session + "-ep-" + std::to_string(e);
            const std::string text = prose(rng, vocab, 40);
            if (auto r = z::insert_memory_chunk(c, id, session, e, text); !r) die("episode");
            if (auto r = z::upsert_memory_metadata(c, id, z::MemoryKind::Episode, "user", 0.9,
                                                   z::TrustTier::Operator, std::nullopt,
                                                   std::nullopt, std::nullopt, 0);
                !r) {
                die("episode metadata");
            }
            // The episode's own text is also stored as a user message, and the id returned is
            // linked as the episode's source. The message must exist first to have an id.
            const std::string msg =
                must(db::insert_message(*conn, session, "user", std::nullopt, text), "message");
            if (auto r = z::add_memory_sources(c, id, {msg}); !r) die("lineage");
        }
    }
    t = Clock::now();
    const auto stats = must(z::consolidate_memories(c), "consolidate");
    const double consolidate = ms_since(t);
    std::printf("%zu facts, %zu episodes retired, %zu merged\n", stats.facts_created,
                stats.chunks_retired, stats.facts_merged);

    // Fill up to 2,000 live chunks with memory-sized texts.
    int64_t live = 0;
    {
        // Uses the same kind and valid_to filter as the vector query further down, so the fill,
        // the rebuild and the pair loop are about the same set of chunks. With 2,000 or more
        // already live, nothing is added.
        auto st = c.prepare(
            "SELECT COUNT(*) FROM zuveza_nodes WHERE kind = 'memory_chunk' AND valid_to = 0");
        if (!st || !*st->step()) die("count");
        live = st->column_int64(0);
    }
    const std::string extra = must(db::insert_session(*conn, "Memórias", "chat"), "session");
    for (int64_t i = live; i < 2000; ++i) {
        if (auto r = z::insert_memory_chunk(c, extra + "-m-" + std::to_string(i), extra, i,
                                            prose(rng, vocab, 30));
            !r) {
            die("chunk");
        }
    }
    t = Clock::now();
    const int64_t edges = must(z::rebuild_memory_edges(c, z::kEdgeThreshold), "edges");
    const double edges_ms = ms_since(t);

    std::vector<Node> nodes;
    {
        // Vectors are read and decoded before the clock starts, so the pair loop measures
        // arithmetic alone. The join leaves out nodes that have no embedding.
        auto st = c.prepare(
            "SELECT e.family, e.vector FROM zuveza_nodes AS n JOIN zuveza_embeddings AS e ON "
            "e.node_id = n.id WHERE n.kind = 'memory_chunk' AND n.valid_to = 0");
        if (!st) die("vectors");
        while (*st->step()) {
            nodes.push_back({st->column_text(0), z::split_embedding_blob(st->column_blob(1))});
        }
    }
    t = Clock::now();
    int64_t above = 0;
    for (size_t i = 0; i < nodes.size(); ++i) {
        // Starting at i + 1 visits each unordered pair once and skips self-pairs: 2,000 nodes give
        // 2,000 * 1,999 / 2 = 1,999,000 pairs.
        for (size_t j = i + 1; j < nodes.size(); ++j) {
            // Vectors of different families or lengths are not comparable by cosine, so such pairs
            // are passed over.
            if (nodes[i].family != nodes[j].family ||
                nodes[i].vector.size() != nodes[j].vector.size()) {
                continue;
            }
            const double cos = math::exotic::cosine_similarity(
                math::exotic::CosineBackend::Portable, nodes[i].vector, nodes[j].vector);
            // The count is printed beside the number of edges for comparison, and printing it also
            // keeps the loop's work from being optimised away.
            if (cos >= z::kEdgeThreshold) ++above;
        }
    }
    const double pairloop_ms = ms_since(t);
    std::printf("%zu live chunks, %lld edges (pair loop %lld)\n", nodes.size(),
                static_cast<long long>(edges), static_cast<long long>(above));
    // Comes after the edge timings because it grows the same database to 10,000 memories, which
    // would change the number of chunks they cover.
    const SaveTimes saves = time_saves(*conn, rng, vocab);
    std::printf("saved and corrected at %lld live memories\n", static_cast<long long>(saves.live));

    std::printf("index_first_ms=%.1f\n", index_first);
    std::printf("index_unchanged_ms=%.1f\n", index_unchanged);
    std::printf("index_unchanged_ratio=%.3f\n",
                index_first > 0 ? index_unchanged / index_first : 0.0);
    std::printf("index_one_changed_ms=%.1f\n", index_changed);
    std::printf("consolidate_ms=%.1f\n", consolidate);
    std::printf("edges_ms=%.1f\n", edges_ms);
    std::printf("edges_pairloop_ms=%.1f\n", pairloop_ms);
    // Below 1 means the rebuild, database work included, beat the plain loop: 30 ms against 60 ms
    // prints 0.500.
    std::printf("edges_ratio=%.3f\n", pairloop_ms > 0 ? edges_ms / pairloop_ms : 0.0);
    std::printf("save_10k_ms=%.2f\n", saves.save_ms);
    std::printf("save_10k_max_ms=%.2f\n", saves.save_max_ms);
    std::printf("correct_10k_ms=%.2f\n", saves.correct_ms);
    std::printf("correct_10k_max_ms=%.2f\n", saves.correct_max_ms);
    std::error_code ec;
    // The pool and connection are still open here; POSIX allows open files to be unlinked. The
    // error_code form keeps a failed removal from throwing after the results are printed.
    stdfs::remove_all(dir, ec);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string workspace, db_file;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // A flag given last, without its value, fails the i + 1 test and falls through to the
        // usage message.
        if (a == "--workspace" && i + 1 < argc) {
            workspace = argv[++i];
        } else if (a == "--db" && i + 1 < argc) {
            db_file = argv[++i];
        } else if (a == "--saves" && i + 1 < argc) {
            g_saves = std::max<size_t>(1, std::stoul(argv[++i]));
        } else {
            die("usage: bench_memory_upkeep [--workspace DIR --db FILE] [--saves N]");
        }
    }
    // The two emptiness tests differ exactly when one option was given without the other. Both
    // given selects the real workspace, neither the synthetic run.
    if (workspace.empty() != db_file.empty()) die("--workspace and --db go together");
    if (!workspace.empty()) return real_workspace(workspace, db_file);
    return synthetic();
}
