#pragma once
// Loading a font from the bytes of a TrueType or OpenType file, so the program can carry
// its faces inside itself. Needs a QGuiApplication.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace tarnvik::ui::kit {

// The family names the font file provides, or an error when the bytes are no font.
Result<std::vector<std::string>> load_font(std::span<const uint8_t> bytes);

}  // namespace tarnvik::ui::kit
