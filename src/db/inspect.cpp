#include "db/inspect.hpp"

#include <sys/stat.h>
#include <unistd.h>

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

// A private folder holding copies of the file and its side files; removed with the object.
class PrivateCopy {
  public:
    PrivateCopy() = default;
    PrivateCopy(const PrivateCopy&) = delete;
    PrivateCopy& operator=(const PrivateCopy&) = delete;
    ~PrivateCopy() {
        if (dir_.empty()) return;
        std::error_code ec;
        stdfs::remove_all(dir_, ec);
    }

    // The copy of `db` with every side file that exists beside it, or none.
    std::optional<stdfs::path> make(const stdfs::path& db) {
        auto root = envstore::get("TMPDIR");
        std::string pattern = (root && !root->empty() && (*root)[0] == '/' ? *root : "/tmp");
        pattern += "/tarnvik-inspect-XXXXXX";
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (::mkdtemp(buf.data()) == nullptr) return std::nullopt;
        dir_ = buf.data();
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
    stdfs::path dir_;
};

}  // namespace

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
