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

}  // namespace tarnvik::db
