#pragma once
// Custom brains: OpenAI-compatible endpoints added by hand. The row in `custom_brains`
// keeps name, normalised base URL, model and a credential reference
// ("custom-brain:{id}:{uuid}"); the key or token itself lives only in the credential store.
// Keys that older releases kept in the row's `api_key` column are moved into the store at
// start-up and whenever the list is read. Every operation creates the table when missing.
//
// Errors are one operator text: a message of this module, an endpoint-policy message, a
// credential-store message or a database error's display text. The `vault_service`
// parameters are the credential store's test seam.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "db/pool.hpp"
#include "db/sqlite/fwd.hpp"
#include "process_security/credential_store.hpp"

namespace tarnvik::db::brains {

inline constexpr std::string_view kAuthApiKey = "api_key";
inline constexpr std::string_view kAuthOauthToken = "oauth_token";

// One brain as listed, its secret already read from the credential store.
struct CustomBrain {
    int64_t id = 0;
    std::string name;
    std::string base_url;  // normalised again when listed
    std::string model;
    std::string api_key;     // the secret; empty without a reference or entry
    std::string secret_ref;  // as stored
    std::string auth_kind;   // "api_key" or "oauth_token"
};

// Moves every plain key still in a row into the credential store and blanks the column.
// Returns the number of rows moved.
Result<size_t> migrate_custom_brain_keys_to_vault(
    sqlite::Connection& conn, std::string_view vault_service = process_security::kApplicationId);

// Removes every credential entry of a custom brain ("custom-brain:{id}:{uuid}" under the
// service) that a save or key move on this very database file recorded before writing it
// and that no row names: what one killed between its keyring write and its row left behind,
// typed key included. Entries it never recorded (another database's, a provider key) are
// never touched, nor are those a copy of the database inherited with its original's records
// (new_refs.hpp): the copy forgets such records and leaves their entries. No save may run
// on this file meanwhile (one would look like such a leftover): start-up runs it before the
// window exists, and stops at once when `stop` is set. Returns the number removed.
Result<size_t> remove_orphan_custom_brain_entries(
    sqlite::Connection& conn, std::string_view vault_service = process_security::kApplicationId,
    const std::atomic<bool>* stop = nullptr);

// Every usable brain in id order (rows with a bad reference or endpoint are left out with a
// warning); runs the key migration first.
Result<std::vector<CustomBrain>> list_custom_brains(
    sqlite::Connection& conn, std::string_view vault_service = process_security::kApplicationId);

// Removes the brain's credential entry, then the row. A missing id is no error.
//
// Delete and upsert never hold a transaction while the credential store is asked (a locked
// keyring waits for its unlock prompt, and every other writer of the database would wait
// with it): the row is read, the keyring written, and the row written by one statement that
// holds only while the row is still as it was read (else the round is made again).
Status delete_custom_brain(sqlite::Connection& conn, int64_t id,
                           std::string_view vault_service = process_security::kApplicationId);

// Inserts (no id) or updates a brain and returns its id. A secret counts only when not
// blank; a new one replaces the old entry. A remote endpoint needs a stored credential,
// and moving a brain to another origin needs the secret typed again.
Result<int64_t> upsert_custom_brain(
    sqlite::Connection& conn, std::optional<int64_t> id, std::string_view name,
    std::string_view base_url, std::string_view model, std::optional<std::string_view> secret,
    std::string_view auth_kind, std::string_view vault_service = process_security::kApplicationId);

// The same operations on a checked-out pool connection.
Result<size_t> migrate_custom_brain_keys_to_vault(
    DbConn& conn, std::string_view vault_service = process_security::kApplicationId);
Result<std::vector<CustomBrain>> list_custom_brains(
    DbConn& conn, std::string_view vault_service = process_security::kApplicationId);
Result<size_t> remove_orphan_custom_brain_entries(
    DbConn& conn, std::string_view vault_service = process_security::kApplicationId,
    const std::atomic<bool>* stop = nullptr);
Status delete_custom_brain(DbConn& conn, int64_t id,
                           std::string_view vault_service = process_security::kApplicationId);
Result<int64_t> upsert_custom_brain(
    DbConn& conn, std::optional<int64_t> id, std::string_view name, std::string_view base_url,
    std::string_view model, std::optional<std::string_view> secret, std::string_view auth_kind,
    std::string_view vault_service = process_security::kApplicationId);

}  // namespace tarnvik::db::brains
