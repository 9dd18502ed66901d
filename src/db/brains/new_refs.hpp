#pragma once
// The keyring entries that saves and key moves of custom brains are about to write, recorded
// in `custom_brain_new_refs` before each keyring write and dropped once a row names the entry
// or the entry is gone again: what a save killed in between leaves there, and start-up's
// clean-up (remove_orphan_custom_brain_entries, brains.hpp) removes those entries.
//
// Each record also names the database file that made it (database_file_identity). A copy of
// the database (a backup, a trial profile) taken while a save of the original waits on the
// keyring holds the same record and no row naming the entry, which the original's brain is
// about to use: only the file that made a record removes its entry.
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "db/sqlite/fwd.hpp"

namespace tarnvik::db::brains {

// Creates the record table, and its `database_file` column, when missing.
Status ensure_new_refs_table(sqlite::Connection& conn);

// What tells the database file the connection has open from any copy of it: its inode and
// birth time, or its device and inode where the file system keeps no birth time. A copy (cp,
// a backup tool, VACUUM INTO, a restore) is a file of its own with its own; the file moved
// within its file system keeps them. None for an in-memory or temporary database, or when the
// file cannot be read.
std::optional<std::string> database_file_identity(sqlite::Connection& conn);

// Records a reference about to be written, with this file's identity ('' when it has none: a
// record no start can claim), so the next start on this file can find its entry again.
Status record_new_ref(sqlite::Connection& conn, const std::string& ref);

// A new reference is settled: a row names it, or its entry is gone. A record left behind
// only makes the next start look for an entry again.
void settle_new_ref(sqlite::Connection& conn, const std::optional<std::string>& ref);

// Removes the entry of a reference made by a failed operation, then its record; a failure
// leaves both (the next start removes the entry).
void forget_new_ref(sqlite::Connection& conn, const std::optional<std::string>& ref,
                    std::string_view vault_service);

// Removes the entry of every reference this file recorded that no row names, and drops every
// record of another file (a copy's inherited ones) without touching its entry. Stops before
// the next record once `stop` is set. Returns the number of entries removed. The tables must
// exist.
Result<size_t> remove_own_orphan_entries(sqlite::Connection& conn, std::string_view vault_service,
                                         const std::atomic<bool>* stop);

}  // namespace tarnvik::db::brains
