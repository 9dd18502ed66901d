// An outside SQLite client for tests: a separate process that opens a database file,
// runs the given statements, prints every row ("a|b|c", one per line) and closes the file
// again, as the sqlite3 shell or a backup tool would. With --no-close it ends without
// closing the file, as a killed program does: its write-ahead log keeps the frames not yet
// checkpointed, and its "-wal" and "-shm" stay.
//
//   tarnvik_sqlite_peer [--no-close] <database> <sql>...
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "db/sqlite/sqlite.hpp"

namespace sq = tarnvik::db::sqlite;

int main(int argc, char** argv) {
    const bool no_close = argc > 1 && std::string_view(argv[1]) == "--no-close";
    if (no_close) {
        --argc;
        ++argv;
    }
    if (argc < 3) {
        std::fputs("usage: tarnvik_sqlite_peer [--no-close] <database> <sql>...\n", stderr);
        return 2;
    }
    auto conn = sq::Connection::open(argv[1], sq::kOpenReadWrite);
    if (!conn) {
        std::fprintf(stderr, "%s\n", conn.error().message.c_str());
        return 1;
    }
    conn->set_busy_timeout(5000);
    for (int i = 2; i < argc; ++i) {
        auto st = conn->prepare(argv[i]);
        if (!st) {
            std::fprintf(stderr, "%s\n", st.error().message.c_str());
            return 1;
        }
        while (true) {
            auto row = st->step();
            if (!row) {
                std::fprintf(stderr, "%s\n", row.error().message.c_str());
                return 1;
            }
            if (!*row) break;
            std::string line;
            for (int c = 0; c < st->column_count(); ++c) {
                if (c > 0) line += '|';
                line += st->column_text(c);
            }
            std::printf("%s\n", line.c_str());
        }
    }
    if (no_close) {
        std::fflush(stdout);
        std::_Exit(0);
    }
    return 0;
}
