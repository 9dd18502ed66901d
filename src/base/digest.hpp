#pragma once
// Content digests shared by every module.
#include <string>
#include <string_view>

namespace tarnvik {

// The 64 lower-case hexadecimal digits of the SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace tarnvik
