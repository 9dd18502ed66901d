#pragma once
// The one read of the provider keys from the credential store, with whatever else needs the
// same entries (the research key check) served from the same reads.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "ui/common/brains.hpp"

namespace tarnvik::ui::services {

using KeyReader = std::function<std::optional<std::string>(std::string_view)>;

// Reads provider keys from `service`, each entry once (a locked keyring holds every read);
// once one read fails the rest are not asked for, since each would raise the unlock prompt
// again, and `keys()` says so. The copies it holds are wiped when it goes.
class KeyringReader {
  public:
    explicit KeyringReader(std::string service);
    KeyringReader(const KeyringReader&) = delete;
    KeyringReader& operator=(const KeyringReader&) = delete;
    ~KeyringReader();
    std::optional<std::string> operator()(std::string_view name);
    const common::KeysRead& keys() const { return keys_; }

  private:
    std::string service_;
    std::map<std::string, std::optional<std::string>, std::less<>> read_;
    common::KeysRead keys_;
};

struct CredentialsRead {
    common::ProviderCredentials credentials;
    common::KeysRead keys;
    bool also = false;  // what `also_check` said of the same entries
};

// Reads the provider settings with their keys from `service` through one KeyringReader;
// `also_check` reads through the same reader.
CredentialsRead read_credentials(const std::string& service,
                                 const std::function<bool(const KeyReader&)>& also_check);

// What is known when nothing could be read: the settings without keys, and why.
CredentialsRead credentials_unread(std::string cause);

}  // namespace tarnvik::ui::services
