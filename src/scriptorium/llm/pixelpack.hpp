#pragma once
// Long context as page images for the Anthropic request: the image subsystem's page
// renderer, in the form the request body takes. The request uses whichever function its
// adapter was built with (tests feed pages).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnvik::scriptorium::llm {

struct PixelpackPages {
    // A short note, then on the next line the excerpts that stay literal text.
    std::string text;
    std::vector<std::string> page_pngs;  // PNG bytes, in page order
    uint64_t tokens_saved = 0;
};

using Pixelpack = std::function<std::optional<PixelpackPages>(std::string_view context)>;

// The renderer's pages for `context`, or nothing when it declines (switched off, or no
// saving worth the pages).
std::optional<PixelpackPages> pixelpack_context(std::string_view context);

// Standard Base64 (RFC 4648 alphabet) with its "=" padding.
std::string base64_encode(std::string_view bytes);

}  // namespace tarnvik::scriptorium::llm
