#include "db/brains/brains.hpp"

#include "base/text/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include "ai/endpoint/endpoint.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "db/brains/new_refs.hpp"
#include "db/raw_connection.hpp"
#include "db/schema.hpp"
#include "db/sqlite/sqlite.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"

namespace tarnvik::db::brains {
namespace {

namespace ps = process_security;
namespace ep = ai::endpoint;

constexpr const char* kCreateTable =
    "CREATE TABLE IF NOT EXISTS custom_brains ("
    " id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " name TEXT NOT NULL,"
    " base_url TEXT NOT NULL,"
    " model TEXT NOT NULL,"
    " api_key TEXT NOT NULL DEFAULT '',"
    " secret_ref TEXT NOT NULL DEFAULT '',"
    " auth_kind TEXT NOT NULL DEFAULT 'api_key' CHECK (auth_kind IN ('api_key', 'oauth_token')),"
    " created_at INTEGER NOT NULL,"
    " updated_at INTEGER NOT NULL)";
constexpr const char* kSelectPlainKeys =
    "SELECT id, api_key, secret_ref FROM custom_brains WHERE api_key != ''";
constexpr const char* kClearPlainKey =
    "UPDATE custom_brains SET api_key = '', secret_ref = ?2, updated_at = ?3 WHERE id = ?1";
// Set on the write that clears a plain key (the pool's connections have it already), so the
// freed cell is zeroed whatever connection runs the move.
constexpr const char* kSecureDelete = "PRAGMA secure_delete = ON";
constexpr const char* kCheckpoint = "PRAGMA wal_checkpoint(TRUNCATE)";
constexpr const char* kSelectAll =
    "SELECT id, name, base_url, model, secret_ref, auth_kind FROM custom_brains ORDER BY id ASC";
constexpr const char* kSelectRef = "SELECT secret_ref FROM custom_brains WHERE id = ?1";
constexpr const char* kDeleteRowWithRef =
    "DELETE FROM custom_brains WHERE id = ?1 AND secret_ref = ?2";
constexpr const char* kSelectForUpdate =
    "SELECT secret_ref, base_url FROM custom_brains WHERE id = ?1";
// The id the next insert of the table would get: past the highest id it ever gave.
constexpr const char* kHighestId =
    "MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE name = 'custom_brains'), 0), "
    "COALESCE((SELECT MAX(id) FROM custom_brains), 0))";
const std::string kNextFreeId = std::string("SELECT ") + kHighestId + " + 1";
// Inserts nothing when another insert took the id (or a later one) meanwhile.
const std::string kInsertRowWithId =
    std::string(
        "INSERT INTO custom_brains (id, name, base_url, model, api_key, secret_ref, "
        "auth_kind, created_at, updated_at) SELECT ?1, ?2, ?3, ?4, '', ?5, ?6, ?7, ?7 "
        "WHERE ?1 > ") +
    kHighestId;
// Changes nothing when the row's reference or base changed since it was read.
constexpr const char* kUpdateRowIfUnchanged =
    "UPDATE custom_brains SET name = ?2, base_url = ?3, model = ?4, api_key = '', secret_ref = ?5, "
    "auth_kind = ?6, updated_at = ?7 WHERE id = ?1 AND secret_ref = ?8 AND base_url = ?9";
// A row changed by another writer between the read and the write is read again; past this
// many rounds the operation gives up.
constexpr int kChangedRowAttempts = 3;
constexpr std::string_view kChangedMeanwhile =
    "brain custom alterado por outra gravação ao mesmo tempo; tente de novo";

Error db_error(const sqlite::SqliteError& e) {
    return Error(e.message);
}
Error db_error(const DbError& e) {
    return Error(e.display());
}
Error text_error(std::string_view t) {
    return Error(std::string(t));
}

Status ensure_table(sqlite::Connection& conn) {
    if (auto r = conn.exec_batch(kCreateTable); !r) return Err(db_error(r.error()));
    TARNVIK_TRY(ensure_new_refs_table(conn));
    if (auto r =
            add_column_if_missing(conn, "custom_brains", "secret_ref", "TEXT NOT NULL DEFAULT ''");
        !r) {
        return Err(db_error(r.error()));
    }
    return Ok();
}

std::string new_secret_ref(int64_t id) {
    return fmt::format("{}{}:{}", ps::kCustomBrainRefPrefix, id, new_uuid_v4());
}

// Unicode white space trimmed from both ends; none for invalid UTF-8.
std::optional<std::string_view> trim(std::string_view s) {
    if (!text::is_valid_utf8(s)) return std::nullopt;
    return text::trim_white_space(s);
}

bool has_control(std::string_view s) {
    auto p = reinterpret_cast<const uint8_t*>(s.data());
    const auto len = static_cast<int32_t>(s.size());
    for (int32_t i = 0; i < len;) {
        UChar32 c = 0;
        U8_NEXT(p, i, len, c);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

bool same_origin(const ep::ValidatedEndpoint& a, const ep::ValidatedEndpoint& b) {
    return a.url.scheme() == b.url.scheme() && a.url.host() == b.url.host() &&
           a.url.port_or_known_default() == b.url.port_or_known_default();
}

// The pages that held a moved key stay in the file until a checkpoint copies their cleared
// versions over them, and in the write-ahead log until it is emptied; the process ends
// without closing its connections, which would do both. A checkpoint that cannot finish is
// said in the log: the next start's move runs it again.
void checkpoint_after_move(sqlite::Connection& conn) {
    auto st = conn.prepare(kCheckpoint);
    if (!st) {
        log::warn(log::targets::kDb, "checkpoint após mover chaves custom falhou",
                  {log::display("error", st.error().message)});
        return;
    }
    auto row = st->step();
    if (!row) {
        log::warn(log::targets::kDb, "checkpoint após mover chaves custom falhou",
                  {log::display("error", row.error().message)});
    } else if (*row && st->column_int64(0) != 0) {
        log::warn(log::targets::kDb, "checkpoint após mover chaves custom falhou",
                  {log::display("error", "banco ocupado")});
    }
}

}  // namespace

Result<size_t> migrate_custom_brain_keys_to_vault(sqlite::Connection& conn,
                                                  std::string_view vault_service) {
    TARNVIK_TRY(ensure_table(conn));
    struct Plain {
        int64_t id;
        std::string key;
        std::string ref;
    };
    std::vector<Plain> rows;
    {
        auto st = conn.prepare(kSelectPlainKeys);
        if (!st) return Err(db_error(st.error()));
        auto read = sqlite::read_rows(*st, [](const sqlite::Statement& r) {
            return Plain{r.column_int64(0), r.column_text(1), r.column_text(2)};
        });
        if (!read) return Err(db_error(read.error()));
        rows = std::move(*read);
    }
    if (rows.empty()) return size_t{0};
    if (auto secure = conn.exec_batch(kSecureDelete); !secure) return Err(db_error(secure.error()));
    size_t moved = 0;
    for (const auto& r : rows) {
        const bool reuse = ps::is_custom_brain_secret_ref(r.id, r.ref);
        const std::string ref = reuse ? r.ref : new_secret_ref(r.id);
        std::optional<std::string> new_ref;
        if (!reuse) {
            if (auto rec = record_new_ref(conn, ref); !rec) {
                if (moved != 0) checkpoint_after_move(conn);
                return Err(std::move(rec).error());
            }
            new_ref = ref;
        }
        if (auto written = ps::vault_set(ref, r.key, vault_service); !written) {
            forget_new_ref(conn, new_ref, vault_service);
            if (moved != 0) checkpoint_after_move(conn);
            return Err(std::move(written).error());
        }
        auto updated = conn.execute(kClearPlainKey, r.id, ref, unix_now());
        if (!updated) {
            forget_new_ref(conn, new_ref, vault_service);
            if (moved != 0) checkpoint_after_move(conn);
            return Err(db_error(updated.error()));
        }
        settle_new_ref(conn, new_ref);
        ++moved;
    }
    checkpoint_after_move(conn);
    return moved;
}

Result<size_t> remove_orphan_custom_brain_entries(sqlite::Connection& conn,
                                                  std::string_view vault_service,
                                                  const std::atomic<bool>* stop) {
    TARNVIK_TRY(ensure_table(conn));
    return remove_own_orphan_entries(conn, vault_service, stop);
}

Result<std::vector<CustomBrain>> list_custom_brains(sqlite::Connection& conn,
                                                    std::string_view vault_service) {
    auto migrated = migrate_custom_brain_keys_to_vault(conn, vault_service);
    if (!migrated) return Err(std::move(migrated).error());
    std::vector<CustomBrain> rows;
    {
        auto st = conn.prepare(kSelectAll);
        if (!st) return Err(db_error(st.error()));
        auto read = sqlite::read_rows(*st, [](const sqlite::Statement& r) {
            CustomBrain b;
            b.id = r.column_int64(0);
            b.name = r.column_text(1);
            b.base_url = r.column_text(2);
            b.model = r.column_text(3);
            b.secret_ref = r.column_text(4);
            b.auth_kind = r.column_text(5);
            return b;
        });
        if (!read) return Err(db_error(read.error()));
        rows = std::move(*read);
    }
    std::vector<CustomBrain> out;
    for (auto& b : rows) {
        if (!b.secret_ref.empty() && !ps::is_custom_brain_secret_ref(b.id, b.secret_ref)) {
            log::warn(log::targets::kDb,
                      "custom brain has an invalid vault reference and was disabled",
                      {log::num("brain_id", b.id)});
            continue;
        }
        auto base = ep::normalized_endpoint_base(b.base_url);
        if (!base) {
            log::warn(log::targets::kDb, "custom brain has an invalid endpoint and was disabled",
                      {log::num("brain_id", b.id), log::display("error", base.error())});
            continue;
        }
        b.base_url = std::move(*base);
        if (!b.secret_ref.empty()) {
            auto secret = ps::vault_get(b.secret_ref, vault_service);
            if (!secret) return Err(std::move(secret).error());
            b.api_key = secret->value_or(std::string());
        }
        out.push_back(std::move(b));
    }
    return out;
}

Status delete_custom_brain(sqlite::Connection& conn, int64_t id, std::string_view vault_service) {
    TARNVIK_TRY(ensure_table(conn));
    // The keyring is asked with no transaction open (a locked one waits for its unlock
    // prompt); the row goes only while it still holds the reference whose entry went.
    for (int attempt = 0; attempt < kChangedRowAttempts; ++attempt) {
        std::optional<std::string> ref;
        {
            auto st = conn.prepare(kSelectRef);
            if (!st) return Err(db_error(st.error()));
            if (auto b = st->bind_all(id); !b) return Err(db_error(b.error()));
            auto row = st->step();
            if (!row) return Err(db_error(row.error()));
            if (!*row) return Ok();  // nothing to remove, in the row or the credential store
            ref = st->column_text(0);
        }
        if (ps::is_custom_brain_secret_ref(id, *ref)) {
            TARNVIK_TRY(ps::vault_delete(*ref, vault_service));  // the row stays
        }
        auto r = conn.execute(kDeleteRowWithRef, id, *ref);
        if (!r) return Err(db_error(r.error()));
        if (*r != 0) return Ok();
    }
    return Err(text_error(kChangedMeanwhile));
}

namespace {

// What one attempt of an upsert ends with: the id, an error, or a row that changed between
// the read and the write (the attempt is made again).
struct Attempt {
    std::optional<Result<int64_t>> done;
    static Attempt finished(Result<int64_t> r) { return Attempt{std::move(r)}; }
    static Attempt changed() { return Attempt{std::nullopt}; }
};

struct UpsertInput {
    std::optional<int64_t> id;
    std::string_view name;
    std::string_view model;
    std::string_view stored_base;
    const ep::ValidatedEndpoint& endpoint;
    std::optional<std::string_view> given;
    std::string_view auth_kind;
    std::string_view vault_service;
};

// With a new secret: a new reference holding it. Without: the valid old one, or none. A
// remote endpoint needs the kept reference's entry to exist. On failure a new reference is
// removed again.
Result<std::optional<std::string>> keep_reference(sqlite::Connection& conn, const UpsertInput& in,
                                                  int64_t row_id, const std::string& old_ref,
                                                  std::optional<std::string>& new_ref) {
    std::optional<std::string> keep;
    if (in.given) {
        const std::string ref = new_secret_ref(row_id);
        // Recorded first: an entry written must be one the next start can find again.
        TARNVIK_TRY(record_new_ref(conn, ref));
        new_ref = ref;
        if (auto written = ps::vault_set(*new_ref, *in.given, in.vault_service); !written) {
            forget_new_ref(conn, new_ref, in.vault_service);
            return Err(std::move(written).error());
        }
        keep = new_ref;
    } else if (ps::is_custom_brain_secret_ref(row_id, old_ref)) {
        keep = old_ref;
    }
    if (!in.endpoint.is_loopback) {
        if (!keep) return Err(text_error("endpoint remoto exige chave ou token"));
        auto present = ps::vault_get(*keep, in.vault_service);
        if (!present) {
            forget_new_ref(conn, new_ref, in.vault_service);
            return Err(std::move(present).error());
        }
        if (!present->has_value()) {
            forget_new_ref(conn, new_ref, in.vault_service);
            return Err(text_error("endpoint remoto exige chave ou token"));
        }
    }
    return keep;
}

// The end of an attempt whose guarded write did not land (it failed, or another write changed
// the row first); the entry written for it goes again. None when the write landed.
std::optional<Attempt> unless_written(sqlite::Connection& conn,
                                      const sqlite::SqlResult<int64_t>& written,
                                      const std::optional<std::string>& new_ref,
                                      std::string_view service) {
    if (written && *written != 0) {
        settle_new_ref(conn, new_ref);
        return std::nullopt;
    }
    forget_new_ref(conn, new_ref, service);
    if (!written) return Attempt::finished(Err(db_error(written.error())));
    return Attempt::changed();
}

// A new brain. Its reference names its id, so the id is chosen first (past every id the
// table ever gave), the secret written under it, and the row inserted with that id only
// while no other row took it meanwhile: one statement, no transaction around the keyring.
Attempt insert_once(sqlite::Connection& conn, const UpsertInput& in) {
    if (!in.endpoint.is_loopback && !in.given)
        return Attempt::finished(Err(text_error("endpoint remoto exige chave ou token")));
    int64_t row_id = 0;
    {
        auto st = conn.prepare(kNextFreeId);
        if (!st) return Attempt::finished(Err(db_error(st.error())));
        auto row = st->step();
        if (!row) return Attempt::finished(Err(db_error(row.error())));
        row_id = st->column_int64(0);
    }
    std::optional<std::string> new_ref;
    auto keep = keep_reference(conn, in, row_id, std::string(), new_ref);
    if (!keep) return Attempt::finished(Err(std::move(keep).error()));
    auto ins = conn.execute(kInsertRowWithId, row_id, in.name, in.stored_base, in.model,
                            keep->value_or(std::string()), in.auth_kind, unix_now());
    if (auto end = unless_written(conn, ins, new_ref, in.vault_service)) return std::move(*end);
    return Attempt::finished(row_id);
}

// An existing brain: read, keyring, then an update that holds only while the row still has
// the reference and base that were read.
Attempt update_once(sqlite::Connection& conn, const UpsertInput& in) {
    const int64_t row_id = *in.id;
    std::string old_ref;
    std::string old_base;
    {
        auto st = conn.prepare(kSelectForUpdate);
        if (!st) return Attempt::finished(Err(db_error(st.error())));
        if (auto b = st->bind_all(row_id); !b) return Attempt::finished(Err(db_error(b.error())));
        auto row = st->step();
        if (!row) return Attempt::finished(Err(db_error(row.error())));
        if (!*row) return Attempt::finished(Err(text_error("brain custom não encontrado")));
        old_ref = st->column_text(0);
        old_base = st->column_text(1);
    }
    auto stored = ep::validate_endpoint_base_url(old_base);
    if (!stored) return Attempt::finished(Err(Error(stored.error())));
    if (!in.given && !same_origin(*stored, in.endpoint))
        return Attempt::finished(Err(text_error("trocar o host exige redigitar a chave ou token")));

    std::optional<std::string> new_ref;
    auto keep = keep_reference(conn, in, row_id, old_ref, new_ref);
    if (!keep) return Attempt::finished(Err(std::move(keep).error()));
    auto updated =
        conn.execute(kUpdateRowIfUnchanged, row_id, in.name, in.stored_base, in.model,
                     keep->value_or(std::string()), in.auth_kind, unix_now(), old_ref, old_base);
    if (auto end = unless_written(conn, updated, new_ref, in.vault_service)) return std::move(*end);
    // The row points at the new entry now; the old one can go.
    if (new_ref && ps::is_custom_brain_secret_ref(row_id, old_ref) && old_ref != *new_ref) {
        if (auto d = ps::vault_delete(old_ref, in.vault_service); !d) {
            log::warn(log::targets::kDb, "old custom brain credential could not be removed",
                      {log::num("brain_id", row_id), log::display("error", d.error().text())});
        }
    }
    return Attempt::finished(row_id);
}

}  // namespace

Result<int64_t> upsert_custom_brain(sqlite::Connection& conn, std::optional<int64_t> id,
                                    std::string_view name, std::string_view base_url,
                                    std::string_view model, std::optional<std::string_view> secret,
                                    std::string_view auth_kind, std::string_view vault_service) {
    TARNVIK_TRY(ensure_table(conn));
    if (auth_kind != kAuthApiKey && auth_kind != kAuthOauthToken) {
        return Err(text_error("tipo de autenticação inválido"));
    }
    auto trimmed_name = trim(name);
    auto trimmed_model = trim(model);
    if (!trimmed_name || !trimmed_model || trimmed_name->empty() || trimmed_model->empty() ||
        has_control(*trimmed_name) || has_control(*trimmed_model)) {
        return Err(text_error("nome ou modelo inválido"));
    }
    auto endpoint = ep::validate_endpoint_base_url(base_url);
    if (!endpoint) return Err(Error(endpoint.error()));
    const std::string stored_base = ep::trim_trailing_slashes(endpoint->url.href());
    std::optional<std::string_view> given;
    if (secret) {
        auto t = trim(*secret);
        if (!t || !t->empty())
            given = *secret;  // stored untrimmed; invalid UTF-8 is refused by the store
    }
    const UpsertInput in{id,        *trimmed_name, *trimmed_model, stored_base,
                         *endpoint, given,         auth_kind,      vault_service};
    for (int attempt = 0; attempt < kChangedRowAttempts; ++attempt) {
        Attempt a = id ? update_once(conn, in) : insert_once(conn, in);
        if (a.done) return std::move(*a.done);
    }
    return Err(text_error(kChangedMeanwhile));
}

// The same calls on a pooled connection.
Result<size_t> migrate_custom_brain_keys_to_vault(DbConn& conn, std::string_view vault_service) {
    return migrate_custom_brain_keys_to_vault(raw_connection(conn), vault_service);
}

Result<size_t> remove_orphan_custom_brain_entries(DbConn& conn, std::string_view vault_service,
                                                  const std::atomic<bool>* stop) {
    return remove_orphan_custom_brain_entries(raw_connection(conn), vault_service, stop);
}

Result<std::vector<CustomBrain>> list_custom_brains(DbConn& conn, std::string_view vault_service) {
    return list_custom_brains(raw_connection(conn), vault_service);
}

Status delete_custom_brain(DbConn& conn, int64_t id, std::string_view vault_service) {
    return delete_custom_brain(raw_connection(conn), id, vault_service);
}

Result<int64_t> upsert_custom_brain(DbConn& conn, std::optional<int64_t> id, std::string_view name,
                                    std::string_view base_url, std::string_view model,
                                    std::optional<std::string_view> secret,
                                    std::string_view auth_kind, std::string_view vault_service) {
    return upsert_custom_brain(raw_connection(conn), id, name, base_url, model, secret, auth_kind,
                               vault_service);
}

}  // namespace tarnvik::db::brains
