#include "db/brains/new_refs.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <vector>

#include <fmt/format.h>

#include "base/time.hpp"
#include "db/schema.hpp"
#include "db/sqlite/sqlite.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "process_security/credential_store.hpp"

namespace tarnvik::db::brains {
namespace {

namespace ps = process_security;

// `database_file` is database_file_identity of the file that made the record ('' in records
// of a release that did not say, which no start claims).
constexpr const char* kCreateNewRefsTable =
    "CREATE TABLE IF NOT EXISTS custom_brain_new_refs ("
    " secret_ref TEXT PRIMARY KEY NOT NULL,"
    " created_at INTEGER NOT NULL,"
    " database_file TEXT NOT NULL DEFAULT '')";
constexpr const char* kRecordNewRef =
    "INSERT OR IGNORE INTO custom_brain_new_refs (secret_ref, created_at, database_file) "
    "VALUES (?1, ?2, ?3)";
constexpr const char* kDropNewRef = "DELETE FROM custom_brain_new_refs WHERE secret_ref = ?1";
constexpr const char* kSelectNewRefs =
    "SELECT secret_ref, database_file FROM custom_brain_new_refs ORDER BY secret_ref";
constexpr const char* kRefNamed = "SELECT 1 FROM custom_brains WHERE secret_ref = ?1 LIMIT 1";

Error db_error(const sqlite::SqliteError& e) {
    return Error(e.message);
}
Error db_error(const DbError& e) {
    return Error(e.display());
}

sqlite::SqlResult<bool> named_by_a_row(sqlite::Connection& conn, const std::string& ref) {
    auto st = conn.prepare(kRefNamed);
    if (!st) return Err(std::move(st).error());
    if (auto b = st->bind_all(ref); !b) return Err(std::move(b).error());
    return st->step();
}

}  // namespace

Status ensure_new_refs_table(sqlite::Connection& conn) {
    if (auto r = conn.exec_batch(kCreateNewRefsTable); !r) return Err(db_error(r.error()));
    if (auto r = add_column_if_missing(conn, "custom_brain_new_refs", "database_file",
                                       "TEXT NOT NULL DEFAULT ''");
        !r) {
        return Err(db_error(r.error()));
    }
    return Ok();
}

std::optional<std::string> database_file_identity(sqlite::Connection& conn) {
    const std::string file = conn.main_filename();
    if (file.empty()) return std::nullopt;
    struct statx sx {};
    if (::statx(AT_FDCWD, file.c_str(), AT_STATX_SYNC_AS_STAT, STATX_INO | STATX_BTIME, &sx) != 0 ||
        (sx.stx_mask & STATX_INO) == 0) {
        return std::nullopt;
    }
    // The birth time tells a later file that reuses the inode number from this one. Without
    // it the device does that less well: a device number may change with the next mount.
    if ((sx.stx_mask & STATX_BTIME) != 0)
        return fmt::format("ino={} born={}.{:09}", sx.stx_ino, sx.stx_btime.tv_sec,
                           sx.stx_btime.tv_nsec);
    return fmt::format("dev={}:{} ino={}", sx.stx_dev_major, sx.stx_dev_minor, sx.stx_ino);
}

Status record_new_ref(sqlite::Connection& conn, const std::string& ref) {
    const std::string file = database_file_identity(conn).value_or(std::string());
    if (auto r = conn.execute(kRecordNewRef, ref, unix_now(), file); !r)
        return Err(db_error(r.error()));
    return Ok();
}

void settle_new_ref(sqlite::Connection& conn, const std::optional<std::string>& ref) {
    if (ref) (void)conn.execute(kDropNewRef, *ref);
}

void forget_new_ref(sqlite::Connection& conn, const std::optional<std::string>& ref,
                    std::string_view vault_service) {
    if (ref && ps::vault_delete(*ref, vault_service)) settle_new_ref(conn, ref);
}

Result<size_t> remove_own_orphan_entries(sqlite::Connection& conn, std::string_view vault_service,
                                         const std::atomic<bool>* stop) {
    // A file that cannot say which it is cannot tell its own records from a copy's.
    const auto own = database_file_identity(conn);
    if (!own) return size_t{0};
    struct Record {
        std::string ref;
        std::string file;
    };
    std::vector<Record> recorded;
    {
        auto st = conn.prepare(kSelectNewRefs);
        if (!st) return Err(db_error(st.error()));
        auto rows = sqlite::read_rows(*st, [](const sqlite::Statement& r) {
            return Record{r.column_text(0), r.column_text(1)};
        });
        if (!rows) return Err(db_error(rows.error()));
        recorded = std::move(*rows);
    }
    size_t removed = 0;
    size_t inherited = 0;
    for (const auto& rec : recorded) {
        if (stop && stop->load()) break;
        if (rec.file != *own) {
            // Made by the file this one was copied from (or this file before it was copied
            // to another file system): the entry may be the one a brain of that file uses,
            // and this file can never claim it.
            ++inherited;
        } else {
            auto named = named_by_a_row(conn, rec.ref);
            if (!named) return Err(db_error(named.error()));
            // Only an entry of a custom brain's form is ever removed.
            if (!*named && rec.ref.starts_with(ps::kCustomBrainRefPrefix)) {
                TARNVIK_TRY(ps::vault_delete(rec.ref, vault_service));
                ++removed;
            }
        }
        if (auto d = conn.execute(kDropNewRef, rec.ref); !d) return Err(db_error(d.error()));
    }
    if (inherited > 0) {
        log::info(log::targets::kDb,
                  "registros de credenciais custom de outro arquivo do banco esquecidos; o cofre "
                  "fica como está",
                  {log::unum("count", inherited)});
    }
    return removed;
}

}  // namespace tarnvik::db::brains
