#pragma once
// Provider keys and custom-brain secrets in the desktop secret service (the freedesktop
// Secret Service over D-Bus, through libsecret). One entry per credential, found by the
// attributes `service` (the application identifier) and `username` (the credential
// reference), so `secret-tool lookup service org.tarnvik.Desktop username
// builtin:OPENAI_API_KEY` finds a built-in key. The calls reach the secret service one at a
// time from the keyring's thread (keyring_thread.hpp), and each caller waits for its answer
// at most kKeyringBound. Secrets are never logged, never cached and never part of an error
// text.
//
// The `service` parameters are a seam for tests (parallel test processes share one
// keyring); the program always uses the default.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "envstore/dotenv/dotenv.hpp"

namespace tarnvik::process_security {

// The reverse-domain application identifier; also the service name of every entry.
inline constexpr std::string_view kApplicationId = "org.tarnvik.Desktop";

inline constexpr std::string_view kBuiltinRefPrefix = "builtin:";
inline constexpr std::string_view kCustomBrainRefPrefix = "custom-brain:";

// The closed list of provider key names (kept beside the .env store, which refuses them).
using envstore::is_managed_secret_name;
using envstore::kManagedSecretNames;

// At most 256 bytes, not blank, no control character; else "referência de credencial inválida".
Status validate_secret_ref(std::string_view reference);

// True for "custom-brain:{brain_id}:" followed by a UUID in any standard textual form.
bool is_custom_brain_secret_ref(int64_t brain_id, std::string_view reference);

// How long a caller waits for the keyring's answer: a locked keyring waits for its unlock
// prompt, and the operator needs time to answer it. Past it the call fails with "o cofre não
// respondeu a tempo" (it may still be answered later, by nobody).
inline constexpr std::chrono::seconds kKeyringBound{10};
// How long a store or a delete waits: a save the operator waits on (with its wait line and
// its cancel) while typing the keyring's password. A read asked meanwhile still ends within
// kKeyringBound.
inline constexpr std::chrono::seconds kKeyringWriteBound{120};

// Overwrites the text's bytes, then empties it: every copy of a typed or read key goes so.
void wipe_secret(std::string& secret);

// A test seam: while installed, `hook` runs on the calling thread at the start of every
// call that would reach the secret service (before it is reached), so a test can stand for
// a locked keyring with a hook that blocks until released. Empty removes it; the program
// installs none.
using VaultCallHook = std::function<void()>;
void set_vault_call_hook(VaultCallHook hook);

// Test seams of the keyring's thread. While installed, `hook` runs there where each call would
// ask the secret service: a text it returns answers the call in the service's place, as a
// keyring that did not answer (a locked one whose unlock prompt was cancelled), and fails the
// reads waiting behind it; none lets the call go on. A hook that blocks stands for a service
// that does not answer. `set_keyring_bound` replaces kKeyringBound (and
// `set_keyring_write_bound` kKeyringWriteBound); `keyring_calls_waiting` counts the calls
// queued behind the one running.
using VaultServiceHook = std::function<std::optional<std::string>()>;
void set_vault_service_hook(VaultServiceHook hook);
void set_keyring_bound(std::chrono::milliseconds bound);
void set_keyring_write_bound(std::chrono::milliseconds bound);
size_t keyring_calls_waiting();

// An entry of the secret service, ready for reading, writing or deleting.
struct VaultEntry {
    std::string service;
    std::string reference;
};

// Connects on the first call of the process (later calls reuse that outcome) and opens the
// entry; "cofre do sistema indisponível: {}" when the service cannot be reached.
Result<VaultEntry> vault_entry(std::string_view reference,
                               std::string_view service = kApplicationId);

// The stored secret, none when there is no such entry.
Result<std::optional<std::string>> vault_get(std::string_view reference,
                                             std::string_view service = kApplicationId);

// Stores (or replaces) the secret, unchanged. The secret must be at most 16384 bytes, not
// blank and free of control characters.
Status vault_set(std::string_view reference, std::string_view secret,
                 std::string_view service = kApplicationId);

// Deletes the entry; a missing entry is no error.
Status vault_delete(std::string_view reference, std::string_view service = kApplicationId);

// The references of every entry stored under `service` (locked ones included: only their
// names are read, never a secret), each once, in no particular order.
Result<std::vector<std::string>> vault_references(std::string_view service = kApplicationId);

// The built-in provider key, none for an unmanaged name or no entry; a read that failed
// (a locked keyring among them) is an error, not an absent key.
Result<std::optional<std::string>> get_builtin_credential(
    std::string_view name, std::string_view service = kApplicationId);

// Every managed built-in key stored under a service, as one read found them. The copies are
// wiped when it goes.
struct BuiltinKeys {
    // Name and secret, in the order of kManagedSecretNames.
    std::vector<std::pair<std::string_view, std::string>> keys;
    // Names whose entry is there but could not be read (a secret that is not UTF-8), with why:
    // that name's failure alone.
    std::vector<std::pair<std::string_view, std::string>> unreadable;
    // Why the keyring did not answer (an error, an entry still locked, no answer in time);
    // `keys` then holds what it did give.
    std::optional<std::string> failure;

    BuiltinKeys() = default;
    BuiltinKeys(const BuiltinKeys&) = default;
    BuiltinKeys(BuiltinKeys&&) noexcept = default;
    BuiltinKeys& operator=(const BuiltinKeys&) = default;
    BuiltinKeys& operator=(BuiltinKeys&&) noexcept = default;
    ~BuiltinKeys();
    // The stored secret of `name`, none when it was not read.
    const std::string* find(std::string_view name) const;
};

// What a read whose caller stopped waiting answers once the keyring does answer, on the
// keyring's thread (it must not block there).
using LateKeys = std::function<void(BuiltinKeys)>;

// Reads every managed built-in key of `service` in one call of the secret service (one search
// of the service's entries that unlocks them and loads their secrets), so a locked keyring
// raises one prompt. Of several entries of one name the first unlocked one counts, as a lookup
// does; an entry left locked after the unlock is "o cofre está bloqueado", not an absent key.
// Reads of the keys asked together share one call. When no answer comes within the bound the
// read fails with "o cofre não respondeu a tempo"; with `late`, the call stays on the keyring's
// thread and its answer goes to `late` when it comes.
BuiltinKeys read_builtin_keys(std::string_view service = kApplicationId, LateKeys late = {});

// One reader's reads of built-in keys: at its first use, one read_builtin_keys (or the keys it
// was given); `failure()` says why the keyring did not answer, and a name not read then
// reads as absent.
class BuiltinKeyReader {
  public:
    explicit BuiltinKeyReader(std::string service = std::string(kApplicationId),
                              LateKeys late = {});
    explicit BuiltinKeyReader(BuiltinKeys known);
    BuiltinKeyReader(const BuiltinKeyReader&) = delete;
    BuiltinKeyReader& operator=(const BuiltinKeyReader&) = delete;
    std::optional<std::string> operator()(std::string_view name);
    const std::optional<std::string>& failure();
    const BuiltinKeys& keys();

  private:
    void read();
    std::string service_;
    LateKeys late_;
    bool read_ = false;
    BuiltinKeys keys_;
};

// The built-in provider key, or none (unmanaged name, no entry, or any failure).
std::optional<std::string> load_builtin_credential(std::string_view name,
                                                   std::string_view service = kApplicationId);

// Stores the key, then removes the name from the .env file and the environment.
Status store_builtin_credential(std::string_view name, std::string_view secret,
                                std::string_view service = kApplicationId);

// Removes the name from the .env file and the environment, then deletes the entry.
Status delete_builtin_credential(std::string_view name, std::string_view service = kApplicationId);

// Connects to the secret service as the first call of the process does (later calls
// reuse that outcome); "cofre do sistema indisponível: {}" when it cannot be reached.
Status vault_reachable();

// Start-up: moves every managed key found in the environment (the .env file already
// loaded) into the secret service, the value found there replacing an older stored one,
// and strips it from the .env file and the environment. Returns the number of names moved.
// Once `abandoned` is set (start-up stopped waiting), the names not yet begun are left as
// they are, in the environment and the .env file.
Result<size_t> migrate_builtin_credentials(std::string_view service = kApplicationId,
                                           const std::atomic<bool>* abandoned = nullptr);

}  // namespace tarnvik::process_security
