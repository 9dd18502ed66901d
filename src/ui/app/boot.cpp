/*
 * Builds the first application state and one batch of start-up tasks, and words the start-up
 * notices in three languages. The font and panel jobs do no work while the batch is being built:
 * they run when the caller runs it, and each answers with a message that goes through the normal
 * update path. Steps that need the services come before the state takes them over, and steps that
 * need the state come before it is returned. Notices go straight into the chat state, so the first
 * view can already show them.
 */
#include "ui/app/boot.hpp"

#include <string>

#include "envstore/dotenv/dotenv.hpp"
#include "ui/app/update_arms.hpp"
#include "ui/screens/chat/chat_text.hpp"
#include "ui/screens/chat/update.hpp"
#include "ui/state/rearm.hpp"

namespace tarnvik::ui::app {
namespace {

state::AppTask font_load_task(std::string_view font, state::FontLoader loader) {
    state::AppTask t;
    // The job captures the name as a view, not a copy, so the text behind it must outlive the job;
    // the entries of kBootFonts are constants and do.
    t.push_job({"font.load:" + std::string(font), runtime::PoolKind::Blocking, true,
                [font, loader = std::move(loader)]() -> std::optional<state::Message> {
                    // Calling an empty std::function would throw, so a missing loader becomes a
                    // failed FontLoaded, the same message a real load sends.
                    if (!loader)
                        return state::Message{
                            state::msg::FontLoaded{Err(std::string("no font loader"))}};
                    return state::Message{state::msg::FontLoaded{loader(font)}};
                }});
    return t;
}

}  // namespace

common::UiText startup_notice_text(StartupNotice notice) {
    switch (notice) {
        case StartupNotice::KeyringTimedOut:
            return common::Tr{
                "O cofre do sistema não respondeu a tempo (talvez esteja bloqueado): as chaves de "
                "provedores continuam no .env e serão movidas no próximo início.",
                "The system keyring did not answer in time (it may be locked): provider keys stay "
                "in .env and will be moved at the next start.",
                "系统密钥库未及时响应（可能已锁定）：提供商密钥仍保留在 .env "
                "中，将在下次启动时迁移。"};
        case StartupNotice::CustomKeysTimedOut:
            return common::Tr{
                "O cofre do sistema não respondeu a tempo (talvez esteja bloqueado): as chaves dos "
                "brains custom continuam no banco de dados até o cofre responder.",
                "The system keyring did not answer in time (it may be locked): custom brain keys "
                "stay in the database until the keyring answers.",
                "系统密钥库未及时响应（可能已锁定）：自定义 brain "
                "的密钥仍保留在数据库中，直到密钥库"
                "响应。"};
        case StartupNotice::KeyringUnavailable:
            return common::Tr{
                "Cofre do sistema (Secret Service) indisponível: as chaves de provedores não podem "
                "ser lidas nem gravadas, e uma chave no .env fica sem uso.",
                "System keyring (Secret Service) unavailable: provider keys cannot be read or "
                "saved, and a key in .env goes unused.",
                "系统密钥库（Secret Service）不可用：无法读取或保存提供商密钥，.env "
                "中的密钥不会被使用。"};
    }
    // Reached only by a value outside the enumerators, since each case returns; the text is then a
    // default one.
    return {};
}

state::AppTask panels_bootstrap_task() {
    state::AppTask t;
    t.push_job({"panels.bootstrap", runtime::PoolKind::Blocking, true,
                []() -> std::optional<state::Message> {
                    return state::Message{state::msg::Module{panels::panels_msg::Bootstrap{}}};
                }});
    return t;
}

std::pair<state::AppState, state::AppTask> app_boot(std::optional<db::DbPool> pool,
                                                    state::Services services) {
    std::vector<state::AppTask> tasks;
    // Each job gets its own copy of the loader, which leaves `services` whole for the move into
    // the state below.
    for (auto font : kBootFonts) tasks.push_back(font_load_task(font, services.load_font));
    tasks.push_back(panels_bootstrap_task());
    // Taken out before `services` is moved away; reading it afterwards would find a moved-from
    // object.
    std::optional<common::UiText> startup_notice = std::move(services.startup_notice);
    state::AppState s = state::new_app_state(std::move(pool), std::move(services));
    if (startup_notice) chat::add_notice(s.chat, *startup_notice);
    if (auto env = envstore::env_file_skipped_at_start())
        chat::add_notice(s.chat, chat::env_file_skipped_notice(env->path.string(), env->too_large));
    // The provider keys, read from the keyring off the window's thread, once for every
    // screen; the research worker starts at once without them and is built anew when they
    // land.
    tasks.push_back(state::read_keys(s, true));
    tasks.push_back(arms::embeddings_upgrade(s));
    // Without a database pool no research worker is started, and the batch is one task shorter.
    if (s.pool) tasks.push_back(arms::research_worker_start(s));
    return {std::move(s), state::AppTask::batch(std::move(tasks))};
}

}  // namespace tarnvik::ui::app
