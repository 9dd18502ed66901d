#pragma once
// Brain keys of the test states: a built-in provider id, or "custom:{id}".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tarnvik::ui::panels {

// The id after "custom:": an optional sign, then decimal digits only, within 64 bits.
std::optional<int64_t> parse_custom_brain_id(std::string_view brain_id);

// "custom:{id}".
std::string custom_brain_key(int64_t id);

}  // namespace tarnvik::ui::panels

namespace tarnvik::ui::panels {

// A model id that may be written to .env and offered as a chip: a letter or digit, then at
// most 255 of letters, digits and "._:/@+-".
bool is_acceptable_model_id(std::string_view id);

}  // namespace tarnvik::ui::panels

namespace tarnvik::ui::panels {

// The provider id of a built-in key variable ("OPENAI_API_KEY" gives "openai"); exact and
// case-sensitive; none for every other name.
std::optional<std::string_view> provider_id_for_env_key(std::string_view name);

}  // namespace tarnvik::ui::panels
