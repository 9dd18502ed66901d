#include "db/path.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "envstore/envstore.hpp"
#include "envstore/user_dirs.hpp"

namespace tarnvik::db {
namespace {

// A mode change by path that does not follow a final symbolic link (refused with ELOOP).
// No descriptor of the file is opened and closed here: closing any descriptor of a file
// drops every POSIX lock this process holds on it, so SQLite's locks of the open pool
// would be gone and another process could delete the write-ahead log under it. ENOENT is
// reported as such so callers can skip absent side files.
int chmod_nofollow(const std::filesystem::path& p, mode_t mode) {
    while (true) {
        if (::fchmodat(AT_FDCWD, p.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0) return 0;
        int e = errno;
        if (e == EINTR) continue;
        // The C library answers so for a symbolic link, whose own mode cannot change.
        if (e == EOPNOTSUPP || e == ENOTSUP) return ELOOP;
        return e;
    }
}

}  // namespace

Result<std::filesystem::path, Error> resolve_db_path() {
    std::optional<std::string> var = envstore::get("TARNVIK_DB_PATH");
    std::optional<std::filesystem::path> app_dir;
    if (auto d = envstore::user_data_dir()) app_dir = *d / kAppFolderName;

    std::vector<char> cwd_buf(4096);
    while (::getcwd(cwd_buf.data(), cwd_buf.size()) == nullptr) {
        if (errno != ERANGE || cwd_buf.size() > (1u << 20)) {
            return Err(Error(
                fmt::format("cannot read the current directory: {}", fs::os_error_text(errno))));
        }
        cwd_buf.resize(cwd_buf.size() * 2);
    }
    std::filesystem::path cwd(cwd_buf.data());

    std::filesystem::path path;
    if (var) {
        path = *var;
    } else if (app_dir) {
        path = *app_dir / kDbFileName;
    } else {
        path = cwd / kDbFileName;
    }

    // Folders made for the database are private: they end up holding the file, its
    // write-ahead log and the logs folder.
    if (path.has_parent_path()) {
        if (auto st = fs::create_dirs_private(path.parent_path()); !st)
            return Err(std::move(st).error());
    }
    if (!var && app_dir) {
        if (::chmod(app_dir->c_str(), 0700) != 0) {
            return Err(Error(fmt::format("{}: {}", app_dir->string(), fs::os_error_text(errno))));
        }
    }
    return path;
}

Status protect_database_file(const std::filesystem::path& db_path) {
    if (int e = chmod_nofollow(db_path, 0600); e != 0) {
        return Err(Error(
            fmt::format("cannot protect database {}: {}", db_path.string(), fs::os_error_text(e))));
    }
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
        std::filesystem::path side = db_path.string() + suffix;
        int e = chmod_nofollow(side, 0600);
        if (e == 0 || e == ENOENT) continue;
        return Err(Error(
            fmt::format("cannot protect database {}: {}", side.string(), fs::os_error_text(e))));
    }
    return Ok();
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

InstanceLock& InstanceLock::operator=(InstanceLock&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

std::filesystem::path instance_lock_path(const std::filesystem::path& db_path) {
    return db_path.string() + kInstanceLockSuffix;
}

Result<InstanceLock, Error> lock_database_instance(const std::filesystem::path& db_path) {
    const std::filesystem::path lock_path = instance_lock_path(db_path);
    int fd = -1;
    while (true) {
        fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
        if (fd >= 0 || errno != EINTR) break;
    }
    if (fd < 0) {
        return Err(Error(fmt::format("não foi possível criar a trava do banco {}: {}",
                                     lock_path.string(), fs::os_error_text(errno))));
    }
    InstanceLock lock(fd);
    // flock, not fcntl: a BSD lock belongs to this open file and never mixes with the POSIX
    // locks that SQLite keeps on the database itself.
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int e = errno;
        if (e == EINTR) continue;
        if (e == EWOULDBLOCK) {
            return Err(Error(fmt::format(
                "o banco {} já está aberto por outra instância do Tarnvik; feche-a antes de "
                "abrir outra",
                db_path.string())));
        }
        return Err(Error(fmt::format("não foi possível travar o banco {}: {}", lock_path.string(),
                                     fs::os_error_text(e))));
    }
    return lock;
}

}  // namespace tarnvik::db
