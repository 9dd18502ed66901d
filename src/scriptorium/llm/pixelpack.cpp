/*
 * Adapts the image subsystem's page renderer to the request's page structure and encodes PNG bytes
 * as Base64 for a JSON body.
 */
#include "scriptorium/llm/pixelpack.hpp"

#include <algorithm>

#include "ai/pixelpack/pixelpack.hpp"

namespace tarnvik::scriptorium::llm {

std::optional<PixelpackPages> pixelpack_context(std::string_view context) {
    auto packed = ai::pixelpack::pixelpack_context(context);
    if (!packed) return std::nullopt;
    PixelpackPages pages;
    pages.text = std::move(packed->text);
    pages.page_pngs = std::move(packed->pages);
    // A negative saving becomes 0, because casting it to unsigned would give a huge count.
    pages.tokens_saved = static_cast<uint64_t>(std::max<int64_t>(packed->tokens_saved, 0));
    return pages;
}

std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of four characters: 4 bytes reserve 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    auto byte = [&](size_t k) {
        // Going through unsigned char stops bytes from 0x80 up being sign-extended over their
        // neighbours in the 24-bit group.
        return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k]));
    };
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes become four 6-bit indexes, so "Man" encodes as "TWFu".
        uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    size_t rest = bytes.size() - i;
    // One byte left fills two characters: "M" gives "TQ==".
    if (rest == 1) {
        uint32_t v = byte(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        // Two bytes left fill three characters: "Ma" gives "TWE=".
        uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

}  // namespace tarnvik::scriptorium::llm
