#include "db/path.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/fs.hpp"
#include "envstore/envstore.hpp"

namespace tarnvik::db {
namespace {

std::optional<std::filesystem::path> home_dir() {
    std::string home = envstore::get_or_empty("HOME");
    if (!home.empty()) return std::filesystem::path(home);
    struct passwd pw {};
    struct passwd* out = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &out) == 0 && out != nullptr &&
        out->pw_dir != nullptr && out->pw_dir[0] != '\0') {
        return std::filesystem::path(out->pw_dir);
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> data_dir() {
    std::string xdg = envstore::get_or_empty("XDG_DATA_HOME");
    if (!xdg.empty() && xdg[0] == '/') return std::filesystem::path(xdg);
    if (auto home = home_dir()) return *home / ".local/share";
    return std::nullopt;
}

// fchmod through a descriptor opened without following a final symbolic link. ENOENT is
// reported as such so callers can skip absent side files.
int chmod_nofollow(const std::filesystem::path& p, mode_t mode) {
    int fd = ::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return errno;
    int rc = ::fchmod(fd, mode) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

}  // namespace

Result<std::filesystem::path, Error> resolve_db_path() {
    std::optional<std::string> var = envstore::get("TARNVIK_DB_PATH");
    std::optional<std::filesystem::path> app_dir;
    if (auto d = data_dir()) app_dir = *d / kAppFolderName;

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

}  // namespace tarnvik::db
