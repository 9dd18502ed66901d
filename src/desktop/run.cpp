#include "desktop/run.hpp"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "base/version.hpp"
#include "db/inspect.hpp"
#include "db/open.hpp"
#include "db/path.hpp"
#include "db/pool.hpp"
#include "db/schema.hpp"
#include "desktop/app_flavor.hpp"
#include "desktop/app_version.hpp"
#include "desktop/fatal_error.hpp"
#include "desktop/gui_start.hpp"
#include "desktop/startup_links.hpp"
#include "desktop/termination.hpp"
#include "envstore/dotenv/dotenv.hpp"
#include "log/log.hpp"
#include "log/targets.hpp"
#include "runtime/leave.hpp"
#include "runtime/pool.hpp"
#include "telemetry/logging.hpp"
#include "telemetry/panic.hpp"

namespace tarnvik::desktop {
namespace {

constexpr auto kTarget = log::targets::kDesktop;

// Step 2: before logging exists, so a failure (no file, unreadable, a bad line) is dropped;
// the lines before a bad one stay applied. A stop at the substitution bounds, and a file
// refused whole (not regular, too large), are handed back to be logged once logging runs:
// the operator must learn that the file, or the rest of it, was not read.
std::optional<std::string> load_env_file_quietly() {
    auto path = envstore::locate_env_file();
    if (!path) return std::nullopt;
    // A rewrite killed half-way left a whole copy of the file, keys included.
    envstore::remove_stale_env_temporaries(*path);
    auto loaded = envstore::load_env_file(*path);
    if (loaded) return std::nullopt;
    using K = envstore::EnvLoadError::Kind;
    // A file that is there but cannot be taken at all is said in the window: none of its
    // settings apply, and every write of the panels to it fails.
    if (loaded.error().kind == K::NotRegular || loaded.error().kind == K::TooLarge) {
        envstore::record_env_file_skipped(
            envstore::EnvFileSkipped{*path, loaded.error().kind == K::TooLarge});
        return loaded.error().text();
    }
    if (loaded.error().kind == K::ExpansionLimit) return loaded.error().text();
    return std::nullopt;
}

// The logs folder goes beside an accepted database only: the folder of another program's
// file, or of a folder or link the pool will refuse, is left as it was.
Result<std::filesystem::path> resolve_db_path_for_logs() {
    auto path = db::resolve_db_path();
    if (!path) return path;
    if (db::database_path_is_not_a_file(*path))
        return Err(Error("o caminho do banco não é um arquivo regular"));
    if (auto ours = db::check_database_file_is_ours(*path); !ours)
        return Err(ours.error().to_error());
    return path;
}

void log_version_change(const Result<VersionChange, db::DbError>& change) {
    if (!change) {
        log::warn(kTarget, "Não foi possível registrar a versão do boot",
                  {log::display("error", change.error().display())});
        return;
    }
    std::string running = parse_semver(kAppVersion).value_or(AppVersion{}).to_string();
    switch (change->kind) {
        case VersionChange::Kind::Upgraded:
            log::info(kTarget, "Tarnvik atualizado",
                      {log::display("from", change->previous.to_string()),
                       log::display("para", running)});
            break;
        case VersionChange::Kind::Downgraded:
            log::warn(kTarget, "Versão instalada é ANTERIOR à que gravou este banco",
                      {log::display("from", change->previous.to_string()),
                       log::display("para", running)});
            break;
        case VersionChange::Kind::FirstRecord:
        case VersionChange::Kind::Unchanged:
            break;
    }
}

}  // namespace

Result<PreparedDatabase> prepare_database(const std::filesystem::path& path) {
    // Without a file name there is nothing to lock; the protection below refuses it.
    db::InstanceLock lock;
    // A folder or a link there is refused by the pool below: no lock file goes beside it.
    if (path.has_filename() && !db::database_path_is_not_a_file(path)) {
        // Judged before the lock file, the pool or anything else touches the file or its
        // folder: a refused file keeps its bytes, its side files and its folder as they were.
        if (auto ours = db::check_database_file_is_ours(path); !ours)
            return Err(ours.error().to_error());
        auto locked = db::lock_database_instance(path);
        if (!locked) return Err(std::move(locked).error());
        lock = std::move(*locked);
    }
    auto pool = db::DbPool::builder(path).build();
    if (!pool) return Err(pool.error().to_error());
    auto conn = db::pool_checkout(*pool);
    if (!conn) return Err(conn.error().to_error());
    // A file that is not ours keeps even its mode.
    if (auto ours = db::check_database_is_ours(*conn); !ours) return Err(ours.error().to_error());
    TARNVIK_TRY(db::protect_database_file(path));
    auto opened = db::open_database(*conn);
    if (!opened) return Err(opened.error().to_error());
    return PreparedDatabase{std::move(lock), std::move(*pool)};
}

Status run() {
    // 1. The application flavor.
    TARNVIK_TRY(init_app_flavor(AppFlavor::Desktop));

    // 2. The .env file, without overriding what the environment already holds.
    std::optional<std::string> env_stop = load_env_file_quietly();

    // 3. Logging (which finds the logs folder beside the database), then the panic hook.
    telemetry::init_logging(resolve_db_path_for_logs);
    telemetry::install_panic_hook();
    install_qt_log_bridge();
    // SIGTERM, SIGINT or SIGHUP from here on ends the process: before the window at once
    // (nothing is there to store yet), then through the window's clean close. Start-up's
    // own writes are each whole or absent when cut (the schema in its transactions, a key
    // in the keyring before it leaves the .env file, which is replaced whole); a key move
    // is let reach its next key, and a copy of the .env file that a cut rewrite left goes.
    (void)catch_termination_signal();
    end_start_up_on_termination([] {
        stop_keyring_moves();
        if (auto env = envstore::locate_env_file()) envstore::remove_stale_env_temporaries(*env);
    });
    // A background job that throws ends as its failure message; its cause goes to the log.
    runtime::set_job_failure_reporter([](std::string_view job, std::string_view cause) {
        log::error(kTarget, "Tarefa em segundo plano falhou",
                   {log::display("job", job), log::display("error", cause)});
    });

    // 4.
    log::info(kTarget, "Inicializando Tarnvik",
              {log::text("artifact", "Tarnvik"), log::text("version", kAppVersion)});
    if (env_stop) {
        log::warn(kTarget, "Carregamento do .env interrompido", {log::display("error", *env_stop)});
    }

    // 5.
    auto path = db::resolve_db_path();
    if (!path) return Err(std::move(path).error().context(kDbPathContext));

    // A check killed half-way left its private copy of the conversations behind.
    db::remove_stale_inspect_copies();

    // 6-9. The instance lock stays held until the process ends, also while pool threads
    // still write after the window closed (the process ends without exit handlers).
    auto prepared = prepare_database(*path);
    if (!prepared) return Err(std::move(prepared).error().context(kPoolContext));
    static db::InstanceLock held_lock;
    held_lock = std::move(prepared->lock);
    db::DbPool* pool = &prepared->pool;

    // 10. Provider keys into the credential store; start-up goes on whatever happens, and
    // waits for a keyring that does not answer (locked) only a bounded time.
    BuiltinMove builtin = move_builtin_credentials();
    bool custom_timed_out = false;
    if (builtin.unreachable) {
        log::warn(kTarget, "Cofre do sistema indisponível: as chaves de provedores ficam sem uso",
                  {log::display("error", *builtin.unreachable)});
    }
    if (!builtin.outcome) {
        log::warn(kTarget, "O cofre do sistema não respondeu a tempo; as chaves continuam no .env",
                  {log::unum("wait_s", static_cast<uint64_t>(kKeyringWait.count()))});
    } else if (auto& moved = *builtin.outcome) {
        if (*moved > 0) {
            log::info(kTarget, "Credenciais legadas migradas para o cofre do sistema",
                      {log::unum("count", *moved)});
        }
    } else {
        log::error(kTarget, "Migração de credenciais built-in incompleta",
                   {log::display("error", moved.error())});
    }

    // 11-13. Version bookkeeping and custom-brain keys share one connection; without one
    // both are skipped silently. A keyring that did not answer is not asked again.
    if (auto conn = db::pool_checkout(*pool)) {
        log_version_change(record_app_version(*conn));
        auto custom = builtin.outcome ? move_custom_brain_keys(std::move(*conn)) : std::nullopt;
        if (!custom) {
            if (builtin.outcome) {
                log::warn(kTarget,
                          "O cofre do sistema não respondeu a tempo; as chaves custom continuam no "
                          "banco",
                          {log::unum("wait_s", static_cast<uint64_t>(kKeyringWait.count()))});
                custom_timed_out = true;
            }
        } else if (auto& moved = *custom) {
            if (*moved > 0) {
                log::info(kTarget, "Credenciais custom migradas para o cofre do sistema",
                          {log::unum("count", *moved)});
            }
        } else {
            log::error(kTarget, "Migração de credenciais custom incompleta",
                       {log::display("error", moved.error())});
        }
    }

    // 14.
    log::info(kTarget, "Banco de Dados SQLite conectado via pool",
              {log::text("artifact", "Tarnvik"), log::display("path", path->string())});

    // 15. The GUI owns the main thread until the window closes.
    auto gui = run_gui(*pool, keyring_notice(builtin, custom_timed_out));
    if (!gui) return Err(std::move(gui).error().context(kGuiContext));
    return Ok();
}

void process_entry() {
    int status = 0;
    if (auto r = run(); !r) {
        std::fflush(stdout);
        std::string report = format_fatal_error(r.error());
        std::fputs(report.c_str(), stderr);
        std::fflush(stderr);
        // Started from the desktop, nobody reads standard error: the same text in a window.
        // A toolkit that failed to start cannot show it.
        if (r.error().chain().front() != kGuiContext) (void)show_fatal_error_window(report);
        status = 1;
    }
    // Everything of ours is closed by now; pool threads may still be busy, and a key move
    // start-up stopped waiting for may still be at the keyring.
    stop_keyring_moves();
    runtime::leave_process(status);
}

}  // namespace tarnvik::desktop
