#pragma once
// A cheap bound on how many values a JSON text would make once parsed: one linear scan,
// no allocation. A parsed tree costs tens of bytes a value whatever the text's size, so
// readers of outside files check this bound before parsing to keep memory in proportion.
#include <cstddef>
#include <string_view>

namespace tarnvik::json_nodes {

// At least the number of values and members in `text` (containers, scalars and keys),
// at most about twice that; counts the structural bytes outside strings.
size_t upper_bound(std::string_view text);

}  // namespace tarnvik::json_nodes
