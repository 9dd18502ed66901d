// The Brains screen's arms: the edit form, custom brains, keys, the model list and pick,
// and the brain tests.
#include <utility>

#include "ai/endpoint/endpoint.hpp"
#include "ai/provider_texts.hpp"
#include "db/brains/brains.hpp"
#include "envstore/dotenv/dotenv.hpp"
#include "envstore/envstore.hpp"
#include "log/log.hpp"
#include "process_security/credential_store.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/panels/arms.hpp"
#include "ui/screens/panels/brain_ids.hpp"
#include "ui/screens/panels/provider_keys.hpp"

namespace tarnvik::ui::panels {

std::optional<std::string_view> provider_id_for_env_key(std::string_view name) {
    if (name == "ZAI_API_KEY") return "zai";
    if (name == "OPENAI_API_KEY") return "openai";
    if (name == "GEMINI_API_KEY") return "gemini";
    if (name == "MOONSHOT_API_KEY") return "moonshot";
    if (name == "OPENCODE_API_KEY") return "opencode";
    if (name == "ANTHROPIC_API_KEY") return "anthropic";
    return std::nullopt;
}

namespace arms {
namespace pm = panels::panels_msg;
using common::tr;

void close_brain_form(PanelsState& s) {
    if (s.brain_form) {
        wipe_secret(s.brain_form->secret);
        wipe_secret(s.brain_form->saving_secret);
    }
    s.brain_form.reset();
}

namespace {

// Replaces any open form (wiping its typed secret) with `f`.
void open_form(PanelsState& s, BrainForm f) {
    close_brain_form(s);
    s.brain_form = std::move(f);
}

// The open form, unless it is a custom brain's whose save runs: until the outcome is back
// that one takes no new input (its fields are disabled), so what is stored is what the form
// showed when it was saved. A provider editor takes its field's edits while its key is
// stored: the save holds its own copy, and the form stays open when its text changed.
BrainForm* editable_form(PanelsState& s) {
    if (!s.brain_form) return nullptr;
    const bool provider =
        std::holds_alternative<common::brain_kind::BuiltIn>(s.brain_form->target.v);
    return !s.brain_form->saving || provider ? &*s.brain_form : nullptr;
}

// The operator sentence for a failure when one of the known rules matches it; otherwise
// the failure's own text, which says more than the catch-all sentence.
std::string shown_failure(const std::string& raw) {
    return std::string(ai::provider_error_rule_text(raw).value_or(raw));
}

}  // namespace

PanelsUpdate arm(PanelsState& s, pm::BrainEditOpen m) {
    s.keyring_notice.reset();  // the operator acts again: the failure was seen
    if (auto* b = std::get_if<common::brain_kind::BuiltIn>(&m.kind.v)) {
        BrainForm f;
        f.name = std::string(b->label);
        f.target = *b;
        open_form(s, std::move(f));
        if (auto id = provider_id_for_env_key(b->provider_id)) return sync_provider_models(s, *id);
        return PanelsTask::none();
    }
    const auto& c = std::get<common::brain_kind::Custom>(m.kind.v);
    if (!c.row_id) {
        BrainForm f;
        f.target = c;
        open_form(s, std::move(f));
        return PanelsTask::none();
    }
    for (const auto& brain : s.custom_brains) {
        if (brain.id != *c.row_id) continue;
        BrainForm f;
        f.name = brain.name;
        f.base_url = brain.base_url;
        f.model = brain.model;
        f.target = c;
        f.oauth = brain.auth_kind == db::brains::kAuthOauthToken;
        open_form(s, std::move(f));
        break;
    }
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::BrainFormName m) {
    if (auto* f = editable_form(s)) f->name = std::move(m.text);
    return PanelsTask::none();
}
PanelsUpdate arm(PanelsState& s, pm::BrainFormUrl m) {
    if (auto* f = editable_form(s)) f->base_url = std::move(m.text);
    return PanelsTask::none();
}
PanelsUpdate arm(PanelsState& s, pm::BrainFormModel m) {
    if (auto* f = editable_form(s)) f->model = std::move(m.text);
    return PanelsTask::none();
}
PanelsUpdate arm(PanelsState& s, pm::BrainFormSecret m) {
    if (auto* f = editable_form(s)) {
        wipe_secret(f->secret);
        f->secret = std::move(m.text);
    } else {
        wipe_secret(m.text);
    }
    return PanelsTask::none();
}
PanelsUpdate arm(PanelsState& s, pm::BrainFormOauth m) {
    if (auto* f = editable_form(s)) f->oauth = m.on;
    return PanelsTask::none();
}
PanelsUpdate arm(PanelsState& s, pm::BrainFormCancel) {
    close_brain_form(s);
    return PanelsTask::none();
}

// The credentials follow a save once it is stored, from its report; a save that never
// started changes nothing.
PanelsUpdate arm(PanelsState& s, pm::BrainFormSave) {
    return save_brain_form(s);
}
PanelsUpdate arm(PanelsState& s, pm::BrainPathStored m) {
    PanelsUpdate out = path_stored(s, m);
    return m.env_written ? brain_settings_changed_after(std::move(out), true) : out;
}

PanelsUpdate arm(PanelsState& s, pm::BrainKeyStored m) {
    key_stored(s, m);
    // A key written, or a failed store after one that was (its card still says a store is
    // under way): the keys are read again, for the cards and every screen.
    if (!m.result && !key_being_stored(s, m.name)) return PanelsTask::none();
    return reread_keys_after(PanelsTask::none());
}

PanelsUpdate arm(PanelsState& s, pm::CustomBrainSaved m) {
    return custom_brain_saved(s, m);
}

PanelsUpdate arm(PanelsState& s, pm::BrainDelete m) {
    // The row and its keyring entry go in the job that then reads the list again, in the
    // order of the presses with the other keyring writes.
    return load_custom_brains(
        s, true,
        [id = m.row_id, service = s.vault_service](db::DbConn& conn) {
            auto st = db::brains::delete_custom_brain(conn, id, service);
            if (!st) {
                const std::string error = st.error().display_chain();
                log::error(kPanelsLogTarget, "Falha ao excluir brain: " + error,
                           {log::display("error", error)});
            }
            return std::optional<std::string>();
        },
        take_keyring_place(s));
}

PanelsUpdate arm(PanelsState& s, pm::CustomBrainsLoaded m) {
    std::optional<std::string> test = std::move(m.test);
    // After a save or a delete the research worker is built again; otherwise the brain lists
    // follow the list that arrived.
    const bool changed = m.changed;
    custom_brains_loaded(s, std::move(m));
    PanelsTask out = test ? start_brain_test(s, *test) : PanelsTask::none();
    return brain_settings_changed_after(std::move(out), changed);
}

PanelsUpdate arm(PanelsState& s, pm::BrainClearKey m) {
    // The card's label, from its open editor, names the brain in a failure shown over the
    // cards.
    const auto* b =
        s.brain_form ? std::get_if<common::brain_kind::BuiltIn>(&s.brain_form->target.v) : nullptr;
    const common::StaticText label =
        b && b->provider_id == m.provider_id ? b->label : m.provider_id;
    // The keyring (D-Bus) and .env are written in a job, in the order of the presses with the
    // other keyring writes (a clear pressed while its card's save runs clears after the
    // store); the keys are read again once it reports.
    return PanelsTask::perform(
        "panels.clear_key", runtime::PoolKind::Blocking,
        [id = m.provider_id, label, service = s.vault_service,
         place = take_keyring_place(s)]() -> PanelsMessage {
            const runtime::LanePlace turn = runtime::take_turn(place);
            const std::string name(id);
            Status st = process_security::is_managed_secret_name(name)
                            ? process_security::delete_builtin_credential(name, service)
                            : envstore::remove_env_value(name);
            common::TextResult<void> result;
            if (!st) result = Err(st.error().display_chain());
            return pm::BrainKeyCleared{id, std::move(result), label};
        },
        [id = m.provider_id, label](const std::string& cause) -> PanelsMessage {
            return pm::BrainKeyCleared{id, common::TextResult<void>(Err(cause)), label};
        });
}

PanelsUpdate arm(PanelsState& s, pm::BrainKeyCleared m) {
    if (!m.result) {
        const std::string& error = m.result.error();
        log::error(kPanelsLogTarget, "Falha ao limpar chave: " + error,
                   {log::display("error", error)});
        // On the card whose editor asked for it, else over the cards; also while that
        // editor's save runs, whose end closes it.
        const common::UiText text =
            common::UiText(common::Tr{
                "Falha ao limpar a chave:", "Failed to clear the key:", "清除密钥失败："}) +
            common::UiText(" " + error);
        const auto* b = s.brain_form
                            ? std::get_if<common::brain_kind::BuiltIn>(&s.brain_form->target.v)
                            : nullptr;
        if (b != nullptr && b->provider_id == m.provider_id && !s.brain_form->saving) {
            s.brain_form->error = text.str();
        } else {
            s.keyring_notice = common::UiText(std::string(m.label) + ": ") + text;
        }
    }
    // A path row is a variable of the environment.
    read_path_values(s);
    return reread_keys_after(PanelsTask::none());
}

PanelsUpdate arm(PanelsState& s, pm::BrainSyncModels m) {
    return sync_provider_models(s, m.provider_id);
}

PanelsUpdate arm(PanelsState& s, pm::BrainSyncKeyMissing m) {
    s.provider_sync_status[std::string(m.provider_id)] = no_sync_key_text();
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::BrainModelsSynced m) {
    const std::string id(m.provider_id);
    if (m.result.has_value()) {
        s.provider_sync_status[id] =
            "sincronizado · " + std::to_string(m.result.value().size()) + " modelos na conta";
        s.synced_model_lists[id] = std::move(m.result).value();
    } else {
        s.provider_sync_status[id] =
            std::string(common::tr({"sync falhou:", "sync failed:", "同步失败："})) + " " +
            m.result.error();
    }
    return brain_settings_changed_after({}, false);
}

namespace {

PanelsTask store_model_pick(PanelsState& s, pm::BrainModelPick m) {
    auto var = ai::endpoint::model_env_var_for_provider(m.provider_id);
    if (!var) return PanelsTask::none();
    // The id may come from an account's list: only a plain model id reaches .env.
    if (!is_acceptable_model_id(m.model_id)) {
        log::error(kPanelsLogTarget, "Falha ao persistir modelo: id de modelo inválido",
                   {log::display("error", "id de modelo inválido")});
        return PanelsTask::none();
    }
    // The environment takes the id at once (the credentials read after this message see
    // it); the .env file is written on the blocking pool, in the order of the picks.
    envstore::set(*var, m.model_id);
    return PanelsTask::perform(
        "panels.store_model_pick", runtime::PoolKind::Blocking,
        [place = take_env_place(s), var = std::string(*var), provider = m.provider_id,
         model = m.model_id]() -> PanelsMessage {
            const runtime::LanePlace turn = runtime::take_turn(place);
            common::TextResult<void> result;
            if (auto st = envstore::set_env_value(var, model); !st)
                result = Err(st.error().display_chain());
            return pm::ModelPickStored{provider, model, std::move(result)};
        },
        [provider = m.provider_id, model = m.model_id](const std::string& cause) -> PanelsMessage {
            return pm::ModelPickStored{provider, model, common::TextResult<void>(Err(cause))};
        });
}

}  // namespace

PanelsUpdate arm(PanelsState& s, pm::BrainModelPick m) {
    return brain_settings_changed_after(store_model_pick(s, std::move(m)), true);
}

PanelsUpdate arm(PanelsState& s, pm::ModelPickStored m) {
    if (!m.result) {
        const std::string& error = m.result.error();
        log::error(kPanelsLogTarget, "Falha ao persistir modelo: " + error,
                   {log::display("error", error)});
        // Picked from the Brains screen, said there: the pick holds for this run only.
        s.keyring_notice =
            common::UiText(common::Tr{"Modelo não gravado no .env: ", "Model not saved to .env: ",
                                      "模型未保存到 .env："}) +
            common::UiText(error);
    }
    log::info(kPanelsLogTarget, std::string(m.provider_id) + ": modelo → " + m.model_id);
    return PanelsTask::none();
}

PanelsUpdate arm(PanelsState& s, pm::BrainTest m) {
    return start_brain_test(s, m.brain_id);
}

PanelsUpdate arm(PanelsState& s, pm::BrainTested m) {
    if (m.result.has_value()) {
        s.brain_tests[m.brain_id] = brain_test::Verified{m.result.value()};
    } else {
        s.brain_tests[m.brain_id] = brain_test::Failed{shown_failure(m.result.error())};
    }
    // The local model's test loads it: the status line then says where it runs.
    if (m.brain_id == "gguf") return read_local_model_task(s);
    return PanelsTask::none();
}

}  // namespace arms
}  // namespace tarnvik::ui::panels
