#pragma once
#include <string>

namespace tarnvik {

// A random version-4 UUID in its hyphenated lower-case form (OpenSSL's RAND_bytes).
std::string new_uuid_v4();

// "prefix-" followed by a new version-4 UUID, the form of every record identifier.
std::string new_prefixed_id(const std::string& prefix);

}  // namespace tarnvik
