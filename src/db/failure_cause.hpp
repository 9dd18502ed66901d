#pragma once
// What the operator can be told of a failed database call, apart from SQLite's own text.
#include <cstdint>

namespace tarnvik::db {

// The file busy or locked by another connection, a database that can only be read, a full
// disk, or anything else.
enum class DbFailureCause : uint8_t { Other, InUse, ReadOnly, DiskFull };

// The cause of an error of SQLite's with this primary result code.
DbFailureCause failure_cause_of_code(int primary_code);

}  // namespace tarnvik::db
