// A built-in provider's account model list, fetched so the operator can pick a model.
#include <utility>

#include "ai/probe/model_list.hpp"
#include "runtime/gui_guard.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/panels/brain_ids.hpp"
#include "ui/screens/panels/panels.hpp"
#include "ui/screens/panels/provider_keys.hpp"

namespace tarnvik::ui::panels {

bool is_acceptable_model_id(std::string_view id) {
    if (id.empty() || id.size() > 256) return false;
    auto alnum = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    };
    if (!alnum(id.front())) return false;
    for (char c : id.substr(1)) {
        if (!alnum(c) && std::string_view("._:/@+-").find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

PanelsTask sync_provider_models(PanelsState& s, std::string_view provider_id) {
    std::optional<std::string_view> id;
    for (auto cloud : cloud_provider_ids()) {
        if (cloud == provider_id) id = cloud;
    }
    std::optional<std::string> key;
    const runtime::GuiAllow allow_gui("the provider's key for the sync request: one keyring read");
    if (id) key = read_provider_key(*id, s.vault_service);
    if (!key) {
        s.provider_sync_status[std::string(provider_id)] = std::string(
            state::tr({"sem chave para sincronizar", "no key to sync", "没有可同步的密钥"}));
        return PanelsTask::none();
    }
    s.provider_sync_status[std::string(*id)] = "sincronizando…";
    const auto& ep = s.endpoints;
    std::string base = *id == "zai"        ? ep.zai
                       : *id == "openai"   ? ep.openai
                       : *id == "moonshot" ? ep.moonshot
                       : *id == "opencode" ? ep.opencode
                                           : std::string();
    return PanelsTask::perform(
        "brain_sync:" + std::string(*id), runtime::PoolKind::Io,
        [id = *id, base = std::move(base), key = std::move(*key),
         options = ep.call]() mutable -> PanelsMessage {
            auto listed = ai::probe::list_provider_models(id, base, key, options);
            wipe_secret(key);
            return state::panels_msg::BrainModelsSynced{id, std::move(listed)};
        });
}

}  // namespace tarnvik::ui::panels
