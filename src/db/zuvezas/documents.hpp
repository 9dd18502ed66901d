#pragma once
// Workspace documents as memories: AGENTS.md, CLAUDE.md and docs/*.md become versioned
// document rows with chunk memories in the session "workspace-docs", re-indexed
// incrementally (an unchanged file costs no embedding, a changed one gets a new version,
// a vanished one is retired). Plain C++ on a connection, so tests and benchmarks need no
// display; the memory screen runs `index_workspace_docs` on the blocking pool.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "db/error.hpp"
#include "db/pool.hpp"
#include "db/zuvezas/kinds.hpp"

namespace tarnvik::db::zuvezas {

inline constexpr std::string_view kWorkspaceSession = "workspace-docs";
inline constexpr size_t kMaxWorkspaceFiles = 60;
inline constexpr size_t kMaxDocumentChars = 24000;
// 24,000 characters of up to 4 bytes each.
inline constexpr uint64_t kMaxDocumentBytes = 96000;
inline constexpr size_t kChunkWords = 512;
inline constexpr size_t kChunkOverlap = 64;

struct DocumentIndexOutcome {
    int64_t version = 0;
    size_t chunks = 0;
    size_t retired = 0;
    bool changed = false;
};

struct WorkspaceIndexStats {
    size_t documents = 0;
    size_t chunks = 0;
    size_t retired = 0;
};

// "document-" + SHA-256 hex of the relative path.
std::string document_id_for(std::string_view source_path);

// Role, confidence and freshness of a document chunk of `tier` indexed at `now`.
struct DocumentTrust {
    std::string_view source_role;
    double confidence = 0.0;
    int64_t fresh_until = 0;
};
DocumentTrust document_trust(TrustTier tier, int64_t now);

// The tier of a workspace document by its relative path: quarantined for archives,
// designs, roadmaps, proposals, audits and plans; reference otherwise (AGENTS.md included:
// a checkout's own files never speak with the policy tier).
TrustTier document_tier(std::string_view relative_path);

// Lower-cased windows of `n` words overlapping by `k`.
std::vector<std::string> chunk_words(std::string_view text, size_t n, size_t k);

// The entries of `folder` whose file name has the extension exactly "md", in listing
// order; unreadable entries are skipped and an unreadable folder gives none.
std::vector<std::filesystem::path> list_markdown_files(const std::filesystem::path& folder);

// The document's text as indexed: the first 24,000 characters of a regular file (never a
// link, FIFO or device), read at most 96,000 bytes; none when it is not such a file or not
// UTF-8. A sequence cut off by the byte bound is dropped.
std::optional<std::string> read_workspace_document(const std::filesystem::path& canonical);

// Deletes every edge that touches the node.
DbStatus delete_node_edges(sqlite::Connection& conn, std::string_view node_id);

// Retires the live memories of a document and their live nodes and deletes their edges,
// in one write scope. Returns the number of memories retired.
DbResult<size_t> retire_document_memories(sqlite::Connection& conn, std::string_view document_id,
                                          int64_t now);

// Retires, together, every active document whose source path is not in `indexed_paths`.
DbResult<size_t> retire_missing_documents(sqlite::Connection& conn,
                                          const std::vector<std::string>& indexed_paths);

// Retires, together, the live "workspace-docs" memories that name no document (written
// before documents were versioned). Operator-approved memories stay: they are the
// operator's corrections of document chunks.
DbResult<size_t> retire_legacy_workspace_chunks(sqlite::Connection& conn);

// Writes one document: unchanged content renews its tier and freshness, anything else
// writes a new version and retires the previous one, all in one write scope.
DbResult<DocumentIndexOutcome> index_document(sqlite::Connection& conn, std::string_view session,
                                              std::string_view source_path,
                                              std::string_view content, TrustTier tier);

// The whole job on `root` (resolved to its canonical path); errors are display texts.
Result<WorkspaceIndexStats, std::string> index_workspace(sqlite::Connection& conn,
                                                         const std::filesystem::path& root);

// The memory screen's job: the root is TARNVIK_WORKSPACE_DIR when set, else the current
// directory.
Result<WorkspaceIndexStats, std::string> index_workspace_docs(const DbPool& pool);

}  // namespace tarnvik::db::zuvezas
