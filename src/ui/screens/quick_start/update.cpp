// The quick key entry's arms.
#include <utility>

#include "ai/routing.hpp"
#include "base/text/text.hpp"
#include "ui/kit/dispatch.hpp"
#include "ui/screens/quick_start/quick_start.hpp"
#include "ui/services/key_save.hpp"

namespace tarnvik::ui::quick_start {
namespace {

namespace qm = quick_start_msg;
using services::wipe_secret;

// A change of provider keeps the typed key and drops the old refusal. During a save it is ignored,
// so the selected button stays on the provider whose key is being stored.
QuickStartUpdate arm(QuickStartState& s, qm::ProviderPicked m, const QuickStartContext&) {
    if (s.saving) return QuickStartTask::none();
    s.provider = m.provider_id;
    s.error.reset();
    return QuickStartTask::none();
}

QuickStartUpdate arm(QuickStartState& s, qm::KeyChanged m, const QuickStartContext&) {
    // While the save runs the key stays the one being stored.
    if (s.saving) {
        wipe_secret(m.key);
        return QuickStartTask::none();
    }
    // The old text is wiped before the new one is moved in, so replaced versions of the key are
    // not left behind in this buffer.
    wipe_secret(s.input);
    s.input = std::move(m.key);
    s.error.reset();
    return QuickStartTask::none();
}

QuickStartUpdate arm(QuickStartState& s, qm::KeySubmit, const QuickStartContext& ctx) {
    if (s.saving) return QuickStartTask::none();  // the key is being stored already
    // Works on a trimmed copy and leaves the field as typed. The length is checked after trimming:
    // seven characters with spaces around them are refused, eight go on.
    std::string key(text::trim_white_space(s.input));
    if (key.size() < 8) {
        wipe_secret(key);
        s.error = common::UiText(
            common::Tr{"Cole a chave completa.", "Paste the full key.", "粘贴完整密钥。"});
        return QuickStartTask::none();
    }
    const auto var = ai::provider_key_env_var(s.provider);
    if (!var || !ctx.keyring_lane) {
        wipe_secret(key);
        return QuickStartTask::none();
    }
    // The one key save: in its turn among the Brains screen's keyring writes, under its
    // service; the input stays until it succeeded.
    s.saving = true;
    s.error.reset();
    // The callback captures the provider by value, so the outcome names the one the key was
    // submitted for without reading the state again.
    return services::key_save_task<QuickStartMessage>(
        "quick_key.store", services::key_save(*ctx.keyring_lane, ctx.vault_service, *var, key),
        [provider = s.provider](common::TextResult<void> result) -> QuickStartMessage {
            return qm::KeyStored{provider, std::move(result)};
        });
}

// Ends the save on either outcome, which reopens the entry. A failure keeps the typed key so it
// can be sent again; success wipes it and asks the shell for the follow-up.
QuickStartUpdate arm(QuickStartState& s, qm::KeyStored m, const QuickStartContext&) {
    s.saving = false;
    if (!m.result) {
        s.error = m.result.error();
        return QuickStartTask::none();
    }
    wipe_secret(s.input);
    s.error.reset();
    QuickStartUpdate out;
    out.request(shell::ProviderKeyStored{m.provider_id});
    return out;
}

QuickStartUpdate arm(QuickStartState&, qm::DownloadModel m, const QuickStartContext&) {
    QuickStartUpdate out;
    out.request(shell::DownloadLocalModel{m.catalog_id});
    return out;
}

QuickStartUpdate arm(QuickStartState&, qm::OpenBrains, const QuickStartContext&) {
    QuickStartUpdate out;
    out.request(shell::Navigate{common::Screen::Brains, std::nullopt});
    return out;
}

}  // namespace

QuickStartUpdate quick_start_update(QuickStartState& s, QuickStartMessage m,
                                    const QuickStartContext& ctx) {
    // An overload set cannot be passed as an argument, so this lambda stands for all the `arm`
    // functions and adds `ctx`. The trailing return type lets it accept exactly the messages that
    // have an arm.
    const auto arms = [&ctx](
                          QuickStartState& st,
                          auto&& one) -> decltype(arm(st, std::forward<decltype(one)>(one), ctx)) {
        return arm(st, std::forward<decltype(one)>(one), ctx);
    };
    return kit::dispatch(s, std::move(m), arms);
}

void dismiss_error(QuickStartState& s) {
    s.error.reset();
}

}  // namespace tarnvik::ui::quick_start
