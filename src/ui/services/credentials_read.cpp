#include "ui/services/credentials_read.hpp"

#include <utility>

#include "process_security/credential_store.hpp"
#include "ui/services/key_save.hpp"

namespace tarnvik::ui::services {

KeyringReader::KeyringReader(std::string service) : service_(std::move(service)) {
    keys_.state = common::KeysRead::State::Read;
}

KeyringReader::~KeyringReader() {
    for (auto& entry : read_) {
        if (entry.second) wipe_secret(*entry.second);
    }
}

std::optional<std::string> KeyringReader::operator()(std::string_view name) {
    auto it = read_.find(name);
    if (it != read_.end()) return it->second;
    std::optional<std::string> value;
    if (!keys_.unanswered()) {
        auto got = process_security::get_builtin_credential(name, service_);
        if (got) {
            value = std::move(*got);
        } else {
            keys_.state = common::KeysRead::State::Unanswered;
            keys_.failure = got.error().display_chain();
        }
    }
    return read_.emplace(std::string(name), std::move(value)).first->second;
}

CredentialsRead read_credentials(const std::string& service,
                                 const std::function<bool(const KeyReader&)>& also_check) {
    KeyringReader reader(service);
    const KeyReader read = [&reader](std::string_view name) { return reader(name); };
    CredentialsRead out;
    out.credentials = common::provider_credentials_from_env(read);
    if (also_check) out.also = also_check(read);
    out.keys = reader.keys();
    return out;
}

CredentialsRead credentials_unread(std::string cause) {
    CredentialsRead out;
    out.credentials = common::provider_credentials_from_env(
        [](std::string_view) { return std::optional<std::string>(); });
    out.keys.state = common::KeysRead::State::Unanswered;
    out.keys.failure = std::move(cause);
    return out;
}

}  // namespace tarnvik::ui::services
