#pragma once
// Long context as page images for the Anthropic request. The page renderer belongs to the
// image subsystem, which is not built yet: `pixelpack_context` gives nothing for now, and
// the request takes whichever function its adapter was built with (tests feed pages).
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

// No pages until the page renderer exists.
std::optional<PixelpackPages> pixelpack_context(std::string_view context);

// Standard Base64 (RFC 4648 alphabet) with its "=" padding.
std::string base64_encode(std::string_view bytes);

}  // namespace tarnvik::scriptorium::llm
