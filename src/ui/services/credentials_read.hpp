#pragma once
// The one read of the provider keys from the credential store (one call of the keyring), with
// whatever else needs the same entries (the research key check) served from the same read.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "process_security/credential_store.hpp"
#include "ui/common/brains.hpp"

namespace tarnvik::ui::services {

using KeyReader = std::function<std::optional<std::string>(std::string_view)>;

// Every managed key one read found, shared by what takes its share of them after the read
// (the Brains cards' masked endings, the research worker's build); never changed once made.
using SharedKeys = std::shared_ptr<const process_security::BuiltinKeys>;

// Reads the keys of `keys` (none while it is empty): the shared read's reader.
KeyReader reader_of(SharedKeys keys);

// Reads provider keys from `service` through one process_security::BuiltinKeyReader (one call
// of the keyring at its first use), or from keys already read; `keys()` says how far they
// are known.
class KeyringReader {
  public:
    explicit KeyringReader(std::string service, process_security::LateKeys late = {});
    explicit KeyringReader(process_security::BuiltinKeys known);
    std::optional<std::string> operator()(std::string_view name);
    common::KeysRead keys();
    // Every key the read found.
    SharedKeys shared();

  private:
    process_security::BuiltinKeyReader reader_;
};

// The keys alone: the settings they go with are the ones the window holds when the read
// lands, not the ones of when it began.
struct CredentialsRead {
    ai::ProviderKeys provider_keys;
    common::KeysRead keys;
    bool also = false;  // what `also_check` said of the same entries
    SharedKeys stored;  // every key read (none when nothing was read)
};

using AlsoCheck = std::function<bool(const KeyReader&)>;
// Where a read whose caller stopped waiting at the bound delivers, once the keyring answers,
// what it then read (on the keyring's thread: it must not block there).
using LateCredentials = std::function<void(CredentialsRead)>;

// Reads the provider keys from `service` through one KeyringReader; `also_check` reads
// through the same reader. With `late`, an answer that comes after the bound goes there.
CredentialsRead read_credentials(const std::string& service, const AlsoCheck& also_check,
                                 LateCredentials late = {});

// The same from keys already read.
CredentialsRead credentials_of(process_security::BuiltinKeys known, const AlsoCheck& also_check);

// What is known when nothing could be read: no keys, and why.
CredentialsRead credentials_unread(std::string cause);

}  // namespace tarnvik::ui::services
