#pragma once
// Where the database file lives, and its protection on disk.
#include <filesystem>

#include "base/result.hpp"

namespace tarnvik::db {

inline constexpr const char* kAppFolderName = "tarnvik-ruvuze";
inline constexpr const char* kDbFileName = "tarnvik.sqlite";

// TARNVIK_DB_PATH when set (as it stands, relative or absolute; empty counts as set), else
// "tarnvik.sqlite" in the application folder of the data directory (XDG_DATA_HOME when it
// is absolute, else ~/.local/share), else in the current directory. Missing parent folders
// are created with mode 0700; the application folder is set to 0700 on every call that
// uses it. The current directory must be readable on every call. Errors are I/O texts.
Result<std::filesystem::path, Error> resolve_db_path();

// Sets the database file to mode 0600 ("cannot protect database {}: {}" on failure) and
// every side file of it that exists ("-wal", "-shm", "-journal") as well: they hold recent
// pages of the same data. Symbolic links are never followed.
Status protect_database_file(const std::filesystem::path& db_path);

}  // namespace tarnvik::db
