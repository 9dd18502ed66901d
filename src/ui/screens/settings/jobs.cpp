/*
 * Finds the database file and the image engine and reports them to the screen as plain strings.
 * The task runs `load_system_facts` on the blocking pool and moves its result into `FactsLoaded`,
 * whose fields the update keeps for the view. `engine_status_text` later turns the two engine
 * fields into one line.
 */
#include "ui/screens/settings/jobs.hpp"

#include <string_view>
#include <utility>

#include "ai/imagegen/engine.hpp"
#include "db/path.hpp"
#include "ui/common/language.hpp"

namespace tarnvik::ui::settings {

std::string engine_status_text(const std::optional<std::string>& found,
                               const std::optional<std::string>& candidate) {
    // A found engine wins over the candidate: "/opt/sd-cli" shows as "/opt/sd-cli (pronta)".
    if (found) return *found + " (pronta)";
    std::string out(common::tr({"não encontrada — coloque o sd-cli em", "not found — put sd-cli in",
                                "未找到 — 请将 sd-cli 放到"}));
    if (candidate) out += " " + *candidate;
    return out;
}

runtime::Task<SettingsMessage> system_facts_task(std::optional<std::filesystem::path> db_path,
                                                 std::optional<std::string> configured) {
    // The closure owns both arguments, since it may run after the caller's have gone.
    return runtime::Task<SettingsMessage>::perform(
        "settings.system_facts", runtime::PoolKind::Blocking,
        [db_path = std::move(db_path), configured = std::move(configured)]() -> SettingsMessage {
            auto facts = load_system_facts(db_path, configured);
            return settings_msg::FactsLoaded{std::move(facts.db_path), std::move(facts.engine_path),
                                             std::move(facts.engine_candidate)};
        });
}

SystemFacts load_system_facts(const std::optional<std::filesystem::path>& db_path,
                              const std::optional<std::string>& configured) {
    SystemFacts out;
    // Without a pool the path start-up would take (it makes the folder, as start-up does).
    if (db_path) {
        out.db_path = db_path->string();
    } else if (auto resolved = db::resolve_db_path()) {
        // If resolving fails too, `db_path` stays empty.
        out.db_path = resolved.value().string();
    }
    const auto found = ai::imagegen::find_diffusion_engine(
        configured ? std::optional<std::string_view>(*configured) : std::nullopt);
    if (found) out.engine_path = found->string();
    const auto candidates = ai::imagegen::diffusion_engine_candidates();
    // Filled even when an engine was found; the status text then ignores it.
    if (!candidates.empty()) out.engine_candidate = candidates.front().string();
    return out;
}

}  // namespace tarnvik::ui::settings
