#pragma once
// Small helpers the council's ledger writers share (launch, recording, promotion).
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnvik::ui::state {

// An error text as the ledger's outcome takes it: at most 4000 bytes, cut at a character
// boundary (a character count would let a long accented text past the limit).
std::string ledger_error_text(std::string_view detail);
// Milliseconds from `unix_seconds` to now; 0 when now is not after it.
uint64_t elapsed_ms_since(int64_t unix_seconds);

}  // namespace tarnvik::ui::state
