#pragma once
// How a fatal start-up error reaches the operator's terminal.
#include <string>

#include "base/error.hpp"

namespace tarnvik::desktop {

// "Error: " and the outermost text; then, when there are causes, a blank line, "Caused by:"
// and each cause on its own line indented by four spaces (numbered "0: ", "1: " … when there
// is more than one); a line break at the end. Credential-like words are masked.
std::string format_fatal_error(const Error& error);

}  // namespace tarnvik::desktop
