// The Settings screen's update (see update.hpp).
#include "ui/screens/settings/update.hpp"

#include <utility>

#include "db/failure_cause.hpp"
#include "envstore/envstore.hpp"
#include "ui/kit/dispatch.hpp"
#include "ui/screens/settings/controls.hpp"

namespace tarnvik::ui::settings {
namespace {

namespace sm = settings_msg;

// The one spelling of a switch's value: it is written to the settings, put in PixelPack's variable
// and compared with stored text. Changing it would make every switch already stored as "true" read
// as off.
std::string flag_text(bool on) {
    return on ? "true" : "false";
}

// The write of a setting a control shows, changed from `shown_before` (what the control showed
// until now) to `value`.
SettingsUpdate write_control(SettingsState& s, const SettingsContext& ctx, std::string key,
                             std::string value, std::string shown_before) {
    // Checked before a ticket is drawn, so without a database the control still changes for this
    // run, but nothing is counted or requested, and `next_ticket` is not called.
    if (!ctx.has_database) return SettingsUpdate::none();
    const uint64_t ticket = ctx.next_ticket();
    // The write is counted before it is requested, under the same ticket its end will bring back;
    // `shown_before` gives the count a value to return to. `key` is copied into the map here and
    // moved only in the request below.
    common::control_write_started(s.control_writes[key], std::move(shown_before), ticket);
    SettingsUpdate out;
    out.request(shell::WriteSetting{std::move(key), std::move(value), 0, ticket});
    return out;
}

// The control of `key` shows `stored` again.
void show_stored(SettingsState& s, std::string_view key, const std::string& stored) {
    // Sets the control without going through `write_control`, so putting a value back starts no
    // new write. A switch is on only for exactly "true"; the language is resolved from its code
    // instead.
    const bool on = stored == flag_text(true);
    if (key == "cascade_enabled") {
        s.cascade_enabled = on;
    } else if (key == "economy_output") {
        s.economy_output = on;
    } else if (key == "pixelpack_enabled") {
        set_pixelpack(s, on);
    } else if (key == "ui_lang") {
        common::set_ui_language(common::resolve_ui_language(stored));
    }
}

SettingsUpdate arm(SettingsState&, sm::ToggleTheme, const SettingsContext&) {
    return SettingsUpdate::none().request(shell::ToggleTheme{});
}

SettingsUpdate arm(SettingsState&, sm::ResetSidebarWidth, const SettingsContext&) {
    return SettingsUpdate::none().request(shell::ResetSidebarWidth{});
}

SettingsUpdate arm(SettingsState&, sm::ExportDiagnostics, const SettingsContext&) {
    return SettingsUpdate::none().request(shell::ExportSupportReport{});
}

SettingsUpdate arm(SettingsState& s, sm::FactsLoaded m, const SettingsContext&) {
    // Replaces the whole set, so a later report leaves nothing of an earlier one.
    s.facts =
        SystemFacts{std::move(m.db_path), std::move(m.engine_path), std::move(m.engine_candidate)};
    return SettingsUpdate::none();
}

SettingsUpdate arm(SettingsState& s, sm::LangSelected m, const SettingsContext& ctx) {
    // Copied before the language changes: afterwards the current code would be the new one, and a
    // failed write would have nothing to go back to.
    std::string was(common::ui_lang_code(common::current_ui_language()));
    common::set_ui_language(m.language);
    return write_control(s, ctx, "ui_lang", std::string(common::ui_lang_code(m.language)),
                         std::move(was));
}

SettingsUpdate arm(SettingsState& s, sm::CascadeToggled m, const SettingsContext& ctx) {
    // `std::exchange` sets the switch and hands back its old value in one step. Switching on from
    // off writes "true" and keeps "false" as the value shown before.
    const bool was = std::exchange(s.cascade_enabled, m.on);
    return write_control(s, ctx, "cascade_enabled", flag_text(m.on), flag_text(was));
}

SettingsUpdate arm(SettingsState& s, sm::EconomyToggled m, const SettingsContext& ctx) {
    const bool was = std::exchange(s.economy_output, m.on);
    return write_control(s, ctx, "economy_output", flag_text(m.on), flag_text(was));
}

SettingsUpdate arm(SettingsState& s, sm::PixelPackToggled m, const SettingsContext& ctx) {
    // Read before `set_pixelpack`, which overwrites it; the setter is used in place of a plain
    // assignment so that the variable changes with the switch.
    const bool was = s.pixelpack;
    set_pixelpack(s, m.on);
    return write_control(s, ctx, "pixelpack_enabled", flag_text(m.on), flag_text(was));
}

}  // namespace

// `dispatch` hands the message's variant to the `arm` overload for its type. A new variant needs
// an overload here as well as its entry in the message list.
SettingsUpdate settings_update(SettingsState& s, SettingsMessage m, const SettingsContext& ctx) {
    // Every settings message has its overload of `arm`.
    const auto all_arms =
        [&ctx](SettingsState& st,
               auto&& one) -> decltype(arm(st, std::forward<decltype(one)>(one), ctx)) {
        return arm(st, std::forward<decltype(one)>(one), ctx);
    };
    return kit::dispatch(s, std::move(m), all_arms);
}

SettingsState from_settings(const std::optional<std::string>& cascade_enabled,
                            const std::optional<std::string>& economy_output,
                            const std::optional<std::string>& pixelpack_enabled) {
    // `absent` counts only when nothing is stored. Any stored text but "true" is off, so "1" turns
    // economy output off although its default is on.
    auto on = [](const std::optional<std::string>& stored, bool absent) {
        return stored ? *stored == flag_text(true) : absent;
    };
    SettingsState s;
    s.cascade_enabled = on(cascade_enabled, false);
    s.economy_output = on(economy_output, true);
    // Goes through the setter even when off, so the variable is set to "false" at the start rather
    // than left as the process found it.
    set_pixelpack(s, on(pixelpack_enabled, false));
    return s;
}

void set_pixelpack(SettingsState& s, bool on) {
    s.pixelpack = on;
    envstore::set("TARNVIK_PIXELPACK", flag_text(on));
}

void control_write_ended(SettingsState& s, std::string_view key, uint64_t ticket, bool stored,
                         const std::string& value) {
    auto it = s.control_writes.find(key);
    // `find` rather than `[]`, so the end of a write no control made adds no entry. Ticket 0 marks
    // a write that is not counted here.
    if (it == s.control_writes.end() || ticket == 0) return;
    if (auto shown = common::control_write_ended(it->second, ticket, stored, value))
        show_stored(s, key, *shown);
}

// Starts from the general cause, which stays for `Other`; the other cases replace it. With `InUse`
// and the error "database is locked", English shows "the database is in use by another program
// (database is locked)".
common::UiText write_failure_cause(int db_code, std::string error) {
    common::Tr cause{"a gravação no banco de dados falhou", "the write to the database failed",
                     "写入数据库失败"};
    switch (db::failure_cause_of_code(db_code)) {
        case db::DbFailureCause::InUse:
            cause = {"o banco de dados está em uso por outro programa",
                     "the database is in use by another program", "数据库正被其他程序占用"};
            break;
        case db::DbFailureCause::ReadOnly:
            cause = {"o banco de dados só pode ser lido", "the database is read-only",
                     "数据库为只读"};
            break;
        case db::DbFailureCause::DiskFull:
            cause = {"o disco está cheio", "the disk is full", "磁盘已满"};
            break;
        case db::DbFailureCause::Other:
            break;
    }
    return common::UiText(cause) + common::UiText(" (" + std::move(error) + ")");
}

common::UiText setting_failure_text(std::string_view key, const common::UiText& cause,
                                    std::optional<common::Tr> control) {
    // A name passed in `control` comes first, then the title from `setting_control_label`, then
    // the bare key. For "ui_lang" English reads: Could not save the setting “LANGUAGE”: followed
    // by the cause.
    common::UiText name{std::string(key)};
    if (const auto label = control ? control : setting_control_label(key))
        name = common::UiText("“") + common::UiText(*label) + common::UiText("”");
    return common::UiText(common::Tr{"Não foi possível salvar a configuração ",
                                     "Could not save the setting ", "无法保存设置 "}) +
           name + common::UiText(common::Tr{": ", ": ", "："}) + cause;
}

}  // namespace tarnvik::ui::settings
