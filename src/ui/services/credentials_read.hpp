#pragma once
// The one read of the provider keys from the credential store, with whatever else needs the
// same entries (the research key check) served from the same reads.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "process_security/credential_store.hpp"
#include "ui/common/brains.hpp"

namespace tarnvik::ui::services {

using KeyReader = std::function<std::optional<std::string>(std::string_view)>;

// Reads provider keys from `service` through one process_security::BuiltinKeyReader (each
// entry once; once one read fails the rest are not asked for), and `keys()` says how far
// they are known.
class KeyringReader {
  public:
    explicit KeyringReader(std::string service);
    std::optional<std::string> operator()(std::string_view name);
    common::KeysRead keys() const;

  private:
    process_security::BuiltinKeyReader reader_;
};

// The keys alone: the settings they go with are the ones the window holds when the read
// lands, not the ones of when it began.
struct CredentialsRead {
    ai::ProviderKeys provider_keys;
    common::KeysRead keys;
    bool also = false;  // what `also_check` said of the same entries
};

// Reads the provider keys from `service` through one KeyringReader; `also_check` reads
// through the same reader.
CredentialsRead read_credentials(const std::string& service,
                                 const std::function<bool(const KeyReader&)>& also_check);

// What is known when nothing could be read: no keys, and why.
CredentialsRead credentials_unread(std::string cause);

}  // namespace tarnvik::ui::services
