#include "process_security/credential_store.hpp"

#include <libsecret/secret.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/text/text.hpp"
#include "envstore/envstore.hpp"
#include "process_security/redact/redact.hpp"
#include "runtime/gui_guard.hpp"

namespace tarnvik::process_security {
namespace {

constexpr std::string_view kBadRef = "referência de credencial inválida";
constexpr std::string_view kBadSecret = "credencial vazia, grande demais ou inválida";
constexpr std::string_view kUnavailable = "cofre do sistema indisponível: {}";
constexpr std::string_view kReadFailed = "não foi possível ler o cofre do sistema: {}";
constexpr std::string_view kWriteFailed = "não foi possível gravar no cofre do sistema: {}";
constexpr std::string_view kDeleteFailed = "não foi possível remover do cofre do sistema: {}";
constexpr std::string_view kUnknownName = "identificador de credencial não reconhecido";
constexpr size_t kMaxRefBytes = 256;
constexpr size_t kMaxSecretBytes = 16384;

// Entries match on the two attributes alone, so an entry written by another client with
// the same attributes (secret-tool, an older release) is found too.
const SecretSchema* credential_schema() {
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
    const auto len = static_cast<int32_t>(s.size());
    bool any_non_space = false;
    for (int32_t i = 0; i < len;) {
        UChar32 c = 0;
        U8_NEXT(p, i, len, c);
        if (c < 0) return false;
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) return false;
        if (!u_isUWhiteSpace(c)) any_non_space = true;
    }
    return any_non_space;
}

// A display text of the secret service client; masked anyway, it is third-party text.
std::string error_text(GError* error) {
    std::string text =
        error != nullptr && error->message != nullptr ? error->message : "erro desconhecido";
    if (error != nullptr) g_error_free(error);
    return mask_secrets_in_text(text);
}

// The connection made by the first call of the process. Concurrent first callers wait for
// it; a failed connection is not retried.
struct Connection {
    std::once_flag once;
    SecretService* service = nullptr;  // held for the life of the process
    std::string failure;
};

std::mutex g_hook_mutex;
std::shared_ptr<const VaultCallHook> g_hook;

void run_vault_call_hook() {
    std::shared_ptr<const VaultCallHook> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_hook;
    }
    if (hook) (*hook)();
}

Connection& connection() {
    static Connection c;
    std::call_once(c.once, [&] {
        GError* error = nullptr;
        c.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
        if (c.service == nullptr)
            c.failure = error_text(error);
        else if (error != nullptr)
            g_error_free(error);
    });
    return c;
}

struct Attributes {
    GHashTable* table;
    explicit Attributes(const VaultEntry& e)
        : table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free)) {
        g_hash_table_insert(table, g_strdup("service"),
                            g_strndup(e.service.data(), e.service.size()));
        g_hash_table_insert(table, g_strdup("username"),
                            g_strndup(e.reference.data(), e.reference.size()));
    }
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// After a write, the entry is the one item holding `secret` under our schema: every other
// item with the same two attributes (one that secret-tool or an older release created, which
// the store does not replace because its attribute set lacks our schema name) is deleted, or
// a later read could still find the old secret.
Status drop_shadowing_items(const Attributes& attrs, std::string_view secret) {
    GError* error = nullptr;
    GList* items = secret_service_search_sync(
        connection().service, credential_schema(), attrs.table,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK |
                                       SECRET_SEARCH_LOAD_SECRETS),
        nullptr, &error);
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
        if (ours && same_secret && !kept) {
            kept = true;
            continue;
        }
        GError* delete_error = nullptr;
        if (!secret_item_delete_sync(item, nullptr, &delete_error) && failure.empty())
            failure = error_text(delete_error);
        else if (delete_error != nullptr)
            g_error_free(delete_error);
    }
    g_list_free_full(items, g_object_unref);
    if (!failure.empty()) return Err(Error(fmt::format(kWriteFailed, failure)));
    return Ok();
}

// After a lookup that found nothing: whether an item of the entry is there but locked (its
// unlock prompt was dismissed or could not be shown), which is no missing entry.
bool entry_is_locked(const Attributes& attrs) {
    GError* error = nullptr;
    GList* items = secret_service_search_sync(connection().service, credential_schema(),
                                              attrs.table, SECRET_SEARCH_ALL, nullptr, &error);
    if (error != nullptr) g_error_free(error);
    bool locked = false;
    for (GList* l = items; l != nullptr; l = l->next)
        locked = locked || secret_item_get_locked(static_cast<SecretItem*>(l->data));
    g_list_free_full(items, g_object_unref);
    return locked;
}

std::string builtin_ref(std::string_view name) {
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
    if (s.size() == 45 && s.substr(0, 9) == "urn:uuid:") {
        s.remove_prefix(9);
    } else if (s.size() == 38 && s.front() == '{' && s.back() == '}') {
        s = s.substr(1, 36);
    }
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen_place ? s[i] != '-' : !is_hex(s[i])) return false;
    }
    return true;
}

}  // namespace

Status validate_secret_ref(std::string_view reference) {
    if (reference.size() > kMaxRefBytes || !acceptable_text(reference)) {
        return Err(Error(std::string(kBadRef)));
    }
    return Ok();
}

bool is_custom_brain_secret_ref(int64_t brain_id, std::string_view reference) {
    std::string prefix = fmt::format("{}{}:", kCustomBrainRefPrefix, brain_id);
    if (reference.substr(0, prefix.size()) != prefix) return false;
    return parses_as_uuid(reference.substr(prefix.size()));
}

void set_vault_call_hook(VaultCallHook hook) {
    std::lock_guard lock(g_hook_mutex);
    g_hook = hook ? std::make_shared<const VaultCallHook>(std::move(hook)) : nullptr;
}

Result<VaultEntry> vault_entry(std::string_view reference, std::string_view service) {
    runtime::check_off_gui("keyring");
    run_vault_call_hook();
    auto& c = connection();
    if (c.service == nullptr) return Err(Error(fmt::format(kUnavailable, c.failure)));
    return VaultEntry{std::string(service), std::string(reference)};
}

Result<std::optional<std::string>> vault_get(std::string_view reference, std::string_view service) {
    TARNVIK_TRY(validate_secret_ref(reference));
    auto entry = vault_entry(reference, service);
    if (!entry) return Err(std::move(entry).error());
    Attributes attrs(*entry);
    GError* error = nullptr;
    SecretValue* value = secret_service_lookup_sync(connection().service, credential_schema(),
                                                    attrs.table, nullptr, &error);
    if (value == nullptr) {
        if (error != nullptr) return Err(Error(fmt::format(kReadFailed, error_text(error))));
        if (entry_is_locked(attrs))
            return Err(Error(fmt::format(kReadFailed, "o cofre está bloqueado")));
        return std::optional<std::string>();
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string secret(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0);
    secret_value_unref(value);
    if (!text::is_valid_utf8(secret)) {
        return Err(Error(fmt::format(kReadFailed, "a credencial guardada não é texto UTF-8")));
    }
    return std::optional<std::string>(std::move(secret));
}

Status vault_set(std::string_view reference, std::string_view secret, std::string_view service) {
    TARNVIK_TRY(validate_secret_ref(reference));
    if (secret.size() > kMaxSecretBytes || !acceptable_text(secret)) {
        return Err(Error(std::string(kBadSecret)));
    }
    auto entry = vault_entry(reference, service);
    if (!entry) return Err(std::move(entry).error());
    Attributes attrs(*entry);
    std::string label = fmt::format("Tarnvik ({})", reference);
    SecretValue* value =
        secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
    GError* error = nullptr;
    gboolean stored =
        secret_service_store_sync(connection().service, credential_schema(), attrs.table,
                                  SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    if (!stored) return Err(Error(fmt::format(kWriteFailed, error_text(error))));
    if (error != nullptr) g_error_free(error);
    return drop_shadowing_items(attrs, secret);
}

Status vault_delete(std::string_view reference, std::string_view service) {
    TARNVIK_TRY(validate_secret_ref(reference));
    auto entry = vault_entry(reference, service);
    if (!entry) return Err(std::move(entry).error());
    Attributes attrs(*entry);
    GError* error = nullptr;
    // FALSE without an error means there was nothing to delete.
    secret_service_clear_sync(connection().service, credential_schema(), attrs.table, nullptr,
                              &error);
    if (error != nullptr) return Err(Error(fmt::format(kDeleteFailed, error_text(error))));
    return Ok();
}

Result<std::vector<std::string>> vault_references(std::string_view service) {
    TARNVIK_TRY(vault_reachable());
    GHashTable* attrs = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(attrs, g_strdup("service"), g_strndup(service.data(), service.size()));
    GError* error = nullptr;
    GList* items = secret_service_search_sync(connection().service, credential_schema(), attrs,
                                              SECRET_SEARCH_ALL, nullptr, &error);
    g_hash_table_unref(attrs);
    if (error != nullptr) return Err(Error(fmt::format(kReadFailed, error_text(error))));
    std::vector<std::string> out;
    for (GList* l = items; l != nullptr; l = l->next) {
        GHashTable* item_attrs = secret_item_get_attributes(static_cast<SecretItem*>(l->data));
        const auto* user = static_cast<const char*>(g_hash_table_lookup(item_attrs, "username"));
        if (user != nullptr && std::find(out.begin(), out.end(), user) == out.end())
            out.emplace_back(user);
        g_hash_table_unref(item_attrs);
    }
    g_list_free_full(items, g_object_unref);
    return out;
}

Result<std::optional<std::string>> get_builtin_credential(std::string_view name,
                                                          std::string_view service) {
    if (!is_managed_secret_name(name)) return std::optional<std::string>();
    return vault_get(builtin_ref(name), service);
}

std::optional<std::string> load_builtin_credential(std::string_view name,
                                                   std::string_view service) {
    auto got = get_builtin_credential(name, service);
    if (!got) return std::nullopt;
    return std::move(*got);
}

Status store_builtin_credential(std::string_view name, std::string_view secret,
                                std::string_view service) {
    if (!is_managed_secret_name(name)) return Err(Error(std::string(kUnknownName)));
    TARNVIK_TRY(vault_set(builtin_ref(name), secret, service));
    return envstore::rewrite_env_without_key(name);
}

Status delete_builtin_credential(std::string_view name, std::string_view service) {
    if (!is_managed_secret_name(name)) return Err(Error(std::string(kUnknownName)));
    TARNVIK_TRY(envstore::rewrite_env_without_key(name));
    return vault_delete(builtin_ref(name), service);
}

Status vault_reachable() {
    runtime::check_off_gui("keyring");
    run_vault_call_hook();
    auto& c = connection();
    if (c.service == nullptr) return Err(Error(fmt::format(kUnavailable, c.failure)));
    return Ok();
}

Result<size_t> migrate_builtin_credentials(std::string_view service,
                                           const std::atomic<bool>* abandoned) {
    size_t moved = 0;
    std::vector<std::string> failures;
    for (std::string_view name : kManagedSecretNames) {
        if (abandoned != nullptr && abandoned->load()) break;
        auto value = envstore::get(name);
        if (!value || !text::is_valid_utf8(*value)) continue;
        if (text::is_blank(*value)) continue;

        const std::string ref = builtin_ref(name);
        auto stored = vault_get(ref, service);
        // The value in the environment (or the .env file) was set after the stored one was
        // written: it replaces it. Only an identical value needs no write.
        Status written = Ok();
        if (stored) {
            if (!stored->has_value() || **stored != *value)
                written = vault_set(ref, *value, service);
        }
        if (!stored || !written) {
            envstore::unset(name);
            const Error& e = !stored ? stored.error() : written.error();
            failures.push_back(fmt::format("{}: {}", name, e.text()));
            continue;
        }
        auto cleaned = envstore::rewrite_env_without_key(name);
        if (!cleaned) {
            failures.push_back(fmt::format("{}: {}", name, cleaned.error().text()));
            continue;
        }
        ++moved;
    }
    if (!failures.empty()) {
        std::string joined;
        for (const auto& f : failures) {
            if (!joined.empty()) joined += " · ";
            joined += f;
        }
        return Err(Error(
            fmt::format("não foi possível migrar {} credencial(is) para o cofre do sistema: {}",
                        failures.size(), joined)));
    }
    return moved;
}

}  // namespace tarnvik::process_security
