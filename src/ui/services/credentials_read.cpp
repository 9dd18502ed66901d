#include "ui/services/credentials_read.hpp"

#include <utility>

#include "process_security/credential_store.hpp"

namespace tarnvik::ui::services {

KeyringReader::KeyringReader(std::string service) : reader_(std::move(service)) {}

std::optional<std::string> KeyringReader::operator()(std::string_view name) {
    return reader_(name);
}

common::KeysRead KeyringReader::keys() const {
    common::KeysRead keys;
    keys.state =
        reader_.failure() ? common::KeysRead::State::Unanswered : common::KeysRead::State::Read;
    if (reader_.failure()) keys.failure = *reader_.failure();
    return keys;
}

CredentialsRead read_credentials(const std::string& service,
                                 const std::function<bool(const KeyReader&)>& also_check) {
    KeyringReader reader(service);
    const KeyReader read = [&reader](std::string_view name) { return reader(name); };
    CredentialsRead out;
    out.provider_keys = ai::read_provider_keys(read);
    if (also_check) out.also = also_check(read);
    out.keys = reader.keys();
    return out;
}

CredentialsRead credentials_unread(std::string cause) {
    CredentialsRead out;
    out.keys.state = common::KeysRead::State::Unanswered;
    out.keys.failure = std::move(cause);
    return out;
}

}  // namespace tarnvik::ui::services
