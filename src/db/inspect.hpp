#pragma once
// Whether the file at a database path is ours, judged before anything of ours touches it.
#include <filesystem>

#include "db/error.hpp"

namespace tarnvik::db {

// The refusal of check_database_is_ours for the file at `path`, judged without a single
// write to the file, its "-wal", "-shm" and "-journal" side files or its folder: another
// program's file must stay exactly as it was, pages still in its write-ahead log included.
// The file is read in place through read-only descriptors only (a write-ahead log through
// its "-shm" opened read-only); where SQLite could not read it so (a log without its
// "-shm", a rollback journal it would have to roll back), a private copy of the file and
// its side files is judged instead. A missing or empty file (a new database), and one that
// cannot be read at all, are not refused here: the pool opens or refuses them as before.
DbStatus check_database_file_is_ours(const std::filesystem::path& path);

// Removes the private copies ("tarnvik-inspect-*" under TMPDIR, else /tmp) that a check
// killed half-way left behind: whole copies of the conversations. A copy a running check
// holds is locked and stays; links and folders of other users are never followed or touched.
void remove_stale_inspect_copies();

// Whether something other than a regular file stands at `path` itself (a folder, a symbolic
// link, a device): every connection open refuses it, and nothing of ours (logs folder,
// instance lock) may be made beside it. A missing path is a new database, not this.
bool database_path_is_not_a_file(const std::filesystem::path& path);

}  // namespace tarnvik::db
