#pragma once
#include <filesystem>

#include "base/result.hpp"
#include "db/path.hpp"
#include "db/pool.hpp"

namespace tarnvik::desktop {

// The fatal context of the database preparation (pool, first checkout, file protection,
// schema): creating the SQLite connection pool failed.
inline constexpr const char* kPoolContext = "Falha ao criar o pool de conexões SQLite";
inline constexpr const char* kDbPathContext = "Falha ao resolver o caminho do banco SQLite";
inline constexpr const char* kGuiContext = "Falha ao iniciar a interface nativa";

// The database as start-up prepares it (steps 6 to 9): first the judgement of whether the
// file is ours, made without touching it (a refused file, its side files and its folder stay
// exactly as they were), then the instance lock beside the file
// (a second instance on the same file is refused), the pool with its 8 connections, then
// on one of them the file protection and the schema. The lock must live as long as the
// pool is used. Errors go under kPoolContext.
struct PreparedDatabase {
    db::InstanceLock lock;
    db::DbPool pool;
};
Result<PreparedDatabase> prepare_database(const std::filesystem::path& path);

// Start-up in its fixed order on the main thread, then the GUI event loop until the window
// closes. An error is fatal: nothing of the GUI is shown after a failure before the loop.
Status run();

// Runs `run`, prints a fatal error to standard error and ends the process with status 0
// or 1.
[[noreturn]] void process_entry();

}  // namespace tarnvik::desktop
