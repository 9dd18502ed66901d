/*
 * Collects the provider keys, the extra check's answer, the state of the read and the full key set
 * into one CredentialsRead. A read from the keyring and a read from keys already in hand both end
 * in read_through, so an answer in time and a late one give records of the same form.
 */
#include "ui/services/credentials_read.hpp"

#include <utility>

#include "process_security/credential_store.hpp"

namespace tarnvik::ui::services {
namespace {

// The lookups must come first: the keyring is called at the first of them, so the failure and the
// key set are asked for only afterwards. The KeyReader refers to the caller's reader, so
// also_check must not keep it beyond its call.
CredentialsRead read_through(KeyringReader& reader, const AlsoCheck& also_check) {
    const KeyReader read = [&reader](std::string_view name) { return reader(name); };
    CredentialsRead out;
    out.provider_keys = ai::read_provider_keys(read);
    if (also_check) out.also = also_check(read);
    out.keys = reader.keys();
    out.stored = reader.shared();
    return out;
}

}  // namespace

KeyringReader::KeyringReader(std::string service, process_security::LateKeys late)
    : reader_(std::move(service), std::move(late)) {}

KeyringReader::KeyringReader(process_security::BuiltinKeys known) : reader_(std::move(known)) {}

std::optional<std::string> KeyringReader::operator()(std::string_view name) {
    return reader_(name);
}

common::KeysRead KeyringReader::keys() {
    common::KeysRead keys;
    const auto& failure = reader_.failure();
    keys.state = failure ? common::KeysRead::State::Unanswered : common::KeysRead::State::Read;
    if (failure) keys.failure = *failure;
    return keys;
}

SharedKeys KeyringReader::shared() {
    return std::make_shared<const process_security::BuiltinKeys>(reader_.keys());
}

CredentialsRead read_credentials(const std::string& service, const AlsoCheck& also_check,
                                 LateCredentials late) {
    process_security::LateKeys late_keys;
    if (late) {
        // Runs after read_credentials may have returned, so it holds its own copies of also_check
        // and late instead of references to the arguments.
        late_keys = [also_check, late = std::move(late)](process_security::BuiltinKeys keys) {
            late(credentials_of(std::move(keys), also_check));
        };
    }
    KeyringReader reader(service, std::move(late_keys));
    return read_through(reader, also_check);
}

CredentialsRead credentials_of(process_security::BuiltinKeys known, const AlsoCheck& also_check) {
    KeyringReader reader(std::move(known));
    return read_through(reader, also_check);
}

// The returned reader shares ownership of the keys, so it stays valid after the CredentialsRead
// they came from is gone.
KeyReader reader_of(SharedKeys keys) {
    return [keys = std::move(keys)](std::string_view name) -> std::optional<std::string> {
        if (!keys) return std::nullopt;
        if (const std::string* key = keys->find(name)) return *key;
        return std::nullopt;
    };
}

// Here stored stays null, which reader_of accepts: its reader then finds no key.
CredentialsRead credentials_unread(std::string cause) {
    CredentialsRead out;
    out.keys.state = common::KeysRead::State::Unanswered;
    out.keys.failure = std::move(cause);
    return out;
}

}  // namespace tarnvik::ui::services
