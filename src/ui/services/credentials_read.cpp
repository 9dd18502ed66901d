#include "ui/services/credentials_read.hpp"

#include <map>
#include <utility>

#include "process_security/credential_store.hpp"
#include "ui/services/key_save.hpp"

namespace tarnvik::ui::services {

CredentialsRead read_credentials(const std::string& service,
                                 const std::function<bool(const KeyReader&)>& also_check) {
    std::map<std::string, std::optional<std::string>, std::less<>> read;
    CredentialsRead out;
    out.keys.state = common::KeysRead::State::Read;
    KeyReader read_once = [&](std::string_view name) -> std::optional<std::string> {
        auto it = read.find(name);
        if (it != read.end()) return it->second;
        std::optional<std::string> value;
        if (!out.keys.unanswered()) {
            auto got = process_security::get_builtin_credential(name, service);
            if (got) {
                value = std::move(*got);
            } else {
                out.keys.state = common::KeysRead::State::Unanswered;
                out.keys.failure = got.error().display_chain();
            }
        }
        return read.emplace(std::string(name), std::move(value)).first->second;
    };
    out.credentials = common::provider_credentials_from_env(read_once);
    if (also_check) out.also = also_check(read_once);
    for (auto& entry : read) {
        if (entry.second) wipe_secret(*entry.second);
    }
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
