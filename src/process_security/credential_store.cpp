/*
 * Keeps credentials in the desktop's secret service through libsecret, addressed by a service and
 * a reference. A public operation checks its input, then hands a lambda to on_keyring_thread,
 * which runs it on the keyring's thread, waits for a bounded time and returns its answer or an
 * error built from the cause. All lambdas share the one connection that connected() keeps for the
 * process. Built-in credentials are a fixed set of managed names stored under a common reference
 * prefix; storing, deleting and migrating them also removes the name from the environment, in an
 * order that matters.
 */
#include "process_security/credential_store.hpp"

#include <libsecret/secret.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/text/text.hpp"
#include "envstore/envstore.hpp"
#include "process_security/keyring_thread.hpp"
#include "process_security/redact/redact.hpp"
#include "runtime/gui_guard.hpp"

namespace tarnvik::process_security {
namespace {

constexpr std::string_view kBadRef = "referência de credencial inválida";
constexpr std::string_view kBadSecret = "credencial vazia, grande demais ou inválida";
// Each text with a placeholder takes one argument, the cause. For a locked keyring, kReadFailed
// filled with kLocked reads "não foi possível ler o cofre do sistema: o cofre está bloqueado".
constexpr std::string_view kUnavailable = "cofre do sistema indisponível: {}";
constexpr std::string_view kReadFailed = "não foi possível ler o cofre do sistema: {}";
constexpr std::string_view kWriteFailed = "não foi possível gravar no cofre do sistema: {}";
constexpr std::string_view kDeleteFailed = "não foi possível remover do cofre do sistema: {}";
constexpr std::string_view kUnknownName = "identificador de credencial não reconhecido";
// Both limits count bytes, not characters: a reference of 128 letters "é" is exactly 256 bytes and
// passes, while one more letter makes it 258 and is refused.
constexpr size_t kMaxRefBytes = 256;
constexpr size_t kMaxSecretBytes = 16384;

// Entries match on the two attributes alone, so an entry written by another client with
// the same attributes (secret-tool, an older release) is found too.
const SecretSchema* credential_schema() {
    // The attribute names must stay equal to the ones Attributes inserts and the listing code
    // looks up. Renaming one would leave entries already stored unreachable. The null name ends
    // the attribute list.
    static const SecretSchema schema = {
        "org.tarnvik.Desktop.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &schema;
}

// Not blank, no control character (U+0000..U+001F, U+007F..U+009F), valid UTF-8.
bool acceptable_text(std::string_view s) {
    auto p = reinterpret_cast<const uint8_t*>(s.data());
    // Callers test the size limit before calling, so the length is at most 16384 here and fits an
    // int32_t.
    const auto len = static_cast<int32_t>(s.size());
    bool any_non_space = false;
    for (int32_t i = 0; i < len;) {
        UChar32 c = 0;
        // Moves i past one code point and sets c negative for an ill-formed sequence, which is why
        // the loop header has no increment.
        U8_NEXT(p, i, len, c);
        if (c < 0) return false;
        // Tab and newline fall in this range, so "key\n" is refused for its last byte, 0x0A. NUL
        // has to be refused too: attribute values are C strings and would end at it.
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
        if (!u_isUWhiteSpace(c)) any_non_space = true;
    }
    // An empty view never enters the loop, so it is refused here together with one made of white
    // space only.
    return any_non_space;
}

// A display text of the secret service client; masked anyway, it is third-party text.
std::string error_text(GError* error) {
    // The message belongs to the GError, so it is copied before the error is freed. The function
    // takes ownership of `error`: callers must not free or read it afterwards. Null is accepted
    // and gives the generic text.
    std::string text =
        error != nullptr && error->message != nullptr ? error->message : "erro desconhecido";
    if (error != nullptr) g_error_free(error);
    return mask_secrets_in_text(text);
}

// Guards the two hook pointers below. The bounds are atomics instead and are read without the
// lock.
std::mutex g_hook_mutex;
std::shared_ptr<const VaultCallHook> g_hook;
std::shared_ptr<const VaultServiceHook> g_service_hook;
std::atomic<int64_t> g_bound_ms{std::chrono::milliseconds(kKeyringBound).count()};
std::atomic<int64_t> g_write_bound_ms{std::chrono::milliseconds(kKeyringWriteBound).count()};

// On the calling thread, before the call is handed to the keyring's thread.
void run_vault_call_hook() {
    std::shared_ptr<const VaultCallHook> hook;
    {
        // Only the pointer is copied under the lock. The hook runs after release, so it may itself
        // set a hook without deadlock, and the copy keeps it alive if another thread replaces it
        // meanwhile.
        std::lock_guard lock(g_hook_mutex);
        hook = g_hook;
    }
    if (hook) (*hook)();
}

// On the keyring's thread, where the secret service would be asked: a text the test's hook
// answers in the service's place.
std::optional<std::string> service_hook_refusal() {
    std::shared_ptr<const VaultServiceHook> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_service_hook;
    }
    if (hook) return (*hook)();
    return std::nullopt;
}

// The connection made by the first call that reaches the secret service; a failed one is
// not retried. The connect runs outside the lock, so one that never answers holds no one.
struct Connection {
    std::mutex mu;
    // Separate from `service` because a null service is also a settled result: once this is true,
    // a null `service` means the connect failed and `failure` says why.
    bool made = false;
    SecretService* service = nullptr;  // held for the life of the process
    std::string failure;
};

Connection& connection_state() {
    static Connection* c = new Connection;  // a call left behind may still read it
    return *c;
}

// On the keyring's thread: the secret service, or none with `failure` set.
SecretService* connected(std::string& failure) {
    Connection& c = connection_state();
    {
        std::lock_guard lock(c.mu);
        if (c.made) {
            failure = c.failure;
            return c.service;
        }
    }
    GError* error = nullptr;
    // Two threads can both be here when an earlier connect has not answered, since `made` is still
    // false for the second one.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    std::string made_failure;
    if (service == nullptr)
        made_failure = error_text(error);
    else if (error != nullptr)
        g_error_free(error);
    std::lock_guard lock(c.mu);
    // The first connect to finish settles the state, whichever started first. A later one drops
    // its own result and takes the stored service and failure, so its caller sees the same outcome
    // as everyone else.
    if (!c.made) {
        c.made = true;
        c.service = service;
        c.failure = std::move(made_failure);
    } else if (service != nullptr) {
        g_object_unref(service);  // a second connect, made while the first had not answered
    }
    failure = c.failure;
    return c.service;
}

constexpr std::string_view kNoAnswer = "o cofre não respondeu a tempo";
constexpr std::string_view kLocked = "o cofre está bloqueado";
constexpr std::string_view kNotText = "a credencial guardada não é texto UTF-8";

std::chrono::milliseconds keyring_bound(keyring_thread::CallKind kind) {
    // Read at each call, so a changed bound applies from the next call on. Reads and calls of kind
    // Other share the shorter-named bound; only writes have their own.
    return std::chrono::milliseconds(
        kind == keyring_thread::CallKind::Write ? g_write_bound_ms.load() : g_bound_ms.load());
}

// Runs `body` on the keyring's thread (keyring_thread.hpp) and waits for it within the bound.
// `body` gets the secret service (none: `unreachable` holds why) and sets `unanswered` when
// the keyring did not answer a read; `failed` makes the answer of a call that failed with a
// cause (no answer in time, or a read ahead of it that was not answered).
template <class T>
T on_keyring_thread(keyring_thread::CallKind kind, std::string entry,
                    std::function<T(SecretService* service, const std::string& unreachable,
                                    std::optional<std::string>& unanswered)>
                        body,
                    std::function<T(const std::string& cause)> failed,
                    std::function<void(T)> late = {}) {
    // Shared by the waiting thread and the call's lambdas, because the call may outlive this
    // function when the wait ends first. The lambdas hold `answer` and not `call`, so the call
    // does not own itself.
    auto answer = std::make_shared<std::optional<T>>();
    auto call = std::make_shared<keyring_thread::Call>();
    call->kind = kind;
    call->run = [answer, body = std::move(body), failed]() -> std::optional<std::string> {
        // A refusal stands for an unanswered keyring: the caller gets the error made by `failed`,
        // the keyring's thread gets the bare cause, and neither connected() nor `body` runs.
        if (auto refused = service_hook_refusal()) {
            *answer = failed(*refused);
            return refused;
        }
        std::string unreachable;
        SecretService* service = connected(unreachable);
        std::optional<std::string> unanswered;
        *answer = body(service, unreachable, unanswered);
        // Goes back to the keyring's thread apart from the answer. For a locked entry it is just
        // kLocked, while `*answer` already holds the full error; it stays empty when the keyring
        // did answer, even if the stored secret was unusable.
        return unanswered;
    };
    call->fail = [answer, failed](const std::string& cause) { *answer = failed(cause); };
    call->entry = std::move(entry);
    call->answer = answer;
    // Copies the answer of another call, leaving that one intact for its own waiter. The cast is
    // unchecked, so calls that use the same `entry` text must have the same T.
    call->take_answer = [answer](const keyring_thread::Call& from) {
        *answer = *std::static_pointer_cast<std::optional<T>>(from.answer);
    };
    if (late) {
        call->late = [answer, late = std::move(late)] {
            // Moves the answer out, so nothing may read it after `late` has run.
            if (*answer) late(std::move(**answer));
        };
    }
    // After a wait that ran out, `answer` is not touched, since the call may still be running and
    // writing to it. For a write this means an error does not prove that nothing was stored.
    if (!keyring_thread::run_call(call, keyring_bound(kind), std::string(kNoAnswer)))
        return failed(std::string(kNoAnswer));
    // Needs a filled answer: a call that run_call reports as done must have gone through `run`,
    // `fail` or `take_answer`, each of which sets it.
    return std::move(**answer);
}

// Owns the attribute table that a search, lookup, store or clear matches on. Fewer attributes
// match more: with "service" alone, all entries of the service are found.
struct Attributes {
    GHashTable* table;
    // Every entry of a service.
    explicit Attributes(std::string_view service)
        : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
        // The views need not end in NUL, hence g_strndup with a length. Table keys and values are
        // both heap copies because the table frees them with g_free.
        g_hash_table_insert(table, g_strdup("service"), g_strndup(service.data(), service.size()));
    }
    // One entry.
    explicit Attributes(const VaultEntry& e) : Attributes(e.service) {
        g_hash_table_insert(table, g_strdup("username"),
                            g_strndup(e.reference.data(), e.reference.size()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    // A copy would hold the same table and unref it a second time.
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// Every item matching `attrs`, unlocked (a locked keyring raises its prompt) and with its
// secret loaded; an item the operator left locked comes back without one.
GList* search_unlocking(SecretService* service, const Attributes& attrs, GError** error) {
    // Without SECRET_SEARCH_ALL the search would stop at one match, and both callers need the
    // duplicates. The caller owns the list and its items and frees them with g_list_free_full and
    // g_object_unref.
    return secret_service_search_sync(
        service, credential_schema(), attrs.table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                       SECRET_SEARCH_LOAD_SECRETS),
        nullptr, error);
}

// After a write, the entry is the one item holding `secret` under our schema: every other
// item with the same two attributes (one that secret-tool or an older release created, which
// the store does not replace because its attribute set lacks our schema name) is deleted, or
// a later read could still find the old secret.
Status drop_shadowing_items(SecretService* service, const Attributes& attrs,
                            std::string_view secret) {
    GError* error = nullptr;
    GList* items = search_unlocking(service, attrs, &error);
    if (error != nullptr) return Err(Error(fmt::format(kWriteFailed, error_text(error))));
    bool kept = false;
    std::string failure;
    for (GList* l = items; l != nullptr; l = l->next) {
        auto* item = static_cast<SecretItem*>(l->data);
        GHashTable* item_attrs = secret_item_get_attributes(item);
        const auto* schema_name =
            static_cast<const char*>(g_hash_table_lookup(item_attrs, "xdg:schema"));
        const bool ours =
            schema_name != nullptr && std::string_view(schema_name) == credential_schema()->name;
        g_hash_table_unref(item_attrs);
        bool same_secret = false;
        if (SecretValue* value = secret_item_get_secret(item); value != nullptr) {
            gsize length = 0;
            const gchar* bytes = secret_value_get(value, &length);
            same_secret = bytes != nullptr && std::string_view(bytes, length) == secret;
            secret_value_unref(value);
        }
        // `kept` lets only the first match through. With three items, ours with the new secret,
        // ours with it again and a foreign one with the old secret, the first stays and the other
        // two are deleted.
        if (ours && same_secret && !kept) {
            kept = true;
            continue;
        }
        GError* delete_error = nullptr;
        // Deleting goes on after a failure, and only the first cause is reported. error_text frees
        // the error it reads, so the other branch frees just those that were not passed to it.
        if (!secret_item_delete_sync(item, nullptr, &delete_error) && failure.empty())
            failure = error_text(delete_error);
        else if (delete_error != nullptr)
            g_error_free(delete_error);
    }
    g_list_free_full(items, g_object_unref);
    // The new secret is already stored at this point, so a write error from here does not mean the
    // old value is still the only one.
    if (!failure.empty()) return Err(Error(fmt::format(kWriteFailed, failure)));
    return Ok();
}

// After a lookup that found nothing: whether an item of the entry is there but locked (its
// unlock prompt was dismissed or could not be shown), which is no missing entry.
bool entry_is_locked(SecretService* service, const Attributes& attrs) {
    GError* error = nullptr;
    // Leaves out the unlock flag so that this check does not raise the prompt again after the
    // lookup already tried.
    GList* items = secret_service_search_sync(service, credential_schema(), attrs.table,
                                              SECRET_SEARCH_ALL, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    bool locked = false;
    for (GList* l = items; l != nullptr; l = l->next)
        locked = locked || secret_item_get_locked(static_cast<SecretItem*>(l->data));
    g_list_free_full(items, g_object_unref);
    return locked;
}

// The secret `value` holds, taking it; none (and the copy wiped) when it is not UTF-8 text.
std::optional<std::string> secret_text(SecretValue* value) {
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to `value`, so they are copied before the unref. `value` must not be null;
    // both callers test that first.
    std::string secret(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    secret_value_unref(value);
    if (text::is_valid_utf8(secret)) return secret;
    wipe_secret(secret);
    return std::nullopt;
}

std::string builtin_ref(std::string_view name) {
    // The prefix must match the one read_builtin_keys strips from the references it finds, or keys
    // stored here would not be recognised there.
    return std::string(kBuiltinRefPrefix) + std::string(name);
}

bool is_hex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The standard textual forms of a UUID: 32 hex digits, the hyphenated 8-4-4-4-12 form, and
// that form in braces or behind "urn:uuid:".
bool parses_as_uuid(std::string_view s) {
    if (s.size() == 32) {
        for (char c : s) {
            if (!is_hex(c)) return false;
        }
        return true;
    }
    // Both wrappers leave the 36 characters of the hyphenated form: 45 is 9 for "urn:uuid:" plus
    // 36, and 38 is 36 plus two braces. Bare hex digits inside a wrapper fail the length test
    // below.
    if (s.size() == 45 && s.substr(0, 9) == "urn:uuid:") {
        s.remove_prefix(9);
    } else if (s.size() == 38 && s.front() == '{' && s.back() == '}') {
        s = s.substr(1, 36);
    }
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        // With groups of 8, 4, 4, 4 and 12 digits, the hyphens sit at 8, 8+1+4 = 13, 18 and 23,
        // and the total is 32 digits plus 4 hyphens.
        bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? s[i] != '-' : !is_hex(s[i])) return false;
    }
    return true;
}

}  // namespace

Status validate_secret_ref(std::string_view reference) {
    // The length test comes first, so acceptable_text never walks an oversized input.
    if (reference.size() > kMaxRefBytes || !acceptable_text(reference)) {
        return Err(Error(std::string(kBadRef)));
    }
    return Ok();
}

bool is_custom_brain_secret_ref(int64_t brain_id, std::string_view reference) {
    // The closing colon keeps identifiers apart: without it, a reference of brain 12 would also
    // start with the prefix of brain 1.
    std::string prefix = fmt::format("{}{}:", kCustomBrainRefPrefix, brain_id);
    // On a reference shorter than the prefix, substr gives the shorter text and the comparison
    // fails, so the second substr starts within bounds.
    if (reference.substr(0, prefix.size()) != prefix) return false;
    return parses_as_uuid(reference.substr(prefix.size()));
}

void wipe_secret(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
    secret.shrink_to_fit();
}

void set_vault_call_hook(VaultCallHook hook) {
    std::lock_guard lock(g_hook_mutex);
    // An empty function removes the hook. A call that has already taken its copy of the old one
    // still runs it.
    g_hook = hook ? std::make_shared<const VaultCallHook>(std::move(hook)) : nullptr;
}

void set_vault_service_hook(VaultServiceHook hook) {
    std::lock_guard lock(g_hook_mutex);
    g_service_hook = hook ? std::make_shared<const VaultServiceHook>(std::move(hook)) : nullptr;
}

void set_keyring_bound(std::chrono::milliseconds bound) {
    g_bound_ms = bound.count();
}

void set_keyring_write_bound(std::chrono::milliseconds bound) {
    g_write_bound_ms = bound.count();
}

size_t keyring_calls_waiting() {
    return keyring_thread::waiting();
}

Result<VaultEntry> vault_entry(std::string_view reference, std::string_view service) {
    // Only the connection is checked. The result names an entry and does not tell whether one is
    // stored there.
    TARNVIK_TRY(vault_reachable());
    return VaultEntry{std::string(service), std::string(reference)};
}

Result<std::optional<std::string>> vault_get(std::string_view reference, std::string_view service) {
    using Got = Result<std::optional<std::string>>;
    // Checked before the hook and the keyring's thread, so a bad reference costs no keyring call
    // and cannot be mistaken for a missing entry.
    TARNVIK_TRY(validate_secret_ref(reference));
    runtime::check_off_gui("keyring");
    run_vault_call_hook();
    const VaultEntry entry{std::string(service), std::string(reference)};
    // Reads of one entry asked together are served by one call.
    return on_keyring_thread<Got>(
        keyring_thread::CallKind::Read, entry.service + '\n' + entry.reference,
        [entry](SecretService* secrets, const std::string& unreachable,
                std::optional<std::string>& unanswered) -> Got {
            if (secrets == nullptr) return Err(Error(fmt::format(kUnavailable, unreachable)));
            Attributes attrs(entry);
            GError* error = nullptr;
            SecretValue* value = secret_service_lookup_sync(secrets, credential_schema(),
                                                            attrs.table, nullptr, &error);
            // A null value has three meanings, told apart in this order: the lookup failed, an
            // item exists but is locked, or there is no entry. Only the last is a success, with an
            // empty optional, so callers can tell "not stored" from "could not be read".
            if (value == nullptr) {
                if (error != nullptr) {
                    unanswered = error_text(error);
                    return Err(Error(fmt::format(kReadFailed, *unanswered)));
                }
                if (entry_is_locked(secrets, attrs)) {
                    unanswered = std::string(kLocked);
                    return Err(Error(fmt::format(kReadFailed, *unanswered)));
                }
                return std::optional<std::string>();
            }
            std::optional<std::string> secret = secret_text(value);
            // `unanswered` stays unset here, because the keyring did answer and only the content
            // is unusable.
            if (!secret) return Err(Error(fmt::format(kReadFailed, kNotText)));
            return secret;
        },
        [](const std::string& cause) -> Got {
            return Err(Error(fmt::format(kReadFailed, cause)));
        });
}

Status vault_set(std::string_view reference, std::string_view secret, std::string_view service) {
    TARNVIK_TRY(validate_secret_ref(reference));
    // The same text rules apply as for a reference, so a secret with a line break, such as a
    // multi-line key, is refused.
    if (secret.size() > kMaxSecretBytes || !acceptable_text(secret)) {
        return Err(Error(std::string(kBadSecret)));
    }
    runtime::check_off_gui("keyring");
    run_vault_call_hook();
    const VaultEntry entry{std::string(service), std::string(reference)};
    // The call holds its own copy: one left behind may still be writing it.
    auto held = std::make_shared<std::string>(secret);
    return on_keyring_thread<Status>(
        keyring_thread::CallKind::Write, {},
        [entry, held](SecretService* secrets, const std::string& unreachable,
                      std::optional<std::string>&) -> Status {
            if (secrets == nullptr) return Err(Error(fmt::format(kUnavailable, unreachable)));
            Attributes attrs(entry);
            // Display text only, so it carries the reference and never the secret. Entries are
            // found by their attributes, not by this label.
            std::string label = fmt::format("Tarnvik ({})", entry.reference);
            SecretValue* value =
                secret_value_new(held->data(), static_cast<gssize>(held->size()), "text/plain");
            GError* error = nullptr;
            gboolean stored = secret_service_store_sync(secrets, credential_schema(), attrs.table,
                                                        SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                        value, nullptr, &error);
            secret_value_unref(value);
            Status out = Ok();
            if (!stored) {
                out = Err(Error(fmt::format(kWriteFailed, error_text(error))));
            } else {
                if (error != nullptr) g_error_free(error);
                // Runs only after a successful store, and in the same call on the keyring's
                // thread. Its error becomes the result of the whole write.
                out = drop_shadowing_items(secrets, attrs, *held);
            }
            wipe_secret(*held);
            return out;
        },
        [](const std::string& cause) -> Status {
            return Err(Error(fmt::format(kWriteFailed, cause)));
        });
}

Status vault_delete(std::string_view reference, std::string_view service) {
    TARNVIK_TRY(validate_secret_ref(reference));
    runtime::check_off_gui("keyring");
    run_vault_call_hook();
    const VaultEntry entry{std::string(service), std::string(reference)};
    return on_keyring_thread<Status>(
        keyring_thread::CallKind::Write, {},
        [entry](SecretService* secrets, const std::string& unreachable,
                std::optional<std::string>&) -> Status {
            if (secrets == nullptr) return Err(Error(fmt::format(kUnavailable, unreachable)));
            Attributes attrs(entry);
            GError* error = nullptr;
            // FALSE without an error means there was nothing to delete.
            secret_service_clear_sync(secrets, credential_schema(), attrs.table, nullptr, &error);
            // Only an error counts as failure, so deleting an entry that does not exist succeeds
            // and the operation can be repeated.
            if (error != nullptr) return Err(Error(fmt::format(kDeleteFailed, error_text(error))));
            return Ok();
        },
        [](const std::string& cause) -> Status {
            return Err(Error(fmt::format(kDeleteFailed, cause)));
        });
}

Result<std::vector<std::string>> vault_references(std::string_view service) {
    using Refs = Result<std::vector<std::string>>;
    runtime::check_off_gui("keyring");
    run_vault_call_hook();
    return on_keyring_thread<Refs>(
        keyring_thread::CallKind::Other, {},
        [service = std::string(service)](SecretService* secrets, const std::string& unreachable,
                                         std::optional<std::string>&) -> Refs {
            if (secrets == nullptr) return Err(Error(fmt::format(kUnavailable, unreachable)));
            const Attributes attrs(service);
            GError* error = nullptr;
            // Neither the unlock nor the load flag is set: listing raises no prompt and brings no
            // secret into memory.
            GList* items = secret_service_search_sync(secrets, credential_schema(), attrs.table,
                                                      SECRET_SEARCH_ALL, nullptr, &error);
            if (error != nullptr) return Err(Error(fmt::format(kReadFailed, error_text(error))));
            std::vector<std::string> out;
            for (GList* l = items; l != nullptr; l = l->next) {
                GHashTable* item_attrs =
                    secret_item_get_attributes(static_cast<SecretItem*>(l->data));
                const auto* user =
                    static_cast<const char*>(g_hash_table_lookup(item_attrs, "username"));
                // Two items with the same username give one reference, at the place of the first.
                // The name is copied into `out` before the table that owns it is released.
                if (user != nullptr && std::find(out.begin(), out.end(), user) == out.end())
                    out.emplace_back(user);
                g_hash_table_unref(item_attrs);
            }
            g_list_free_full(items, g_object_unref);
            return out;
        },
        [](const std::string& cause) -> Refs {
            return Err(Error(fmt::format(kReadFailed, cause)));
        });
}

Result<std::optional<std::string>> get_builtin_credential(std::string_view name,
                                                          std::string_view service) {
    // An unknown name reads as "not stored" without asking the keyring, whereas storing or
    // deleting one is an error.
    if (!is_managed_secret_name(name)) return std::optional<std::string>();
    return vault_get(builtin_ref(name), service);
}

BuiltinKeys::~BuiltinKeys() {
    for (auto& key : keys) wipe_secret(key.second);
}

const std::string* BuiltinKeys::find(std::string_view name) const {
    // The pointer refers into `keys` and is valid only while this object lives unchanged. Null
    // also covers a key that was locked or not readable; `failure` and `unreadable` tell those
    // cases apart.
    for (const auto& key : keys) {
        if (key.first == name) return &key.second;
    }
    return nullptr;
}

BuiltinKeys read_builtin_keys(std::string_view service, LateKeys late) {
    runtime::check_off_gui("keyring");
    run_vault_call_hook();
    // Reads of the keys asked together share one call; no entry's reference has this form.
    std::string entry = std::string(service) + "\n\nbuiltin keys";
    // The text cannot equal a single read's for the same service: the reference would have to
    // begin with a line break, which validate_secret_ref refuses.
    return on_keyring_thread<BuiltinKeys>(
        keyring_thread::CallKind::Read, std::move(entry),
        [service = std::string(service)](SecretService* secrets, const std::string& unreachable,
                                         std::optional<std::string>& unanswered) {
            BuiltinKeys out;
            if (secrets == nullptr) {
                out.failure = fmt::format(kUnavailable, unreachable);
                return out;
            }
            const Attributes attrs(service);
            GError* error = nullptr;
            // One search fetches all entries of the service, so a locked keyring is asked to
            // unlock once rather than once per name.
            GList* items = search_unlocking(secrets, attrs, &error);
            if (error != nullptr) {
                unanswered = error_text(error);
                out.failure = fmt::format(kReadFailed, *unanswered);
                return out;
            }
            // Per managed name: its first unlocked entry decides, as a lookup's would.
            enum class Seen : unsigned char { None, Locked, Decided };
            struct Found {
                Seen seen = Seen::None;
                std::optional<std::string> secret;  // none when it is not UTF-8 text
            };
            // One slot per managed name, at the same index as in kManagedSecretNames, so the
            // results come out in that order whatever order the items arrive in.
            std::vector<Found> found(kManagedSecretNames.size());
            for (GList* l = items; l != nullptr; l = l->next) {
                auto* item = static_cast<SecretItem*>(l->data);
                GHashTable* item_attrs = secret_item_get_attributes(item);
                const auto* user =
                    static_cast<const char*>(g_hash_table_lookup(item_attrs, "username"));
                const std::string_view ref = user != nullptr ? user : "";
                // Must be worked out before the table is released, because `ref` points into it.
                // The result is an iterator into kManagedSecretNames and stays valid.
                const auto managed =
                    ref.substr(0, kBuiltinRefPrefix.size()) == kBuiltinRefPrefix
                        ? std::find(kManagedSecretNames.begin(), kManagedSecretNames.end(),
                                    ref.substr(kBuiltinRefPrefix.size()))
                        : kManagedSecretNames.end();
                g_hash_table_unref(item_attrs);
                if (managed == kManagedSecretNames.end()) continue;
                Found& name = found[static_cast<size_t>(managed - kManagedSecretNames.begin())];
                // A locked item does not settle a name, a readable one does. With a locked item
                // first and an unlocked one second, the slot goes from Locked to Decided and the
                // key is returned; a third item is ignored.
                if (name.seen == Seen::Decided) continue;
                SecretValue* value =
                    secret_item_get_locked(item) ? nullptr : secret_item_get_secret(item);
                if (value == nullptr) {
                    name.seen = Seen::Locked;
                    continue;
                }
                name.seen = Seen::Decided;
                // May be empty when the bytes are not text. The name still counts as decided, so
                // it ends up in `unreadable` and no later duplicate is tried.
                name.secret = secret_text(value);
            }
            g_list_free_full(items, g_object_unref);
            for (size_t i = 0; i < kManagedSecretNames.size(); ++i) {
                if (found[i].seen == Seen::Locked) unanswered = std::string(kLocked);
                if (found[i].seen != Seen::Decided) continue;
                if (found[i].secret)
                    out.keys.emplace_back(kManagedSecretNames[i], std::move(*found[i].secret));
                else
                    out.unreadable.emplace_back(kManagedSecretNames[i],
                                                fmt::format(kReadFailed, kNotText));
            }
            // The keys that could be read are kept beside the failure, so a caller can find both
            // `keys` and `failure` filled.
            if (unanswered) out.failure = fmt::format(kReadFailed, *unanswered);
            return out;
        },
        [](const std::string& cause) {
            BuiltinKeys out;
            out.failure = fmt::format(kReadFailed, cause);
            return out;
        },
        std::move(late));
}

BuiltinKeyReader::BuiltinKeyReader(std::string service, LateKeys late)
    : service_(std::move(service)), late_(std::move(late)) {}

// Starts as already read, so a reader built from known keys never asks the keyring.
BuiltinKeyReader::BuiltinKeyReader(BuiltinKeys known) : read_(true), keys_(std::move(known)) {}

void BuiltinKeyReader::read() {
    if (read_) return;
    // Set before the call, so a failed read is not repeated: later lookups answer from the same
    // result. `late_` is moved away below and could not serve a second read anyway.
    read_ = true;
    keys_ = read_builtin_keys(service_, std::move(late_));
}

std::optional<std::string> BuiltinKeyReader::operator()(std::string_view name) {
    read();
    // Hands out a copy, which the destructor of BuiltinKeys does not reach; wiping it is up to the
    // caller.
    if (const std::string* key = keys_.find(name)) return *key;
    return std::nullopt;
}

const std::optional<std::string>& BuiltinKeyReader::failure() {
    read();
    return keys_.failure;
}

const BuiltinKeys& BuiltinKeyReader::keys() {
    read();
    return keys_;
}

std::optional<std::string> load_builtin_credential(std::string_view name,
                                                   std::string_view service) {
    auto got = get_builtin_credential(name, service);
    // A failed read and a missing entry both become an empty result here. Callers that must tell
    // them apart use get_builtin_credential.
    if (!got) return std::nullopt;
    return std::move(*got);
}

Status store_builtin_credential(std::string_view name, std::string_view secret,
                                std::string_view service) {
    if (!is_managed_secret_name(name)) return Err(Error(std::string(kUnknownName)));
    // The vault is written first, and a failure returns before the environment is touched, so the
    // value is not removed there until it is stored here.
    TARNVIK_TRY(vault_set(builtin_ref(name), secret, service));
    return envstore::rewrite_env_without_key(name);
}

Status delete_builtin_credential(std::string_view name, std::string_view service) {
    if (!is_managed_secret_name(name)) return Err(Error(std::string(kUnknownName)));
    // The reverse order of storing: a value still in the environment after the vault entry was
    // gone would be put back by the next migrate_builtin_credentials. If this step fails, the
    // vault entry stays.
    TARNVIK_TRY(envstore::rewrite_env_without_key(name));
    return vault_delete(builtin_ref(name), service);
}

Status vault_reachable() {
    runtime::check_off_gui("keyring");
    run_vault_call_hook();
    return on_keyring_thread<Status>(
        keyring_thread::CallKind::Other, {},
        [](SecretService* secrets, const std::string& unreachable,
           std::optional<std::string>&) -> Status {
            // The work is done by connected(), before this lambda runs. After the first connect
            // the answer comes from the remembered result, with no new request to the service.
            if (secrets == nullptr) return Err(Error(fmt::format(kUnavailable, unreachable)));
            return Ok();
        },
        [](const std::string& cause) -> Status {
            return Err(Error(fmt::format(kUnavailable, cause)));
        });
}

Result<size_t> migrate_builtin_credentials(std::string_view service,
                                           const std::atomic<bool>* abandoned) {
    size_t moved = 0;
    std::vector<std::string> failures;
    for (std::string_view name : kManagedSecretNames) {
        // Looked at between names only, so a name already begun is finished. The names handled so
        // far still decide the result.
        if (abandoned != nullptr && abandoned->load()) break;
        auto value = envstore::get(name);
        // A name that is unset, blank or not valid text is left as it is and counts neither as
        // moved nor as failed.
        if (!value || !text::is_valid_utf8(*value)) continue;
        if (text::is_blank(*value)) continue;

        const std::string ref = builtin_ref(name);
        auto stored = vault_get(ref, service);
        // The value in the environment (or the .env file) was set after the stored one was
        // written: it replaces it. Only an identical value needs no write.
        Status written = Ok();
        // After a failed read no write is tried, and `written` keeps its Ok; that is why the error
        // below is taken from `stored` first.
        if (stored) {
            if (!stored->has_value() || **stored != *value)
                written = vault_set(ref, *value, service);
        }
        if (!stored || !written) {
            envstore::unset(name);
            const Error& e = !stored ? stored.error() : written.error();
            failures.push_back(fmt::format("{}: {}", name, e.text()));
            // Skips the rewrite below, which runs only once the vault is known to hold the value.
            continue;
        }
        auto cleaned = envstore::rewrite_env_without_key(name);
        // The vault already holds the value here, so a later run finds it identical, skips the
        // write and only repeats the cleanup.
        if (!cleaned) {
            failures.push_back(fmt::format("{}: {}", name, cleaned.error().text()));
            continue;
        }
        // Also counts names whose value was already in the vault and only needed the cleanup.
        ++moved;
    }
    if (!failures.empty()) {
        std::string joined;
        for (const auto& f : failures) {
            if (!joined.empty()) joined += " · ";
            joined += f;
        }
        // One failure turns the whole result into an error and the count is not returned, but
        // names moved before or after it stay moved.
        return Err(Error(
            fmt::format("não foi possível migrar {} credencial(is) para o cofre do sistema: {}",
                        failures.size(), joined)));
    }
    return moved;
}

}  // namespace tarnvik::process_security
