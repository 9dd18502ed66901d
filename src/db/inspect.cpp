#include "db/inspect.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "db/schema.hpp"
#include "db/sqlite/sqlite.hpp"
#include "envstore/envstore.hpp"

namespace tarnvik::db {
namespace {

namespace stdfs = std::filesystem;

bool present(const stdfs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

stdfs::path side_file(const stdfs::path& db, const char* suffix) {
    return stdfs::path(db.native() + suffix);
}

// A URI naming the file exactly: every byte but the plain ones is escaped, so no '?' or '#'
// of the path can become a parameter.
std::string file_uri(const stdfs::path& path, std::string_view query) {
    std::string out = path.is_absolute() ? "file://" : "file:";
    for (unsigned char c : path.native()) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '.' || c == '_' ||
                           c == '~';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("%{:02X}", c);
        }
    }
    out += '?';
    out += query;
    return out;
}

constexpr std::string_view kInspectPrefix = "tarnvik-inspect-";

stdfs::path inspect_root() {
    auto root = envstore::get("TMPDIR");
    return (root && !root->empty() && (*root)[0] == '/') ? stdfs::path(*root) : "/tmp";
}

// The folder itself, opened without following a link and locked exclusively without
// waiting; -1 when it is no folder of ours or another process holds it.
int lock_folder(const stdfs::path& dir) {
    int fd = -1;
    do {
        fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    struct stat st {};
    int locked = -1;
    if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()) {
        do {
            locked = ::flock(fd, LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
    }
    if (locked != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A private folder holding copies of the file and its side files; removed with the object.
// The folder stays locked while the object lives: one whose process was killed is known by
// its free lock and removed at the next start (remove_stale_inspect_copies).
class PrivateCopy {
  public:
    PrivateCopy() = default;
    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;
    ~PrivateCopy() {
        if (!dir_.empty()) {
            std::error_code ec;
            stdfs::remove_all(dir_, ec);
        }
        if (lock_ >= 0) ::close(lock_);
    }

    // The copy of `db` with every side file that exists beside it, or none.
    std::optional<stdfs::path> make(const stdfs::path& db) {
        if (!make_locked_folder()) return std::nullopt;
        const stdfs::path copy = dir_ / "db";
        std::error_code ec;
        if (!stdfs::copy_file(db, copy, ec) || ec) return std::nullopt;
        for (const char* suffix : {"-wal", "-journal"}) {
            const auto side = side_file(db, suffix);
            if (!present(side)) continue;
            if (!stdfs::copy_file(side, side_file(copy, suffix), ec) || ec) return std::nullopt;
        }
        return copy;
    }

  private:
    // Another start's clean-up may take a new folder in the instant before it is locked:
    // then it is gone, and a fresh one is made.
    bool make_locked_folder() {
        for (int attempt = 0; attempt < 4; ++attempt) {
            std::string pattern = (inspect_root() / kInspectPrefix).string() + "XXXXXX";
            std::vector<char> buf(pattern.begin(), pattern.end());
            buf.push_back('\0');
            if (::mkdtemp(buf.data()) == nullptr) return false;
            const stdfs::path dir = buf.data();
            const int fd = lock_folder(dir);
            struct stat held {};
            struct stat named {};
            if (fd >= 0 && ::fstat(fd, &held) == 0 && ::lstat(dir.c_str(), &named) == 0 &&
                held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
                dir_ = dir;
                lock_ = fd;
                return true;
            }
            if (fd >= 0) ::close(fd);
        }
        return false;
    }

    stdfs::path dir_;
    int lock_ = -1;
};

}  // namespace

void remove_stale_inspect_copies() {
    const stdfs::path root = inspect_root();
    DIR* d = ::opendir(root.c_str());
    if (d == nullptr) return;
    std::vector<stdfs::path> found;
    while (const dirent* e = ::readdir(d)) {
        if (std::string_view(e->d_name).starts_with(kInspectPrefix))
            found.push_back(root / e->d_name);
    }
    ::closedir(d);
    for (const auto& dir : found) {
        const int fd = lock_folder(dir);  // held by a running check: left alone
        if (fd < 0) continue;
        std::error_code ec;
        stdfs::remove_all(dir, ec);
        ::close(fd);
    }
}

bool database_path_is_not_a_file(const std::filesystem::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

DbStatus check_database_file_is_ours(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return {};
    const bool wal = present(side_file(path, "-wal"));
    const bool shm = present(side_file(path, "-shm"));
    const bool journal = present(side_file(path, "-journal"));

    PrivateCopy copy;  // outlives the connection on it
    auto open = [&]() -> sqlite::SqlResult<sqlite::Connection> {
        if (journal || (wal && !shm)) {
            // Read-only, SQLite could neither roll the journal back nor index the log
            // without an "-shm" it may write: the copy takes both.
            auto copied = copy.make(path);
            if (!copied) return Err(sqlite::SqliteError{});
            return sqlite::Connection::open(*copied, sqlite::kOpenReadWrite | sqlite::kOpenNoMutex);
        }
        // Without a log the main file holds every page; with one, its index is only read.
        const char* query = wal ? "mode=ro&readonly_shm=1" : "mode=ro&immutable=1";
        return sqlite::Connection::open(
            file_uri(path, query), sqlite::kOpenReadOnly | sqlite::kOpenUri | sqlite::kOpenNoMutex);
    };
    auto conn = open();
    if (!conn) return {};
    auto refusal = database_refusal(*conn);
    if (!refusal || !*refusal) return {};
    return Err(std::move(**refusal));
}

}  // namespace tarnvik::db
