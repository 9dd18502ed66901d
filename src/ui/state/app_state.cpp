#include "ui/state/app_state.hpp"

#include <filesystem>

#include <fmt/format.h>
#include "ai/gguf/local_runtime.hpp"
#include "base/text/text.hpp"
#include "db/failure_cause.hpp"
#include "db/sessions.hpp"
#include "db/settings.hpp"

#include "ai/routing.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/chat/draft.hpp"
#include "ui/screens/chat/update.hpp"
#include "ui/screens/council/jobs.hpp"
#include "ui/screens/settings/controls.hpp"
#include "ui/state/log_targets.hpp"
#include "ui/state/record_mappers.hpp"

namespace tarnvik::ui::state {
namespace {

// An unsigned 8-bit decimal: an optional "+", then digits only; none otherwise or above 255.
std::optional<uint8_t> parse_u8(std::string_view s) {
    auto v = text::parse_unsigned_decimal(s, 255);
    if (!v) return std::nullopt;
    return static_cast<uint8_t>(*v);
}

bool setting_is_true(const std::optional<std::string>& v, bool absent) {
    if (!v) return absent;
    return *v == "true";
}

bool is_regular_file_following_links(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_regular_file(std::filesystem::path(path), ec) && !ec;
}

// Brings TARNVIK_GGUF_MMPROJ in line with the chosen model: kept when it names an existing
// file, else the model's projector or nothing; the result is stored as `gguf_mmproj`.
void reconcile_projector(db::DbConn* conn) {
    if (auto current = envstore::get("TARNVIK_GGUF_MMPROJ");
        current && text::is_valid_utf8(*current) && is_regular_file_following_links(*current)) {
        return;
    }
    std::optional<std::filesystem::path> projector;
    if (auto model = ai::gguf::gguf_model_path_from_env())
        projector = ai::gguf::find_companion_mmproj(*model);
    std::string stored;
    if (projector) {
        stored = text::lossy_utf8(projector->string());
        envstore::set("TARNVIK_GGUF_MMPROJ", projector->string());
    } else {
        envstore::unset("TARNVIK_GGUF_MMPROJ");
    }
    if (!conn) return;
    if (auto w = db::set_app_setting(*conn, "gguf_mmproj", stored); !w) {
        log::warn(kStateTarget, "falha ao reconciliar mmproj no boot",
                  {log::display("error", w.error().display())});
    }
}

}  // namespace

PaneGridState PaneGridState::side_by_side(float r) {
    PaneGridState p;
    p.ratio = r;
    return p;
}

void PaneGridState::resize(uint32_t which, float new_ratio) {
    if (which != split) return;
    ratio = new_ratio;
}

common::Instant now_instant() {
    return std::chrono::steady_clock::now();
}

common::WallInstant wall_clock_now() {
    return std::chrono::system_clock::now();
}

db::DbStatus SettingsWriter::write(const db::DbPool& pool, const std::string& key,
                                   const std::string& value, uint64_t ticket) {
    std::lock_guard lock(mu_);
    auto& last = written_[key];
    if (last > ticket) return {};
    auto conn = db::pool_checkout(pool);
    if (!conn) return Err(std::move(conn).error());
    if (auto w = db::set_app_setting(*conn, key, value); !w) return Err(std::move(w).error());
    last = ticket;
    return {};
}

namespace {

AppTask write_setting_job(AppState& s, std::string key, std::string value, uint64_t draft_edit,
                          uint64_t ticket) {
    return AppTask::perform(
        "settings.write", runtime::PoolKind::Blocking,
        [pool = *s.pool, writer = s.settings_writer, key = std::move(key), value = std::move(value),
         ticket, draft_edit, origin = s.screen]() -> Message {
            auto w = writer->write(pool, key, value, ticket);
            common::TextResult<void> result;
            int db_code = 0;
            if (!w) {
                result = Err(w.error().display());
                if (w.error().kind() == db::DbErrorKind::Sqlite) db_code = w.error().code();
            }
            return msg::SettingWritten{key,   draft_edit, origin, std::move(result),
                                       value, ticket,     db_code};
        });
}

// Why a write failed, in the operator's words.
common::Tr write_failure_cause(int db_code) {
    switch (db::failure_cause_of_code(db_code)) {
        case db::DbFailureCause::InUse:
            return {"o banco de dados está em uso por outro programa",
                    "the database is in use by another program", "数据库正被其他程序占用"};
        case db::DbFailureCause::ReadOnly:
            return {"o banco de dados só pode ser lido", "the database is read-only",
                    "数据库为只读"};
        case db::DbFailureCause::DiskFull:
            return {"o disco está cheio", "the disk is full", "磁盘已满"};
        case db::DbFailureCause::Other:
            break;
    }
    return {"a gravação no banco de dados falhou", "the write to the database failed",
            "写入数据库失败"};
}

// The band's text: the setting by the name its control has on screen (the key for a setting
// of no control there), then the cause.
std::string setting_failure_text(std::string_view key, std::string_view cause) {
    const auto label = settings::setting_control_label(key);
    const std::string name = label ? fmt::format("“{}”", common::tr(*label)) : std::string(key);
    return fmt::format(
        fmt::runtime(common::tr({"Não foi possível salvar a configuração {}: {}",
                                 "Could not save the setting {}: {}", "无法保存设置 {}：{}"})),
        name, cause);
}

// The outcome of a write made on `origin`; `cause` says why a failed one failed.
void apply_setting_outcome(AppState& s, const std::string& key, uint64_t draft_edit,
                           const common::TextResult<void>& result, common::Screen origin,
                           std::string_view cause) {
    std::optional<std::string> failure;
    if (!result) {
        log::error(kStateTarget, "falha ao gravar configuração",
                   {log::text("key", key), log::text("error", result.error())});
        failure = setting_failure_text(key, cause);
    }
    // The draft's outcome is the chat's.
    if (key == chat::kCouncilDraftKey) {
        chat::council_draft_written(s.chat, draft_edit, std::move(failure));
        return;
    }
    if (failure) {
        s.settings_notice = std::move(*failure);
        s.settings_notice_key = key;
        s.settings_notice_screen = origin;
        return;
    }
    if (s.settings_notice && s.settings_notice_key == key) s.settings_notice.reset();
}

}  // namespace

AppTask write_setting(AppState& s, std::string key, std::string value, uint64_t draft_edit) {
    if (!s.pool) return AppTask::none();
    const uint64_t ticket = s.settings_writer->next_ticket();
    return write_setting_job(s, std::move(key), std::move(value), draft_edit, ticket);
}

AppTask write_setting(AppState& s, shell::WriteSetting w) {
    return write_setting(s, std::move(w.key), std::move(w.value), w.draft_edit);
}

AppTask write_control_setting(AppState& s, std::string key, std::string value,
                              std::string shown_before) {
    if (!s.pool) return AppTask::none();
    const uint64_t ticket = s.settings_writer->next_ticket();
    auto& w = s.control_writes[key];
    // With no write running the control shows what is stored.
    if (w.running == 0) {
        w.stored = std::move(shown_before);
        w.stored_ticket = w.latest;
    }
    w.latest = ticket;
    ++w.running;
    return write_setting_job(s, std::move(key), std::move(value), 0, ticket);
}

void setting_written(AppState& s, const std::string& key, uint64_t draft_edit,
                     const common::TextResult<void>& result, common::Screen origin) {
    apply_setting_outcome(s, key, draft_edit, result, origin, result ? "" : result.error());
}

void setting_written(AppState& s, const msg::SettingWritten& m) {
    // SQLite's own text follows the cause.
    const std::string cause =
        m.result
            ? std::string()
            : fmt::format("{} ({})", common::tr(write_failure_cause(m.db_code)), m.result.error());
    apply_setting_outcome(s, m.key, m.draft_edit, m.result, m.origin, cause);
}

std::optional<std::string> control_write_ended(AppState& s, const msg::SettingWritten& m) {
    auto it = s.control_writes.find(m.key);
    if (it == s.control_writes.end() || m.ticket == 0) return std::nullopt;
    auto& w = it->second;
    if (w.running > 0) --w.running;
    if (m.result && m.ticket > w.stored_ticket) {
        w.stored = m.value;
        w.stored_ticket = m.ticket;
    }
    // The control shows the latest write's value: stored, unless that write failed.
    if (w.running > 0 || w.stored_ticket == w.latest) return std::nullopt;
    return w.stored;
}

std::vector<common::BrainEntry> council_brain_catalog(const AppState& s) {
    auto credentials = s.credentials;
    credentials.custom_brains = s.panels.custom_brains;
    return common::build_brain_catalog(credentials, s.panels.synced_model_lists);
}

void switch_screen(AppState& s, common::Screen screen) {
    s.screen = screen;
    const auto now = now_instant();
    s.last_tick_at = now;
    s.screen_changed_at = now;
}

AppTask save_onboarding_step(AppState& s) {
    if (!s.pool || !s.onboarding_active) return AppTask::none();
    return write_setting(s, "onboarding_v1_step", std::to_string(s.onboarding_step));
}

AppTask save_onboarding_complete(AppState& s, common::Screen screen) {
    s.onboarding_active = false;
    switch_screen(s, screen);
    AppTask out = write_setting(s, "onboarding_v1_complete", "true");
    out.and_then(write_setting(s, "onboarding_v1_step", "3"));
    return out;
}

AppState new_app_state(std::optional<db::DbPool> pool, Services services) {
    AppState s;
    s.services = std::move(services);
    // 1. What the system knows of its providers, without their keys: each key is a keyring
    // call (a locked keyring waits for its unlock prompt), so boot's credentials job reads
    // them and the window opens at once; its CredentialsLoaded brings them in.
    s.credentials = common::provider_credentials_from_env(
        [](std::string_view) { return std::optional<std::string>(); });

    // 2. One connection for the whole read of the settings; none means no database.
    std::optional<db::DbConn> conn;
    if (pool) {
        if (auto c = db::pool_checkout(*pool)) conn.emplace(std::move(c).value());
    }
    auto get = [&](std::string_view key) -> std::optional<std::string> {
        if (!conn) return std::nullopt;
        return db::get_app_setting(*conn, key);
    };

    // 3. Interface language.
    const auto stored_lang = get("ui_lang");
    common::set_ui_language(common::resolve_ui_language(
        stored_lang ? std::optional<std::string_view>(*stored_lang) : std::nullopt));

    // 4. Onboarding.
    if (conn && get("onboarding_v1_complete") == std::optional<std::string>("true")) {
        s.onboarding_active = false;
        s.onboarding_step = 0;
    } else {
        s.onboarding_active = true;
        s.onboarding_step = 0;
        if (auto step = get("onboarding_v1_step")) {
            if (auto n = parse_u8(*step)) s.onboarding_step = std::min<uint8_t>(*n, 3);
        }
    }

    // 5. What the last run left behind.
    if (conn) {
        Recovery r;
        if (auto pending = db::latest_pending_user_message(*conn);
            pending && pending->has_value()) {
            r.pending = std::move(pending).value();
        }
        if (auto draft = get(chat::kCouncilDraftKey); draft && !text::is_blank(*draft))
            r.draft = std::move(draft);
        if (r.pending || r.draft) s.recovery = std::move(r);
    }

    // 6. The stored local model wins over the environment.
    if (auto model = get("gguf_model"); model && !model->empty()) {
        if (model->find('\0') == std::string::npos) {
            envstore::set("TARNVIK_GGUF_MODEL", *model);
        } else {
            log::warn(kStateTarget, "modelo GGUF gravado inválido; ignorado no boot");
        }
    }

    // 7. Projector.
    reconcile_projector(conn ? &*conn : nullptr);

    // 8. Switches.
    s.cascade_enabled = setting_is_true(get("cascade_enabled"), false);
    s.economy_output = setting_is_true(get("economy_output"), true);
    s.pixelpack_flag = setting_is_true(get("pixelpack_enabled"), false);
    s.diffusion_engine_bin = get("diffusion_engine_bin");
    const bool graph_enabled = setting_is_true(get("zuveza_graph_enabled"), false);

    // 9. Memory figures.
    std::array<int64_t, 3> counts{0, 0, 0};
    int64_t saved_tokens = 0;
    if (conn) {
        if (auto c = memory::count_memories(*conn)) counts = *c;
        if (auto t = read_savings_total(*conn)) saved_tokens = *t;
    }

    // 10. The pixelpack code reads the variable, not the setting.
    envstore::set("TARNVIK_PIXELPACK", s.pixelpack_flag ? "true" : "false");

    // 11. The connection goes back before the screens are built.
    conn.reset();

    // 12. Panes, instants and the screens' states.
    s.pool = pool;
    s.panes = PaneGridState::side_by_side(kInitialSplitRatio);
    const auto boot = now_instant();
    s.animation_origin = boot;
    s.last_tick_at = boot;
    s.screen_changed_at = boot - std::chrono::milliseconds(320);
    s.wall_now = wall_clock_now();

    auto endpoints = s.services.panel_endpoints;
    // The local scan takes the workspace's student folders through the shell's reader.
    if (!endpoints.read_artifact) endpoints.read_artifact = student_artifact_reader();
    s.panels = panels::build_image_catalog(pool, std::move(endpoints));
    s.scriptorium_panel = research::sample_research_briefs();
    s.command_panel =
        home::new_cathedral_command(pool, s.credentials, s.services.command_snapshots);
    s.zuveza_panel = memory::new_zuveza_panel(pool, counts, saved_tokens, graph_enabled);
    chat::brains_changed(s.chat, ai::brain_picker_labels(s.credentials));
    s.council = council::new_council_state(pool);
    // Known once the credentials job reports; until then no commission reads the keyring.
    research::cloud_key_checked(s.scriptorium_panel, s.keys_read, false);
    return s;
}

}  // namespace tarnvik::ui::state
