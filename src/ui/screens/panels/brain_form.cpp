// The brain form's save: a built-in provider's key to the credential store (or its path to
// .env), or a custom brain to the database.
#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include "base/text/text.hpp"
#include "db/brains/brains.hpp"
#include "db/pool.hpp"
#include "envstore/dotenv/dotenv.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "process_security/credential_store.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/panels/arms.hpp"
#include "ui/screens/panels/provider_keys.hpp"

namespace tarnvik::ui::panels {
namespace {

using common::tr;

// The two built-in rows configured by a filesystem path kept in .env.
constexpr std::array<std::string_view, 2> kPathVariables{"NIMBREL_ARTIFACT_DIR",
                                                         "TARNVIK_GGUF_MODEL"};

bool is_path_variable(std::string_view name) {
    return std::find(kPathVariables.begin(), kPathVariables.end(), name) != kPathVariables.end();
}

inline constexpr std::string_view kUnknownCredentialText =
    "identificador de credencial não reconhecido";

// The key goes to the keyring on the blocking pool: a locked keyring waits there for its
// unlock prompt while the window goes on. In the order of the presses, with the panels'
// other keyring writes. Completes with BrainKeyStored.
PanelsTask store_key_task(PanelsState& s, const common::brain_kind::BuiltIn& brain,
                          std::string secret, uint64_t save) {
    return key_save_task<PanelsMessage>(
        "panels.store_key", key_save(s, brain.provider_id, secret),
        [name = std::string(brain.provider_id), label = brain.label,
         save](common::TextResult<void> result) -> PanelsMessage {
            return panels::panels_msg::BrainKeyStored{name, std::move(result), save, label};
        });
}

common::UiText vault_failure(std::string_view failure) {
    return common::UiText(common::Tr{
               "Falha ao gravar no cofre:", "Failed to write to the vault:", "写入密钥库失败："}) +
           common::UiText(" " + std::string(failure));
}

std::string vault_failure_text(std::string_view failure) {
    return vault_failure(failure).str();
}

// A save's failure shown on the screen once its form is gone: the brain as the screen names
// it (the card's label, the custom brain's name), then the failure.
common::UiText failure_notice(std::string_view brain, common::UiText failure) {
    if (brain.empty()) return failure;
    return common::UiText(std::string(brain) + ": ") + failure;
}

// Starts the form's save of `text` (what it stores): until the outcome with this number is
// back, a custom brain's form takes no input, and the provider editor knows what is stored.
uint64_t start_saving(PanelsState& s, std::string_view text = {}) {
    BrainForm& f = *s.brain_form;
    f.saving = true;
    f.save = ++s.brain_saves;
    wipe_secret(f.saving_secret);
    f.saving_secret = std::string(text);
    return f.save;
}

// Whether the provider editor still shows the text its save stored; an edit made while the
// save ran is not lost when the save ends.
bool shows_saved_text(const BrainForm& f) {
    return text::trim_white_space(f.secret) == f.saving_secret;
}

// The path goes to .env on the blocking pool (a file write), and the GGUF model's also to
// its setting: start-up prefers the stored gguf_model setting over .env, so a path saved
// here is stored there too, or the model picked before (by USAR + TESTAR or a download)
// would come back. In the order of the presses, with the panels' other .env writes.
// Completes with BrainPathStored.
PanelsTask write_path_task(PanelsState& s, const common::brain_kind::BuiltIn& brain,
                           std::string value, uint64_t save) {
    return PanelsTask::perform(
        "panels.write_path", runtime::PoolKind::Blocking,
        [place = take_env_place(s), pool = s.pool, name = std::string(brain.provider_id),
         label = brain.label, value = std::move(value), save]() -> PanelsMessage {
            const runtime::LanePlace turn = runtime::take_turn(place);
            panels::panels_msg::BrainPathStored out{name, false, false, {}, save, label};
            if (auto st = envstore::set_env_value(name, value); !st) {
                out.result = Err(st.error().display_chain());
                return out;
            }
            out.env_written = true;
            if (name == "TARNVIK_GGUF_MODEL" && pool) {
                out.setting_written = true;
                if (auto error = write_panel_setting(*pool, "gguf_model", value))
                    out.result = Err(std::move(*error));
            }
            return out;
        },
        [name = std::string(brain.provider_id), label = brain.label,
         save](const std::string& cause) -> PanelsMessage {
            return panels::panels_msg::BrainPathStored{
                name, false, false, common::TextResult<void>(Err(cause)), save, label};
        });
}

PanelsTask save_builtin(PanelsState& s, const common::brain_kind::BuiltIn& brain) {
    const std::string_view name = brain.provider_id;
    BrainForm& f = *s.brain_form;
    std::string secret(text::trim_white_space(f.secret));
    if (secret.empty()) {
        f.error =
            std::string(tr({"Cole a chave/token antes de salvar.",
                            "Paste the key/token before saving.", "保存前请先粘贴密钥/令牌。"}));
        return PanelsTask::none();
    }
    if (process_security::is_managed_secret_name(name)) {
        f.error.reset();
        const uint64_t save = start_saving(s, secret);
        // The card says so until the keys read after the store are in, also once the form
        // is closed.
        ++s.keys_being_stored[std::string(name)].pending;
        return store_key_task(s, brain, std::move(secret), save);
    }
    // Anything but a path would land in .env in the clear.
    if (!is_path_variable(name)) {
        wipe_secret(secret);
        f.error = vault_failure_text(kUnknownCredentialText);
        return PanelsTask::none();
    }
    const uint64_t save = start_saving(s, secret);
    return write_path_task(s, brain, std::move(secret), save);
}

// The brain goes to the database and its secret to the keyring on the blocking pool, in
// the order of the presses with the panels' other keyring writes (the turn comes before
// the connection is checked out). Completes with CustomBrainSaved.
PanelsTask save_custom_task(PanelsState& s, std::optional<int64_t> id, std::string name,
                            std::string base, std::string model, std::string secret, bool oauth,
                            uint64_t save) {
    auto held = std::make_shared<std::string>(std::move(secret));
    wipe_secret(secret);
    return PanelsTask::perform(
        "panels.save_custom_brain", runtime::PoolKind::Blocking,
        [held, place = take_keyring_place(s), pool = *s.pool, service = s.vault_service, id, name,
         base = std::move(base), model = std::move(model), oauth, save]() -> PanelsMessage {
            const runtime::LanePlace turn = runtime::take_turn(place);
            auto conn = db::pool_checkout(pool);
            if (!conn) {
                // No connection: the form stays as it was.
                wipe_secret(*held);
                return panels::panels_msg::CustomBrainSaved{id, common::TextResult<bool>(false),
                                                            save, name};
            }
            auto saved = db::brains::upsert_custom_brain(
                *conn, id, name, base, model,
                held->empty() ? std::nullopt : std::optional<std::string_view>(*held),
                oauth ? db::brains::kAuthOauthToken : db::brains::kAuthApiKey, service);
            wipe_secret(*held);
            if (!saved) {
                return panels::panels_msg::CustomBrainSaved{id, Err(saved.error().display_chain()),
                                                            save, name};
            }
            return panels::panels_msg::CustomBrainSaved{id, common::TextResult<bool>(true), save,
                                                        name};
        },
        [held, id, save, name](const std::string& cause) -> PanelsMessage {
            wipe_secret(*held);
            return panels::panels_msg::CustomBrainSaved{id, common::TextResult<bool>(Err(cause)),
                                                        save, name};
        });
}

PanelsTask save_custom(PanelsState& s, std::optional<int64_t> id) {
    BrainForm& f = *s.brain_form;
    std::string name(text::trim_white_space(f.name));
    std::string base(text::trim_white_space(f.base_url));
    while (!base.empty() && base.back() == '/') base.pop_back();
    std::string model(text::trim_white_space(f.model));
    std::string secret(text::trim_white_space(f.secret));
    if (name.empty() || base.empty() || model.empty()) {
        f.error =
            std::string(tr({"Preencha nome, base URL e modelo.",
                            "Fill in name, base URL and model.", "请填写名称、基础 URL 和模型。"}));
        wipe_secret(secret);
        return PanelsTask::none();
    }
    if (!s.pool) {
        wipe_secret(secret);
        return PanelsTask::none();
    }
    const uint64_t save = start_saving(s);
    return save_custom_task(s, id, std::move(name), std::move(base), std::move(model),
                            std::move(secret), f.oauth, save);
}

}  // namespace

bool key_being_stored(const PanelsState& s, std::string_view variable) {
    return s.keys_being_stored.find(variable) != s.keys_being_stored.end();
}

void stores_read(PanelsState& s) {
    std::erase_if(s.keys_being_stored, [](const auto& entry) { return entry.second.pending == 0; });
}

void read_path_values(PanelsState& s) {
    s.path_values.clear();
    // A value that is not valid UTF-8 cannot be shown as a path: the row shows none.
    for (std::string_view name : kPathVariables) {
        if (auto value = envstore::get(name); value && text::is_valid_utf8(*value))
            s.path_values.emplace(name, std::move(*value));
    }
}

PanelsTask save_brain_form(PanelsState& s) {
    if (!s.brain_form) return PanelsTask::none();
    if (auto* b = std::get_if<common::brain_kind::BuiltIn>(&s.brain_form->target.v)) {
        // While a save runs the editor's controls stay enabled: a second Enter or press of
        // the same text adds nothing; other text is stored after the running save.
        if (s.brain_form->saving && shows_saved_text(*s.brain_form)) return PanelsTask::none();
        return save_builtin(s, *b);
    }
    if (s.brain_form->saving) return PanelsTask::none();
    if (auto* c = std::get_if<common::brain_kind::Custom>(&s.brain_form->target.v)) {
        return save_custom(s, c->row_id);
    }
    return PanelsTask::none();
}

PanelsUpdate path_stored(PanelsState& s, const panels::panels_msg::BrainPathStored& m) {
    if (m.env_written) read_path_values(s);
    PanelsUpdate out;
    if (m.setting_written) {
        out.request(shell::SettingWriteOutcome{
            "gguf_model", m.result ? std::nullopt : std::optional<std::string>(m.result.error())});
    }
    // Only the form that made this save, still open, takes the outcome.
    const auto* b =
        s.brain_form ? std::get_if<common::brain_kind::BuiltIn>(&s.brain_form->target.v) : nullptr;
    const bool its_form = b != nullptr && b->provider_id == m.name && s.brain_form->saving &&
                          s.brain_form->save == m.save;
    // A form edited while its save ran stays open with the edit.
    const bool closes = its_form && m.result && shows_saved_text(*s.brain_form);
    if (its_form) {
        s.brain_form->saving = false;
        wipe_secret(s.brain_form->saving_secret);
    }
    if (!m.result) {
        log::error(kPanelsLogTarget, "Falha ao gravar caminho",
                   {log::text("key", m.name), log::display("error", m.result.error())});
        if (its_form) {
            s.brain_form->error = vault_failure_text(m.result.error());
        } else {
            s.keyring_notice = failure_notice(m.label, vault_failure(m.result.error()));
        }
    } else if (closes) {
        arms::close_brain_form(s);
    }
    // The cards name the model the environment now holds.
    if (m.env_written && m.name == "TARNVIK_GGUF_MODEL") out.and_then(read_local_model_task(s));
    return out;
}

void key_stored(PanelsState& s, const panels::panels_msg::BrainKeyStored& m) {
    const std::string_view name = m.name;
    const auto& result = m.result;
    if (auto it = s.keys_being_stored.find(name); it != s.keys_being_stored.end()) {
        auto& being = it->second;
        if (being.pending > 0) --being.pending;
        if (result) being.stored = true;
        if (being.pending == 0 && !being.stored) s.keys_being_stored.erase(it);
    }
    // Only the form that made this save, still open, takes the outcome.
    const auto* b =
        s.brain_form ? std::get_if<common::brain_kind::BuiltIn>(&s.brain_form->target.v) : nullptr;
    const bool its_form = b != nullptr && b->provider_id == name && s.brain_form->saving &&
                          s.brain_form->save == m.save;
    // A form edited while its save ran stays open with the edit.
    const bool closes = its_form && result && shows_saved_text(*s.brain_form);
    if (its_form) {
        s.brain_form->saving = false;
        wipe_secret(s.brain_form->saving_secret);
    }
    if (!result) {
        log::error(kPanelsLogTarget, "Falha ao gravar chave no cofre",
                   {log::text("key", name), log::display("error", result.error())});
        if (its_form) {
            s.brain_form->error = vault_failure_text(result.error());
        } else {
            s.keyring_notice = failure_notice(m.label, vault_failure(result.error()));
        }
        return;
    }
    if (closes) arms::close_brain_form(s);
}

PanelsTask custom_brain_saved(PanelsState& s, const panels::panels_msg::CustomBrainSaved& m) {
    // Only the form that asked for this write, still open, takes the outcome.
    const auto* c =
        s.brain_form ? std::get_if<common::brain_kind::Custom>(&s.brain_form->target.v) : nullptr;
    const bool its_form = c != nullptr && c->row_id == m.row_id && s.brain_form->saving &&
                          s.brain_form->save == m.save;
    if (its_form) s.brain_form->saving = false;
    if (!m.saved) {
        const common::UiText text =
            common::UiText(common::Tr{"Falha ao salvar:", "Failed to save:", "保存失败："}) +
            common::UiText(" " + m.saved.error());
        log::error(kPanelsLogTarget, "Falha ao salvar brain custom",
                   {log::display("error", m.saved.error())});
        if (its_form) {
            s.brain_form->error = text.str();
        } else {
            s.keyring_notice = failure_notice(m.name, text);
        }
        return PanelsTask::none();
    }
    if (!m.saved.value()) return PanelsTask::none();  // no connection: the form stays as it was
    if (its_form) arms::close_brain_form(s);
    return load_custom_brains(s, true);
}

}  // namespace tarnvik::ui::panels
