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
// pages of the same data. Symbolic links are never followed. The modes change by path,
// without opening the files, so it is safe while connections are open (closing a
// descriptor of our own would drop SQLite's locks).
Status protect_database_file(const std::filesystem::path& db_path);

// Beside the database: "<file>.instance.lock", locked exclusively by the one process that
// uses the database.
inline constexpr const char* kInstanceLockSuffix = ".instance.lock";

// An exclusive lock on the database's instance lock file, held while the object lives.
class InstanceLock {
  public:
    InstanceLock() = default;
    explicit InstanceLock(int fd) : fd_(fd) {}
    InstanceLock(InstanceLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    InstanceLock& operator=(InstanceLock&& o) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

    bool held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

std::filesystem::path instance_lock_path(const std::filesystem::path& db_path);

// Takes the instance lock (the file is created 0600; a symbolic link is refused). Held by
// another process, or another InstanceLock of this one: "o banco {} já está aberto por outra
// instância do Tarnvik; feche-a antes de abrir outra". A second instance would write the
// same tables and close the first one's running tasks as interrupted.
Result<InstanceLock, Error> lock_database_instance(const std::filesystem::path& db_path);

}  // namespace tarnvik::db
