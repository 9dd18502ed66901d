/*
 * Builds small workspaces on disk, indexes them and checks the document, memory and node rows that
 * result. A document's id comes from its relative path and its chunk ids add a version, so an edit
 * leaves the document row in place while new chunks replace the old ones. Most tests therefore run
 * the indexer several times and compare what is live after each run. They also fix which files are
 * read and how much of each, what happens when one document fails, and how corrected chunks
 * survive later runs. The last two tests check word windows and trust tiers without a database.
 */
#include "db/zuvezas/documents.hpp"

#include <openssl/sha.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "ai/m2v/slot.hpp"
#include "db/zuvezas/recall.hpp"
#include "db/zuvezas/store.hpp"
#include "support/m2v/m2v_fixture.hpp"
#include "zuveza_fixture.hpp"

namespace tarnvik::db::zuvezas {
namespace {

namespace stdfs = std::filesystem;
using tarnvik::testing::write_file;
using testing::ZuvezaTest;

// Computes the digest directly with OpenSSL, so the expected ids and content hashes do not depend
// on the project's own hashing code. Each byte gives two lower-case digits, high half first: 0x3a
// becomes "3a".
std::string openssl_sha256(const std::string& bytes) {
    unsigned char d[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), d);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char c : d) {
        out += hex[c >> 4];
        out += hex[c & 15];
    }
    return out;
}

// Makes n distinct numbered words, with every twelfth followed by a full stop and a line break.
// words(600, "passo") runs from passo0 to passo599 in 50 lines, and changing the stem changes
// every word.
std::string words(size_t n, const std::string& stem) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += stem + std::to_string(i) + (i % 12 == 11 ? ".\n" : " ");
    return out;
}

class ZuvezaDocumentsTest : public ZuvezaTest {
  protected:
    // The base SetUp runs first, since the workspace path is derived from the fixture's tmp. The
    // docs folder exists but is empty, so each test decides which files are there.
    void SetUp() override {
        ZuvezaTest::SetUp();
        ws = tmp / "ws";
        stdfs::create_directories(ws / "docs");
    }
    // Indexes the fixture's workspace with its own connection. A failed run is reported and then
    // returns default stats, so the caller's checks still execute.
    WorkspaceIndexStats run() {
        auto r = index_workspace(db(), ws);
        EXPECT_TRUE(r) << (r ? "" : r.error());
        return r ? *r : WorkspaceIndexStats{};
    }
    // The id hashes the path relative to the workspace root, not the content, so it stays the same
    // through edits, removal and return of a file.
    std::string doc(const std::string& path) { return "document-" + openssl_sha256(path); }
    // Counts memories with valid_to 0 whose id matches a LIKE pattern. With a trailing % it covers
    // all chunks of a document or version; without one it tests a single id.
    int64_t live(const std::string& like) {
        auto st =
            db().prepare("SELECT COUNT(*) FROM zuveza_memories WHERE id LIKE ?1 AND valid_to = 0");
        EXPECT_TRUE(st);
        EXPECT_TRUE(st->bind_all(like));
        EXPECT_TRUE(*st->step());
        return st->column_int64(0);
    }
    int64_t integer(const std::string& sql) { return count(sql); }
    stdfs::path ws;
};

TEST_F(ZuvezaDocumentsTest, VersionsTiersFreshnessAndIncrementalRuns) {
    write_file(ws / "AGENTS.md", "Sempre rode os testes antes de enviar.\n");
    write_file(ws / "docs/setup.md", words(600, "passo"));
    write_file(ws / "docs/roadmap.md", "Planos para o próximo ano.\n");
    // Only this first run takes its root from the environment and its connection from the pool;
    // later runs pass both directly. The variable is cleared before the assertion, so a failure
    // cannot leave it set for other tests.
    envstore::set("TARNVIK_WORKSPACE_DIR", ws.string());
    auto first = index_workspace_docs(*pool);
    envstore::unset("TARNVIK_WORKSPACE_DIR");
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->documents, 3u);
    EXPECT_EQ(first->chunks, 4u);  // AGENTS.md 1, setup.md 2, roadmap.md 1
    EXPECT_EQ(first->retired, 0u);

    const std::string setup = doc("docs/setup.md");
    struct Row {
        std::string path, tier;
    };
    // The expected text is tier, version and active flag: all three documents start at version 1
    // and active, and only the roadmap is quarantined.
    for (const Row& r : {Row{"AGENTS.md", "reference"}, Row{"docs/setup.md", "reference"},
                         Row{"docs/roadmap.md", "quarantined"}}) {
        EXPECT_EQ(text_of("SELECT trust_tier || ' ' || version || ' ' || active FROM "
                          "zuveza_documents WHERE id = '" +
                          doc(r.path) + "'"),
                  r.tier + " 1 1")
            << r.path;
    }
    // The policy tier is never taken from a file name.
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_memory_metadata WHERE trust_tier = "
                    "'system_policy' OR confidence = 1.0"),
              0);
    // The stored time is read back first, so the freshness check below compares two values from
    // the database and does not depend on the clock.
    const int64_t indexed_at =
        integer("SELECT indexed_at FROM zuveza_documents WHERE id = '" + setup + "'");
    for (const char* suffix : {"-v1-chunk-0", "-v1-chunk-1"}) {
        const std::string id = setup + suffix;
        auto p = memory_metadata_and_sources(db(), id);
        ASSERT_TRUE(p && *p) << id;
        EXPECT_DOUBLE_EQ((*p)->confidence, 0.65);
        EXPECT_EQ((*p)->trust_tier, TrustTier::Reference);
        EXPECT_EQ((*p)->source_role, "workspace_document");
        EXPECT_EQ((*p)->source_document_id, setup);
        EXPECT_EQ((*p)->source_document_version, 1);
        EXPECT_EQ((*p)->fresh_until, indexed_at + 7776000);
    }
    // The chunk text begins with the path broken into words, so a search can match on the file
    // name as well as the body. The first 30 characters end just after passo0.
    EXPECT_EQ(text_of("SELECT substr(content, 1, 30) FROM zuveza_memories WHERE id = '" + setup +
                      "-v1-chunk-0'"),
              "document docs setup md passo0 ");
    // This is an exact text comparison, so key order and the absence of spaces matter. The content
    // hash is that of the whole file, although the row describes only its second chunk.
    EXPECT_EQ(text_of("SELECT metadata FROM zuveza_nodes WHERE id = '" + setup + "-v1-chunk-1'"),
              "{\"chunk_index\":1,\"content_hash\":\"" +
                  openssl_sha256(tarnvik::testing::read_file(ws / "docs/setup.md")) +
                  "\",\"session_id\":\"workspace-docs\",\"source_document_id\":\"" + setup +
                  "\",\"source_document_version\":1,\"source_path\":\"docs/setup.md\","
                  "\"trust_tier\":\"reference\"}");

    // Unchanged: nothing written.
    const int64_t memories = count("SELECT COUNT(*) FROM zuveza_memories");
    const auto second = run();
    EXPECT_EQ(second.documents, 0u);
    EXPECT_EQ(second.chunks, 0u);
    EXPECT_EQ(second.retired, 0u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_memories"), memories);

    // Edited: version 2, the v1 chunks retired with their nodes.
    write_file(ws / "docs/setup.md", words(600, "passo") + "x");
    const auto third = run();
    EXPECT_EQ(third.documents, 1u);
    EXPECT_EQ(text_of("SELECT version FROM zuveza_documents WHERE id = '" + setup + "'"), "2");
    EXPECT_EQ(live(setup + "-v1-%"), 0);
    EXPECT_EQ(live(setup + "-v2-chunk-%"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_nodes WHERE id LIKE '" + setup +
                    "-v1-%' AND valid_to = 0"),
              0);

    // Deleted, then restored unchanged: inactive, then the next version.
    stdfs::remove(ws / "docs/roadmap.md");
    EXPECT_EQ(run().retired, 1u);
    const std::string roadmap = doc("docs/roadmap.md");
    EXPECT_EQ(text_of("SELECT active FROM zuveza_documents WHERE id = '" + roadmap + "'"), "0");
    EXPECT_EQ(live(roadmap + "-%"), 0);
    // The text is identical to the first version, yet the document counts as indexed again because
    // its row had been made inactive.
    write_file(ws / "docs/roadmap.md", "Planos para o próximo ano.\n");
    EXPECT_EQ(run().documents, 1u);
    // The two columns are joined, so "21" reads as version 2 and active 1.
    EXPECT_EQ(
        text_of("SELECT version || active FROM zuveza_documents WHERE id = '" + roadmap + "'"),
        "21");
}

TEST_F(ZuvezaDocumentsTest, OnlyRegularMarkdownFilesUnderTheRootAreRead) {
    write_file(ws / "AGENTS.md", "Agentes.\n");
    write_file(ws / "CLAUDE.md", "Claude.\n");
    // 30,000 characters of two bytes each: the first 24,000 are indexed.
    std::string long_text;
    for (int i = 0; i < 30000; ++i) long_text += "é";
    write_file(ws / "docs/a-long.md", long_text);
    // The bytes FF and FE never occur in valid UTF-8, so this file must be rejected as a whole.
    write_file(ws / "docs/b-bad.md", std::string("texto \xff\xfe quebrado"));
    write_file(tmp / "outside.md", "fora do espaço de trabalho");
    // The folder name ws2 begins with ws, so a check that merely compared path strings by prefix
    // would take this file for one inside the root.
    write_file(tmp / "ws2/x.md", "pasta irmã");
    stdfs::create_symlink(tmp / "outside.md", ws / "docs/c-out.md");
    stdfs::create_symlink(tmp / "ws2/x.md", ws / "docs/d-sibling.md");
    // Opening a FIFO for reading normally blocks until a writer appears, so the indexer has to
    // recognise it by its file type before opening it in that way.
    ASSERT_EQ(::mkfifo((ws / "docs/pipe.md").c_str(), 0600), 0);
    write_file(ws / "docs/guide.MD", "maiúsculas");
    write_file(ws / "docs/sub/x.md", "aninhado");
    write_file(ws / "docs/.md", "só extensão");
    // The leading zero makes path order equal number order, z00 to z69, which is what lets the
    // checks below name the exact file at the cut.
    for (int i = 0; i < 70; ++i) {
        write_file(ws / ("docs/z" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".md"),
                   "arquivo número " + std::to_string(i));
    }
    const auto stats = run();  // returns although a FIFO is among the files
    // AGENTS.md, CLAUDE.md, a-long.md and z00..z52: the 60 places go to the two root files
    // and the first 58 of docs/, of which b-bad, c-out, d-sibling and pipe yield nothing.
    EXPECT_EQ(stats.documents, 56u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_documents"), 56);
    // Five names sort ahead of the z files in docs/, so the 58 places there end at z52, the 53rd
    // of them. Files that yield nothing still use up a place.
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_documents WHERE source_path IN ('docs/z52.md')"),
              1);
    // z53 is the first file past the cut. The others have the wrong extension or depth, are not
    // regular files, lie outside the root or are not valid UTF-8.
    for (const char* path : {"docs/z53.md", "docs/guide.MD", "docs/sub/x.md", "docs/.md",
                             "docs/pipe.md", "docs/b-bad.md", "outside.md", "docs/c-out.md"}) {
        EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM zuveza_documents WHERE source_path = '") +
                        path + "'"),
                  0)
            << path;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_documents WHERE source_path LIKE '%ws2%' OR "
                    "source_path LIKE '%x.md'"),
              0);
    // The expected text is 24,000 characters or 48,000 bytes. The match shows that the limit
    // counts characters here and that the stored hash covers only the part that was kept.
    std::string cut;
    for (int i = 0; i < 24000; ++i) cut += "é";
    EXPECT_EQ(text_of("SELECT content_hash FROM zuveza_documents WHERE source_path = "
                      "'docs/a-long.md'"),
              openssl_sha256(cut));
}

TEST_F(ZuvezaDocumentsTest, FilesPushedPastTheCutAndAnEmptyWorkspaceRetire) {
    // Neither root file exists in this test, yet docs/ gets 58 places and not 60. These files fill
    // them exactly, so a single extra one pushes the last out.
    for (int i = 0; i < 58; ++i) {
        write_file(ws / ("docs/z" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".md"),
                   "arquivo número " + std::to_string(i));
    }
    EXPECT_EQ(run().documents, 58u);
    // One more file ahead in path order: z57 falls out of the 60 places.
    write_file(ws / "docs/a.md", "o primeiro da lista");
    const auto stats = run();
    // Only the new file is indexed; the 57 files that keep their place are unchanged and are not
    // counted.
    EXPECT_EQ(stats.documents, 1u);
    EXPECT_EQ(stats.retired, 1u);
    EXPECT_EQ(text_of("SELECT active FROM zuveza_documents WHERE source_path = 'docs/z57.md'"),
              "0");
    stdfs::remove_all(ws / "docs");
    const auto empty = run();
    EXPECT_EQ(empty.documents, 0u);
    EXPECT_EQ(empty.chunks, 0u);
    // The 58 are a.md and z00 to z56. z57 was already retired by the previous run and is not
    // counted a second time.
    EXPECT_EQ(empty.retired, 58u);
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_memories WHERE session_id = 'workspace-docs' "
                    "AND valid_to = 0"),
              0);
}

TEST_F(ZuvezaDocumentsTest, TheByteBoundDropsACharacterCutInHalf) {
    // One ASCII byte and four-byte characters: byte 96,000 falls inside a character.
    std::string text = "a";
    // The file holds 120,001 bytes. The first 96,000 cover the "a", 23,999 whole characters and
    // three bytes of the next one.
    for (int i = 0; i < 30000; ++i) text += "\xF0\x9F\x98\x80";
    write_file(tmp / "emoji.md", text);
    auto content = read_workspace_document(tmp / "emoji.md");
    ASSERT_TRUE(content);
    // The result is 95,997 bytes. An incomplete character caused by the bound itself is dropped
    // and the rest is kept, unlike the file below, whose own end is broken.
    EXPECT_EQ(content->size(), 1u + 4u * 23999u);  // three bytes of the last one dropped
    // A file that itself ends inside a character is not UTF-8.
    write_file(tmp / "broken.md", "abc\xF0\x9F");
    EXPECT_FALSE(read_workspace_document(tmp / "broken.md"));
    // A link is never followed, even to a file inside the root.
    stdfs::create_symlink(tmp / "emoji.md", tmp / "link.md");
    EXPECT_FALSE(read_workspace_document(tmp / "link.md"));
}

TEST_F(ZuvezaDocumentsTest, LegacyChunksRetireButOperatorApprovedSuccessorsStay) {
    write_file(ws / "docs/setup.md", "Instale o pacote e rode o script de configuração.\n");
    run();
    const std::string chunk = doc("docs/setup.md") + "-v1-chunk-0";
    // The correction replaces a chunk of a document that stays unchanged on disk, so the next run
    // has no new version to write but still does its clean-up of stale chunks.
    auto s = supersede_memory(db(), chunk, "Instale o pacote com apt, nunca com pip.", 1.0,
                              MemoryKind::Fact);
    ASSERT_TRUE(s && *s);
    // The caller does not choose the successor's id, so it is looked up through the recorded
    // supersession.
    const std::string successor =
        text_of("SELECT successor_id FROM zuveza_memory_supersessions WHERE predecessor_id = '" +
                chunk + "'");
    // A chunk written before documents were versioned.
    ASSERT_TRUE(insert_memory_chunk(db(), "workspace-old", "workspace-docs", 7, "velho"));
    run();
    EXPECT_EQ(live(successor), 1);
    EXPECT_EQ(live("workspace-old"), 0);
    EXPECT_NE(count("SELECT valid_to FROM zuveza_nodes WHERE id = 'workspace-old'"), 0);
}

TEST_F(ZuvezaDocumentsTest, ACorrectedDocumentChunkIsRecalled) {
    write_file(ws / "docs/setup.md", "Instale o pacote e rode o script de configuração.\n");
    run();
    const std::string chunk = doc("docs/setup.md") + "-v1-chunk-0";
    auto before = memory_metadata_and_sources(db(), chunk);
    ASSERT_TRUE(before && *before);
    // The memory screen corrects with the row's own confidence.
    auto s = supersede_memory(db(), chunk, "Instale o pacote kestrelpkg com apt, nunca com pip.",
                              (*before)->confidence, MemoryKind::Episode);
    ASSERT_TRUE(s && *s);
    const std::string successor =
        text_of("SELECT successor_id FROM zuveza_memory_supersessions WHERE predecessor_id = '" +
                chunk + "'");
    // The word kestrelpkg occurs only in the corrected text, so the single result has to be the
    // successor and not the chunk it replaced.
    auto found = recall_memories(db(), "kestrelpkg apt", std::nullopt, 5, 1600);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].memory_id, successor);
    EXPECT_EQ((*found)[0].trust_tier, TrustTier::OperatorApproved);
    EXPECT_GE((*found)[0].confidence, 0.8);
}

TEST_F(ZuvezaDocumentsTest, RetirementKeepsEarlierRetirementTimes) {
    write_file(ws / "docs/setup.md", "Primeira versão do guia de instalação.\n");
    run();
    const std::string id = doc("docs/setup.md");
    write_file(ws / "docs/setup.md", "Segunda versão do guia de instalação.\n");
    run();
    // The version 1 node is already retired at this point; 123 replaces its time with a
    // recognisable one. If the next run touched nodes that are no longer live, this value would be
    // lost.
    ASSERT_TRUE(
        db().execute("UPDATE zuveza_nodes SET valid_to = 123 WHERE id = ?1", id + "-v1-chunk-0"));
    write_file(ws / "docs/setup.md", "Terceira versão do guia de instalação.\n");
    run();
    EXPECT_EQ(count("SELECT valid_to FROM zuveza_nodes WHERE id = '" + id + "-v1-chunk-0'"), 123);
    // Version 2 was live until the third run, so it does receive a retirement time, while version
    // 3 takes its place.
    EXPECT_NE(count("SELECT valid_to FROM zuveza_nodes WHERE id = '" + id + "-v2-chunk-0'"), 0);
    EXPECT_EQ(live(id + "-v3-chunk-0"), 1);
}

TEST_F(ZuvezaDocumentsTest, AFailedDocumentLeavesItsPreviousVersionCurrent) {
    write_file(ws / "docs/setup.md", words(600, "passo"));
    write_file(ws / "docs/other.md", "Outro documento do projeto.\n");
    run();
    const std::string id = doc("docs/setup.md");
    // The trigger rejects only the second chunk of a version 2, so it strikes after the first
    // chunk has been handled. The setup file is long enough to have such a chunk; the one-line
    // other.md is not, and passes.
    ASSERT_TRUE(
        db().exec_batch("CREATE TEMP TRIGGER boom BEFORE INSERT ON zuveza_nodes "
                        "WHEN NEW.id LIKE '%-v2-chunk-1' BEGIN SELECT RAISE(ABORT, 'boom'); END"));
    write_file(ws / "docs/setup.md", words(600, "etapa"));
    write_file(ws / "docs/other.md", "Outro documento do projeto, revisto.\n");
    auto cap = tarnvik::testing::capture_log();
    // run also expects the call to succeed, so one failing document must end up in the log and not
    // as an error of the whole run.
    const auto stats = run();
    log::uninstall();
    EXPECT_TRUE(cap->contains("Falha ao indexar documento"));
    EXPECT_EQ(stats.documents, 1u);  // other.md went on
    EXPECT_EQ(text_of("SELECT version FROM zuveza_documents WHERE id = '" + id + "'"), "1");
    // Both old chunks must still be live, so their retirement has to be undone together with the
    // partial new version.
    EXPECT_EQ(live(id + "-v1-%"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM zuveza_nodes WHERE id LIKE '" + id + "-v2-%'"), 0);
}

TEST_F(ZuvezaDocumentsTest, ChunksTakeTheModelVectorWhenLoaded) {
    tarnvik::testing::write_m2v_folder(tmp / "model");
    // The folder is set before the slot is reset, so that the next m2v_model call loads from it.
    // Asserting the load here separates a broken model fixture from an indexer that ignores the
    // model.
    envstore::set("TARNVIK_M2V_DIR", (tmp / "model").string());
    ai::m2v::reset_m2v_slot_for_tests();
    ASSERT_TRUE(ai::m2v::m2v_model());
    write_file(ws / "docs/setup.md", "o projeto kestrel usa dados\n");
    run();
    EXPECT_EQ(text_of("SELECT family FROM zuveza_embeddings WHERE node_id = '" +
                      doc("docs/setup.md") + "-v1-chunk-0'"),
              "m2v");
}

TEST(ZuvezaChunkWords, WindowsOf512WordsOverlapBy64) {
    std::string text;
    for (int i = 0; i < 960; ++i) text += "W" + std::to_string(i) + ", ";
    auto chunks = chunk_words(text, 512, 64);
    // Windows start every 512 - 64 = 448 words, so the second covers words 448 to 959 and ends
    // exactly with the text; a third would hold nothing new.
    ASSERT_EQ(chunks.size(), 2u);
    // The source word is "W448,", so chunk text is lower-cased and loses its punctuation.
    EXPECT_EQ(chunks[1].substr(0, 5), "w448 ");
    // A text that exactly fills one window must not produce a second chunk made only of the
    // overlap.
    EXPECT_EQ(chunk_words(words(512, "p"), 512, 64).size(), 1u);
    EXPECT_TRUE(chunk_words("... !!", 512, 64).empty());
}

TEST(ZuvezaDocumentTier, QuarantineWordsAndPlans) {
    // The names show that case does not matter and that plan counts after a hyphen or an
    // underscore. A match lowers the document to Quarantined.
    for (const char* q : {"docs/roadmap.md", "docs/Design-Notes.md", "docs/release-plan.md",
                          "docs/AUDIT.md", "docs/x_plan.md"}) {
        EXPECT_EQ(document_tier(q), TrustTier::Quarantined) << q;
    }
    // Agent instruction files get no higher tier than Reference, whether they lie in the root or
    // in docs/.
    for (const char* r : {"AGENTS.md", "docs/agents.md", "CLAUDE.md"}) {
        EXPECT_EQ(document_tier(r), TrustTier::Reference) << r;
    }
}

}  // namespace
}  // namespace tarnvik::db::zuvezas
