// An outside SQLite client for tests: a separate process that opens a database file,
// runs the given statements, prints every row ("a|b|c", one per line) and closes the file
// again, as the sqlite3 shell or a backup tool would.
//
//   tarnvik_sqlite_peer <database> <sql>...
#include <cstdio>
#include <string>

#include "db/sqlite/sqlite.hpp"

namespace sq = tarnvik::db::sqlite;

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: tarnvik_sqlite_peer <database> <sql>...\n", stderr);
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
    return 0;
}
