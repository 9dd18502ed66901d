#include "db/open.hpp"

#include "db/agentic_recovery.hpp"
#include "db/path.hpp"
#include "db/raw_connection.hpp"
#include "db/schema.hpp"
#include "db/sqlite/sqlite.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tarnvik::db {
namespace {
constexpr const char* kJournalWal = "PRAGMA journal_mode = WAL;";
constexpr const char* kEmbeddingColumns = "PRAGMA table_info(zuveza_embeddings)";
constexpr const char* kAddEmbeddingFamily =
    "ALTER TABLE zuveza_embeddings ADD COLUMN family TEXT NOT NULL DEFAULT 'hash'";
}  // namespace

DbStatus open_database(sqlite::Connection& conn) {
    // Another program's file and a newer release's are refused before the journal switch,
    // the first write of the procedure.
    TARNVIK_TRY(check_database_is_ours(conn));
    TARNVIK_TRY(conn.exec_batch(kJournalWal));

    // The write-ahead log and its index hold recent pages of the same private data; side
    // files left by an older release may still carry a wider mode.
    if (std::string file = conn.main_filename(); !file.empty()) {
        if (auto st = protect_database_file(file); !st) {
            log::warn(log::targets::kDb, "não foi possível proteger os arquivos do banco",
                      {log::text("error", st.error().text())});
        }
    }

    TARNVIK_TRY(migrate_schema(conn));

    {
        auto st = conn.prepare(kEmbeddingColumns);
        if (!st) return Err(std::move(st).error());
        bool has_family = false;
        TARNVIK_TRY(sqlite::for_each_row(*st, [&](const sqlite::Statement& r) {
            if (r.column_text(1) == "family") has_family = true;
        }));
        if (!has_family) TARNVIK_TRY(conn.exec_batch(kAddEmbeddingFamily));
    }

    auto recovered = recover_interrupted_tasks(conn);
    if (!recovered) {
        return Err(DbError::caused_by("falha ao recuperar tarefas agênticas interrompidas",
                                      std::move(recovered).error()));
    }
    if (*recovered != 0) {
        log::warn(log::targets::kDb, "recovered non-terminal agentic tasks from prior process",
                  {log::unum("interrupted", *recovered)});
    }
    return {};
}

// The same calls on a pooled connection.
DbStatus open_database(DbConn& conn) {
    return open_database(raw_connection(conn));
}

}  // namespace tarnvik::db
