#pragma once
// The two moves of provider keys into the credential store that start-up runs (steps 10 and
// 13). Each answers how many keys moved, or an error text.
#include <cstddef>
#include <string>

#include "base/result.hpp"
#include "db/pool.hpp"

namespace tarnvik::desktop {

// Provider keys from the environment and the .env file into the credential store.
Result<size_t, std::string> move_builtin_credentials();

// Custom-brain keys from the database into the credential store, on `conn`.
Result<size_t, std::string> move_custom_brain_keys(db::DbConn& conn);

}  // namespace tarnvik::desktop
