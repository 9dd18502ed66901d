/*
 * Indexes a workspace's Markdown files as versioned documents whose text is stored in overlapping
 * word windows. A run resolves the root, gathers candidate files, retires legacy chunks, then
 * reads and indexes each file, retires documents whose paths were not met, and finally rebuilds
 * the edges. A content hash decides whether a file is merely renewed or gets a new version. Rows
 * are retired by setting valid_to, where 0 means live, while edges are deleted outright. Each
 * document commits on its own, so one failure does not undo the others.
 */
#include "db/zuvezas/documents.hpp"

#include <algorithm>
#include <set>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/digest.hpp"
#include "base/fs.hpp"
#include "base/text/text.hpp"
#include "base/time.hpp"
#include "db/raw_connection.hpp"
#include "db/zuvezas/edges.hpp"
#include "db/zuvezas/rows.hpp"
#include "db/zuvezas/store.hpp"
#include "db/zuvezas/vectors.hpp"
#include "db/zuvezas/write_scope.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tarnvik::db::zuvezas {
namespace {

namespace stdfs = std::filesystem;

constexpr int64_t kReferenceFreshSeconds = 7776000;  // 90 days

constexpr const char* kDeleteNodeEdges =
    "DELETE FROM zuveza_edges WHERE source_id = ?1 OR target_id = ?1";

// Memories reach their document only through the metadata row, so a chunk stored without one is
// invisible to this query and to the two retire statements below. The valid_to filter means it
// must run before the memories are retired, or it finds nothing.
constexpr const char* kDocumentLiveNodes =
    "SELECT memory.node_id FROM zuveza_memories AS memory JOIN zuveza_memory_metadata AS "
    "metadata ON metadata.memory_id = memory.id WHERE metadata.source_document_id = ?1 AND "
    "memory.valid_to = 0";
// The valid_to = 0 guard keeps the retirement time of older versions and makes the changed-row
// count equal the memories retired by this call.
constexpr const char* kRetireDocumentMemories =
    "UPDATE zuveza_memories SET valid_to = ?2, updated_at = ?2 WHERE valid_to = 0 AND id IN "
    "(SELECT memory_id FROM zuveza_memory_metadata WHERE source_document_id = ?1)";
// Only live nodes: a node retired earlier keeps its retirement time.
constexpr const char* kRetireDocumentNodes =
    "UPDATE zuveza_nodes SET valid_to = ?2, updated_at = ?2 WHERE valid_to = 0 AND id IN "
    "(SELECT memory.node_id FROM zuveza_memories AS memory JOIN zuveza_memory_metadata AS "
    "metadata ON metadata.memory_id = memory.id WHERE metadata.source_document_id = ?1)";

constexpr const char* kActiveDocuments =
    "SELECT id, source_path FROM zuveza_documents WHERE active = 1";
constexpr const char* kDeactivateDocument =
    "UPDATE zuveza_documents SET active = 0, indexed_at = ?2 WHERE id = ?1";

// Legacy: a live workspace memory without metadata or naming no document, unless the
// operator approved it.
constexpr const char* kLegacyNodes =
    "SELECT memory.node_id FROM zuveza_memories AS memory LEFT JOIN zuveza_memory_metadata AS "
    "metadata ON metadata.memory_id = memory.id WHERE memory.session_id = 'workspace-docs' AND "
    "memory.valid_to = 0 AND metadata.source_document_id IS NULL AND "
    "COALESCE(metadata.trust_tier, '') != 'operator_approved'";
// Selects the same memories as kLegacyNodes, and the two conditions must change together, or nodes
// and memories drift apart. COALESCE matters for memories without metadata: NULL !=
// 'operator_approved' is NULL, not true, and would leave them out.
constexpr const char* kRetireLegacy =
    "UPDATE zuveza_memories SET valid_to = ?1, updated_at = ?1 WHERE session_id = "
    "'workspace-docs' AND valid_to = 0 AND id IN (SELECT memory.id FROM zuveza_memories AS "
    "memory LEFT JOIN zuveza_memory_metadata AS metadata ON metadata.memory_id = memory.id "
    "WHERE metadata.source_document_id IS NULL AND COALESCE(metadata.trust_tier, '') != "
    "'operator_approved')";
constexpr const char* kRetireLiveNode =
    "UPDATE zuveza_nodes SET valid_to = ?2, updated_at = ?2 WHERE id = ?1 AND valid_to = 0";

constexpr const char* kStoredDocument =
    "SELECT content_hash, version, active FROM zuveza_documents WHERE id = ?1";
// Content hash and version stay untouched, because this runs only when the stored hash already
// matches.
constexpr const char* kRenewDocument =
    "UPDATE zuveza_documents\n"
    "                 SET trust_tier = ?2, active = 1, indexed_at = ?3 WHERE id = ?1";
constexpr const char* kRenewMetadata =
    "UPDATE zuveza_memory_metadata\n"
    "                 SET source_role = ?2, trust_tier = ?3, confidence = ?4, fresh_until = ?5\n"
    "                 WHERE source_document_id = ?1";
constexpr const char* kUpsertDocument =
    "INSERT INTO zuveza_documents\n"
    "         (id, source_path, content_hash, version, trust_tier, active, indexed_at)\n"
    "         VALUES (?1, ?2, ?3, ?4, ?5, 1, ?6)\n"
    "         ON CONFLICT(id) DO UPDATE SET\n"
    "             source_path = excluded.source_path,\n"
    "             content_hash = excluded.content_hash,\n"
    "             version = excluded.version,\n"
    "             trust_tier = excluded.trust_tier,\n"
    "             active = 1,\n"
    "             indexed_at = excluded.indexed_at";
constexpr const char* kChunkNodeMetadata = "UPDATE zuveza_nodes SET metadata = ?2 WHERE id = ?1";

// OR IGNORE lets every run issue this: an existing session row keeps its title and creation time.
constexpr const char* kEnsureSession =
    "INSERT OR IGNORE INTO sessions (id, title, session_type, created_at)\n"
    "         VALUES (?1, 'Workspace docs', 'chat', strftime('%s','now'))";

// Reads the first column of each row as text. An empty `param` means nothing is bound, which suits
// statements without a placeholder; a statement with ?1 would then compare against NULL and match
// no row.
DbResult<std::vector<std::string>> read_texts(sqlite::Connection& conn, const char* sql,
                                              std::string_view param) {
    auto st = conn.prepare(sql);
    if (!st) return Err(DbError(st.error()));
    if (!param.empty()) TARNVIK_TRY(st->bind_all(param));
    return sqlite::read_rows(*st, [](const sqlite::Statement& r) { return rows::text(r, 0); });
}

// Only the last dot counts, so "a.b.md" qualifies. A name that is just ".md" has no extension, and
// the comparison is case-sensitive, so "README.MD" is left out.
bool has_md_extension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return name.compare(dot + 1, std::string::npos, "md") == 0;
}

// `path` relative to `root` with "/" separators when it lies strictly under it, comparing
// whole components (ws2 is not under ws); none otherwise.
std::optional<std::string> relative_under(const stdfs::path& root, const stdfs::path& path) {
    auto r = root.begin();
    auto p = path.begin();
    for (; r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing separator
        if (p == path.end() || *p != *r) return std::nullopt;
    }
    std::string rel;
    for (; p != path.end(); ++p) {
        if (p->empty()) continue;
        if (!rel.empty()) rel += '/';
        text::append_lossy_utf8(rel, p->native());
    }
    if (rel.empty()) return std::nullopt;
    std::replace(rel.begin(), rel.end(), '\\', '/');
    return rel;
}

}  // namespace

// The id depends on the path alone, so edits to a file stay versions of one document. A renamed
// file becomes a new document, and the old one is retired as missing.
std::string document_id_for(std::string_view source_path) {
    return "document-" + sha256_hex(source_path);
}

// Only the Reference tier depends on `now`: its fresh_until lies 7776000 seconds ahead, while the
// other tiers return 0. Renewing an unchanged file calls this again and so moves that deadline
// forward.
DocumentTrust document_trust(TrustTier tier, int64_t now) {
    switch (tier) {
        case TrustTier::Quarantined:
            return {"workspace_document", 0.0, 0};
        case TrustTier::Reference:
            return {"workspace_document", 0.65, now + kReferenceFreshSeconds};
        case TrustTier::Derived:
            return {"workspace_document", 0.75, 0};
        case TrustTier::Operator:
        case TrustTier::OperatorApproved:
            return {"workspace_document", 0.9, 0};
        case TrustTier::SystemPolicy:
            return {"system_policy", 1.0, 0};
    }
    // Reached only by a value outside the listed tiers, which gets the same zero confidence as
    // Quarantined.
    return {"workspace_document", 0.0, 0};
}

// The words are searched in the whole lower-cased path, directories included, so
// "docs/Archive/setup.md" and "docs/redesign.md" are both quarantined. The plan rule looks only at
// the ending and needs the separator: "docs/q3-plan.md" is quarantined, "docs/floorplan.md" stays
// Reference.
TrustTier document_tier(std::string_view relative_path) {
    const std::string lower = text::ascii_lower(relative_path);
    for (std::string_view word : {"archive", "design", "roadmap", "proposal", "audit"}) {
        if (lower.find(word) != std::string::npos) return TrustTier::Quarantined;
    }
    auto ends_with = [&](std::string_view s) {
        return lower.size() >= s.size() && lower.compare(lower.size() - s.size(), s.size(), s) == 0;
    };
    if (ends_with("-plan.md") || ends_with("_plan.md")) return TrustTier::Quarantined;
    return TrustTier::Reference;
}

std::vector<std::string> chunk_words(std::string_view text, size_t n, size_t k) {
    const std::vector<std::string> words = collect_words(text::unicode_lower(text));
    std::vector<std::string> out;
    if (words.empty() || n == 0) return out;
    // With n = 512 and k = 64 the step is 448, so 1000 words give the windows 0-512, 448-960 and
    // 896-1000. When k is not smaller than n, the step falls back to 1, which keeps the loop
    // moving and the subtraction from wrapping around.
    const size_t step = n > k ? n - k : 1;
    for (size_t start = 0; start < words.size(); start += step) {
        const size_t end = std::min(words.size(), start + n);
        std::string chunk;
        for (size_t i = start; i < end; ++i) {
            if (i > start) chunk += ' ';
            chunk += words[i];
        }
        out.push_back(std::move(chunk));
        // Stops once a window reaches the last word. Without this, a text of exactly 512 words
        // would get a second chunk made up only of the 64 words already in the first.
        if (end == words.size()) break;
    }
    return out;
}

std::vector<stdfs::path> list_markdown_files(const stdfs::path& folder) {
    std::vector<stdfs::path> out;
    std::error_code ec;
    stdfs::directory_iterator it(folder, ec);
    if (ec) return out;
    for (; it != stdfs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const stdfs::path name = it->path().filename();
        if (has_md_extension(name.native())) out.push_back(folder / name);
    }
    return out;
}

std::optional<std::string> read_workspace_document(const stdfs::path& canonical) {
    auto read = fs::read_regular_file_prefix_nofollow(canonical, kMaxDocumentBytes);
    if (!read) return std::nullopt;
    std::string_view bytes = read->bytes;
    const text::Utf8Prefix valid = text::utf8_valid_prefix(bytes);
    if (valid.stop == text::Utf8Prefix::Stop::Invalid) return std::nullopt;
    if (valid.stop == text::Utf8Prefix::Stop::Incomplete) {
        // Cut by the byte bound: drop the partial character. A file that itself ends
        // inside a character is not UTF-8.
        if (!read->truncated) return std::nullopt;
        // At most 3 bytes go, leaving at least 95997. At up to 4 bytes per character that is still
        // 24000 characters or more, so the cut costs nothing that the character limit below would
        // have kept.
        bytes = bytes.substr(0, valid.valid);
    }
    return std::string(text::first_scalars(bytes, kMaxDocumentChars));
}

DbStatus delete_node_edges(sqlite::Connection& conn, std::string_view node_id) {
    TARNVIK_TRY(conn.execute(kDeleteNodeEdges, node_id));
    return {};
}

// The node ids are collected first because the query sees only live memories; after the update the
// edges could no longer be found. The node update can follow, since it selects by document and
// checks only the node's own valid_to. A document without live memories gives 0. Callers here
// already hold a scope, so this relies on WriteScope being able to nest.
DbResult<size_t> retire_document_memories(sqlite::Connection& conn, std::string_view document_id,
                                          int64_t now) {
    auto scope = WriteScope::begin(conn);
    if (!scope) return Err(std::move(scope).error());
    auto nodes = read_texts(conn, kDocumentLiveNodes, document_id);
    if (!nodes) return Err(std::move(nodes).error());
    auto retired = conn.execute(kRetireDocumentMemories, document_id, now);
    if (!retired) return Err(DbError(retired.error()));
    TARNVIK_TRY(conn.execute(kRetireDocumentNodes, document_id, now));
    for (const auto& node : *nodes) TARNVIK_TRY(delete_node_edges(conn, node));
    TARNVIK_TRY(scope->commit());
    return static_cast<size_t>(*retired);
}

// Compares stored paths with `indexed_paths` by exact text, so both must have the form
// relative_under produces. An empty list retires every active document. The result counts
// documents, not memories.
DbResult<size_t> retire_missing_documents(sqlite::Connection& conn,
                                          const std::vector<std::string>& indexed_paths) {
    const std::set<std::string> seen(indexed_paths.begin(), indexed_paths.end());
    std::vector<std::pair<std::string, std::string>> active;
    {
        // The inner block destroys the read statement before the updates to the same table begin.
        auto st = conn.prepare(kActiveDocuments);
        if (!st) return Err(DbError(st.error()));
        using Document = std::pair<std::string, std::string>;
        // A column that cannot be read as text fails the whole read, so nothing is retired on the
        // basis of a partial list.
        auto read = sqlite::read_rows(*st, [](const sqlite::Statement& r) -> DbResult<Document> {
            auto id = rows::text(r, 0);
            if (!id) return Err(std::move(id).error());
            auto path = rows::text(r, 1);
            if (!path) return Err(std::move(path).error());
            return Document(std::move(*id), std::move(*path));
        });
        if (!read) return Err(std::move(read).error());
        active = std::move(*read);
    }
    const int64_t now = unix_now();
    auto scope = WriteScope::begin(conn);
    if (!scope) return Err(std::move(scope).error());
    size_t count = 0;
    for (const auto& [id, path] : active) {
        if (seen.count(path) != 0) continue;
        auto r = retire_document_memories(conn, id, now);
        if (!r) return Err(std::move(r).error());
        TARNVIK_TRY(conn.execute(kDeactivateDocument, id, now));
        ++count;
    }
    TARNVIK_TRY(scope->commit());
    return count;
}

DbResult<size_t> retire_legacy_workspace_chunks(sqlite::Connection& conn) {
    const int64_t now = unix_now();
    auto scope = WriteScope::begin(conn);
    if (!scope) return Err(std::move(scope).error());
    // Collected before the update for the same reason as in retire_document_memories: the query
    // matches only live memories.
    auto nodes = read_texts(conn, kLegacyNodes, {});
    if (!nodes) return Err(std::move(nodes).error());
    auto retired = conn.execute(kRetireLegacy, now);
    if (!retired) return Err(DbError(retired.error()));
    for (const auto& node : *nodes) {
        TARNVIK_TRY(conn.execute(kRetireLiveNode, node, now));
        TARNVIK_TRY(delete_node_edges(conn, node));
    }
    TARNVIK_TRY(scope->commit());
    return static_cast<size_t>(*retired);
}

// Compares the stored row with the new content, then takes one of two paths. On the unchanged path
// the outcome keeps its defaults of no chunks, nothing retired and not changed, with only the
// stored version filled in.
DbResult<DocumentIndexOutcome> index_document(sqlite::Connection& conn, std::string_view session,
                                              std::string_view source_path,
                                              std::string_view content, TrustTier tier) {
    const std::string content_hash = sha256_hex(content);
    const std::string id = document_id_for(source_path);
    const int64_t now = unix_now();
    const DocumentTrust trust = document_trust(tier, now);
    const std::string_view tier_name = trust_tier_name(tier);

    bool exists = false, unchanged = false;
    int64_t stored_version = 0;
    {
        auto st = conn.prepare(kStoredDocument);
        if (!st) return Err(DbError(st.error()));
        TARNVIK_TRY(st->bind_all(id));
        auto row = st->step();
        if (!row) return Err(DbError(row.error()));
        if (*row) {
            exists = true;
            auto hash = rows::text(*st, 0);
            if (!hash) return Err(std::move(hash).error());
            auto version = rows::integer(*st, 1);
            if (!version) return Err(std::move(version).error());
            auto active = rows::integer(*st, 2);
            if (!active) return Err(std::move(active).error());
            stored_version = *version;
            // An inactive document counts as changed even when its hash is equal, because its
            // memories were retired along with it and have to be written again. A file that
            // vanished at version 3 and comes back identical becomes version 4.
            unchanged = *active == 1 && *hash == content_hash;
        }
    }

    auto scope = WriteScope::begin(conn);
    if (!scope) return Err(std::move(scope).error());
    DocumentIndexOutcome out;
    if (unchanged) {
        TARNVIK_TRY(conn.execute(kRenewDocument, id, tier_name, now));
        TARNVIK_TRY(conn.execute(kRenewMetadata, id, trust.source_role, tier_name, trust.confidence,
                                 trust.fresh_until));
        TARNVIK_TRY(scope->commit());
        out.version = stored_version;
        return out;
    }
    out.version = exists ? stored_version + 1 : 1;
    out.changed = true;
    // Must precede the inserts below: it retires every live memory of the document, whatever its
    // version, and would take the new chunks with it. For a new document it matches nothing and
    // returns 0.
    auto retired = retire_document_memories(conn, id, now);
    if (!retired) return Err(std::move(retired).error());
    out.retired = *retired;
    TARNVIK_TRY(
        conn.execute(kUpsertDocument, id, source_path, content_hash, out.version, tier_name, now));
    // The path line is split into words with the content, so it counts towards the first window
    // and makes the path part of the chunk's text. The content hash was taken without it.
    std::string header = "[document: ";
    header.append(source_path).append("]\n").append(content);
    const std::vector<std::string> chunks = chunk_words(header, kChunkWords, kChunkOverlap);
    for (size_t i = 0; i < chunks.size(); ++i) {
        // The version in the id keeps new chunks apart from retired rows of earlier versions,
        // which stay in the table: chunk 0 of version 2 ends in "-v2-chunk-0".
        const std::string chunk_id =
            id + "-v" + std::to_string(out.version) + "-chunk-" + std::to_string(i);
        const auto index = static_cast<int64_t>(i);
        TARNVIK_TRY(insert_memory_chunk(conn, chunk_id, session, index, chunks[i]));
        // This row ties the chunk to its document. Without it, later retirements would miss the
        // chunk, and in the workspace session the next run would treat it as legacy.
        TARNVIK_TRY(upsert_memory_metadata(
            conn, chunk_id, MemoryKind::Episode, trust.source_role, trust.confidence, tier,
            std::string_view(id), out.version, std::string_view(content_hash), trust.fresh_until));
        const nlohmann::json meta = {
            {"chunk_index", index},
            {"content_hash", content_hash},
            {"session_id", session},
            {"source_document_id", id},
            {"source_document_version", out.version},
            {"source_path", source_path},
            {"trust_tier", tier_name},
        };
        // The chunk id also serves as the node id, so the insert above must come first. By default
        // dump() throws on text that is not UTF-8, so `source_path` has to be valid UTF-8.
        TARNVIK_TRY(conn.execute(kChunkNodeMetadata, chunk_id, meta.dump()));
    }
    TARNVIK_TRY(scope->commit());
    out.chunks = chunks.size();
    return out;
}

// No scope spans the run: steps that finished stay committed when a later one returns an error.
Result<WorkspaceIndexStats, std::string> index_workspace(sqlite::Connection& conn,
                                                         const stdfs::path& root_in) {
    std::error_code ec;
    const stdfs::path root = stdfs::canonical(root_in, ec);
    if (ec) return Err(ec.message());
    if (auto r = conn.execute(kEnsureSession, kWorkspaceSession); !r) {
        return Err(r.error().display());
    }
    std::vector<stdfs::path> candidates = {root / "AGENTS.md", root / "CLAUDE.md"};
    std::vector<stdfs::path> docs = list_markdown_files(root / "docs");
    // Listing order is unspecified, so sorting makes the cap pick the same files each time. The
    // two root files come first and leave room for 58 from docs. Files beyond the cap do not enter
    // `indexed`, so their earlier documents are retired.
    std::sort(docs.begin(), docs.end());
    candidates.insert(candidates.end(), docs.begin(), docs.end());
    if (candidates.size() > kMaxWorkspaceFiles) candidates.resize(kMaxWorkspaceFiles);

    if (auto r = retire_legacy_workspace_chunks(conn); !r) return Err(r.error().display());

    WorkspaceIndexStats stats;
    std::vector<std::string> indexed;
    for (const auto& candidate : candidates) {
        // Links are resolved before the path is judged, so a link leading outside the root is
        // skipped. Two names for one file give the same relative path, and the second pass finds
        // the content unchanged. A missing file fails here and is therefore treated as vanished.
        const stdfs::path canonical = stdfs::canonical(candidate, ec);
        if (ec) continue;
        auto rel = relative_under(root, canonical);
        if (!rel) continue;
        // Recorded before reading, so a file that exists but cannot be read or indexed keeps its
        // stored version instead of being retired as missing.
        indexed.push_back(*rel);
        auto content = read_workspace_document(canonical);
        if (!content) continue;
        auto r = index_document(conn, kWorkspaceSession, *rel, *content, document_tier(*rel));
        if (!r) {
            log::error(log::targets::kDb, "Falha ao indexar documento",
                       {log::text("error", r.error().display()), log::text("source_path", *rel)});
            continue;
        }
        if (r->changed) ++stats.documents;
        stats.chunks += r->chunks;
    }
    // Has to wait until the loop has recorded every path. The number reported is of vanished
    // documents; chunks replaced by a new version are not included.
    auto retired = retire_missing_documents(conn, indexed);
    if (!retired) return Err(retired.error().display());
    stats.retired = *retired;
    // Comes last so that it works on the final set of memories, after new chunks were added and
    // retired ones lost their edges.
    if (auto r = rebuild_memory_edges(conn, kEdgeThreshold); !r) return Err(r.error().display());
    return stats;
}

Result<WorkspaceIndexStats, std::string> index_workspace_docs(const DbPool& pool) {
    auto conn = pool_checkout(pool);
    if (!conn) return Err(conn.error().display());
    stdfs::path root;
    // The configured directory is passed on unresolved; index_workspace makes it canonical and
    // returns an error if it does not exist.
    if (auto dir = envstore::get("TARNVIK_WORKSPACE_DIR")) {
        root = *dir;
    } else {
        std::error_code ec;
        root = stdfs::current_path(ec);
        if (ec) return Err(ec.message());
    }
    return index_workspace(raw_connection(*conn), root);
}

}  // namespace tarnvik::db::zuvezas
