#include "ui/state/app_state.hpp"

#include <filesystem>

#include "ai/gguf/local_runtime.hpp"
#include "base/text/text.hpp"
#include "db/sessions.hpp"
#include "db/settings.hpp"

#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/chat/close_rows.hpp"
#include "ui/screens/chat/draft.hpp"
#include "ui/screens/chat/turn.hpp"
#include "ui/screens/council/jobs.hpp"
#include "ui/state/ai_event_slot.hpp"
#include "ui/state/log_targets.hpp"
#include "ui/state/rearm.hpp"
#include "ui/state/record_mappers.hpp"

namespace tarnvik::ui::state {
namespace {

bool setting_is_true(const std::optional<std::string>& v, bool absent) {
    if (!v) return absent;
    return *v == "true";
}

// Brings TARNVIK_GGUF_MMPROJ in line with the chosen model: kept when it names an existing
// file, else the model's projector or nothing; the result is stored as `gguf_mmproj`.
void reconcile_projector(db::DbConn* conn) {
    const auto current = envstore::get("TARNVIK_GGUF_MMPROJ");
    const auto projector = ai::gguf::resolve_mmproj_path(ai::gguf::gguf_model_path_from_env());
    if (projector && current && *current == projector->native()) return;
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

// The conversation draft is one of the chat's rows: a write the database refuses for a
// moment is kept with the chat's refused rows and tried again with them, while the window
// runs and at its close (which waits for the job too). Its order among the rows does not
// matter (the settings writer keeps the drafts' own), so it takes no place in their lane.
// Rows the lane stores later are told to the window through the "ai-stream" channel.
AppTask draft_write_job(AppState& s, std::string value, uint64_t draft_edit, uint64_t ticket) {
    chat::ChatContext ctx;
    ctx.sink = [slot = s.ai_event_slot](chat::ChatMessage m) {
        send_ai_event_step(slot, msg::Chat{std::move(m)});
    };
    chat::hear_rows_stored_later(s.chat, ctx);
    auto write = [writer = s.settings_writer, pool = *s.pool, value, ticket] {
        return writer->write(pool, std::string(chat::kCouncilDraftKey), value, ticket);
    };
    auto running = chat::row_job_outside_lane(*s.chat.rows);
    return AppTask::perform(
        "settings.write", runtime::PoolKind::Blocking,
        [running, rows = s.chat.rows, write = std::move(write), value = std::move(value), ticket,
         draft_edit, origin = s.screen]() -> Message {
            auto refused = chat::store_draft_row(*rows, write, value, true);
            running->end();
            msg::SettingWritten out{std::string(chat::kCouncilDraftKey), draft_edit, origin};
            out.value = value;
            out.ticket = ticket;
            if (refused) {
                out.result = Err(refused->cause);
                out.db_code = refused->db_code;
                out.retried = refused->retried;
            }
            return out;
        });
}

AppTask write_setting_job(AppState& s, std::string key, std::string value, uint64_t draft_edit,
                          uint64_t ticket) {
    if (key == chat::kCouncilDraftKey)
        return draft_write_job(s, std::move(value), draft_edit, ticket);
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
            return msg::SettingWritten{key,   draft_edit, origin,  std::move(result),
                                       value, ticket,     db_code, false};
        });
}

// The outcome of a write made on `origin`; `cause` says why a failed one failed, `retried`
// that the write is tried again.
void apply_setting_outcome(AppState& s, const std::string& key, uint64_t draft_edit,
                           const common::TextResult<void>& result, common::Screen origin,
                           const common::UiText& cause, std::optional<common::Tr> control = {},
                           bool retried = false) {
    std::optional<common::UiText> failure;
    if (!result) {
        log::error(kStateTarget, "falha ao gravar configuração",
                   {log::text("key", key), log::text("error", result.error())});
        // The conversation draft is written for the chat, which has no control for it.
        if (!control && key == chat::kCouncilDraftKey)
            control = common::Tr{"rascunho da conversa", "conversation draft", "对话草稿"};
        failure = settings::setting_failure_text(key, cause, control);
    }
    // The draft's outcome is the chat's.
    if (key == chat::kCouncilDraftKey) {
        chat::council_draft_written(s.chat, draft_edit, std::move(failure), retried);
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
    if (w.ticket == 0) return write_setting(s, std::move(w.key), std::move(w.value), w.draft_edit);
    if (!s.pool) return AppTask::none();
    return write_setting_job(s, std::move(w.key), std::move(w.value), w.draft_edit, w.ticket);
}

void setting_written(AppState& s, const std::string& key, uint64_t draft_edit,
                     const common::TextResult<void>& result, common::Screen origin) {
    apply_setting_outcome(s, key, draft_edit, result, origin,
                          result ? common::UiText() : common::UiText(result.error()));
}

void setting_written(AppState& s, const msg::SettingWritten& m) {
    const common::UiText cause =
        m.result ? common::UiText() : settings::write_failure_cause(m.db_code, m.result.error());
    apply_setting_outcome(s, m.key, m.draft_edit, m.result, m.origin, cause, std::nullopt,
                          m.retried);
}

void setting_written(AppState& s, const shell::SettingWriteOutcome& r) {
    common::TextResult<void> result;
    common::UiText cause;
    if (r.error) {
        result = Err(*r.error);
        cause = settings::write_failure_cause(r.db_code, *r.error);
    }
    apply_setting_outcome(s, r.key, 0, result, s.screen, cause, r.control);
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

std::pair<common::Screen, int> shown_view(const AppState& s) {
    return {s.screen, s.screen == common::Screen::Council ? static_cast<int>(s.council_mode) : -1};
}

void hand_focus_to_view(AppState& s, bool reading) {
    ++s.focus_turn;
    s.focus_reads = reading;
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

    // 4. The first-run guide.
    s.onboarding = onboarding::from_settings(conn.has_value(), get("onboarding_v1_complete"),
                                             get("onboarding_v1_step"));

    // 5. What the last run left behind; a close that could not store the chat's texts kept
    // them beside the database, and they come back as the draft.
    if (conn) {
        chat::take_kept_draft(*conn, pool->path());
        Recovery r;
        if (auto pending = db::latest_pending_user_message(*conn);
            pending && pending->has_value()) {
            r.pending = std::move(pending).value();
        }
        // A draft that is the last prompt stored was sent: its clear at the send never
        // reached the database, and it is not offered back.
        if (auto draft = get(chat::kCouncilDraftKey); draft && !text::is_blank(*draft)) {
            const auto sent = db::last_stored_prompt(*conn);
            if (!(sent && *sent && chat::draft_was_sent(*draft, **sent)))
                r.draft = std::move(draft);
        }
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

    // 8. and 10. Switches: the Settings screen's three (it sets TARNVIK_PIXELPACK too, which
    // the pixelpack code reads in place of the setting), and the memory map's.
    s.settings = settings::from_settings(get("cascade_enabled"), get("economy_output"),
                                         get("pixelpack_enabled"));
    s.diffusion_engine_bin = get("diffusion_engine_bin");
    const bool graph_enabled = setting_is_true(get("zuveza_graph_enabled"), false);

    // 9. Memory figures.
    std::array<int64_t, 3> counts{0, 0, 0};
    int64_t saved_tokens = 0;
    if (conn) {
        if (auto c = memory::count_memories(*conn)) counts = *c;
        if (auto t = read_savings_total(*conn)) saved_tokens = *t;
    }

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

    s.panels = panels::build_image_catalog(pool, s.services.panel_endpoints);
    s.scriptorium_panel = research::sample_research_briefs();
    s.command_panel = home::new_cathedral_command(pool, s.services.command_snapshots);
    s.zuveza_panel = memory::new_zuveza_panel(pool, counts, saved_tokens, graph_enabled);
    s.council = council::new_council_state(pool);
    // The screens' shares of the credentials without keys: the keys are being read.
    offer_credentials(s);
    return s;
}

}  // namespace tarnvik::ui::state
