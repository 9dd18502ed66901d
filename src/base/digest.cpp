/*
 * Hashes a byte string in one call and spells the digest as text, two digits for each byte.
 */
#include "base/digest.hpp"

#include <openssl/evp.h>

#include <array>

namespace tarnvik {

std::string sha256_hex(std::string_view bytes) {
    std::array<unsigned char, 32> digest{};
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &len, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(64, '0');
    for (size_t i = 0; i < 32; ++i) {
        // High four bits first: byte 0xA7 becomes 'a', then '7'.
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0F];
    }
    return out;
}

}  // namespace tarnvik
