// A built-in provider's account model list, fetched so the operator can pick a model.
#include <utility>

#include "ai/probe/model_list.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/panels/arms.hpp"
#include "ui/screens/panels/brain_ids.hpp"
#include "ui/screens/panels/panels.hpp"
#include "ui/screens/panels/provider_keys.hpp"

namespace tarnvik::ui::panels {

// Accepts 1 to 256 bytes, starting with an ASCII letter or digit and continuing with those or the
// listed punctuation. So "org/model-7b:latest" passes, "-model" fails on its first character and
// "my model" fails on the space.
bool is_acceptable_model_id(std::string_view id) {
    if (id.empty() || id.size() > 256) return false;
    // Explicit ranges keep the test independent of the locale and reject the bytes of multi-byte
    // UTF-8 characters, for which std::isalnum would need a cast to unsigned char.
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

namespace arms {
std::string no_sync_key_text() {
    return std::string(
        common::tr({"sem chave para sincronizar", "no key to sync", "没有可同步的密钥"}));
}
}  // namespace arms

PanelsTask sync_provider_models(PanelsState& s, std::string_view provider_id) {
    std::optional<std::string_view> id;
    for (auto cloud : cloud_provider_ids()) {
        // Keeps the list's own entry rather than the caller's view: the job captures a view and
        // runs after this call has returned, when the caller's string may be gone.
        if (cloud == provider_id) id = cloud;
    }
    // An id outside the cloud list starts no job; the reason is left as the status under the id as
    // given, so the press still gets an answer.
    if (!id) {
        s.provider_sync_status[std::string(provider_id)] = arms::no_sync_key_text();
        return PanelsTask::none();
    }
    s.provider_sync_status[std::string(*id)] = "sincronizando…";
    const auto& ep = s.endpoints;
    // Each id in cloud_provider_ids needs its own branch here, since an id without one falls
    // through to an empty base URL.
    std::string base = *id == "zai"        ? ep.zai
                       : *id == "openai"   ? ep.openai
                       : *id == "moonshot" ? ep.moonshot
                       : *id == "opencode" ? ep.opencode
                                           : std::string();
    // The key is read in the job (a keyring call, which a locked keyring holds), then the
    // list is fetched.
    return PanelsTask::perform(
        "brain_sync:" + std::string(*id), runtime::PoolKind::Blocking,
        [id = *id, base = std::move(base), service = s.vault_service,
         options = ep.call]() -> PanelsMessage {
            // The job works on captured copies of the base URL, service name and call options,
            // because PanelsState belongs to the GUI thread and may change while the job runs.
            auto key = read_provider_key(id, service);
            // A missing key has its own message, so its handler can tell it apart from a fetch
            // that failed.
            if (!key) return panels::panels_msg::BrainSyncKeyMissing{id};
            auto listed = ai::probe::list_provider_models(id, base, *key, options);
            // The fetch is the key's last use, so it is wiped before the result is handed back;
            // the message carries the list or an error, not the key.
            wipe_secret(*key);
            return panels::panels_msg::BrainModelsSynced{id, std::move(listed)};
        },
        [id = *id](const std::string& cause) -> PanelsMessage {
            // A job that ends with a cause text reports it as the error of the same message, so
            // one handler covers both this and a failed fetch.
            return panels::panels_msg::BrainModelsSynced{
                id, common::TextResult<std::vector<std::string>>(Err(cause))};
        });
}

}  // namespace tarnvik::ui::panels
