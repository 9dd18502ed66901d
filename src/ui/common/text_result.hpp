#pragma once
// The result every message payload uses for a failure the operator reads, and the stand-in
// of a secret field in the diagnostic text form.
#include <string>

#include "base/result.hpp"

namespace tarnvik::ui::common {

// A success value, or an operator-facing failure text.
template <class T>
using TextResult = Result<T, std::string>;

// Stands for a secret payload in the diagnostic text form, which prints "<redacted>".
struct Redacted {};
inline constexpr Redacted kRedacted{};

}  // namespace tarnvik::ui::common
