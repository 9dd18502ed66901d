// The eight built-in brains' cards, and the inline editor of the one being edited: its key
// or path field, save, cancel and clear, and for cloud providers the model chooser.
#include <functional>

#include "ai/gguf/status.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/panels/view/brains_view.hpp"
#include "ui/screens/panels/view/parts.hpp"

namespace tarnvik::ui::panels::view {
namespace {

using common::tr;
namespace pm = panels::panels_msg;

// Builds the cards of the built-in brains and, inside the card being edited, its editor.
// provider_rows turns credentials and local model facts into uniform rows, provider_card draws
// each one with its latest test result, and editing decides whether provider_editor is appended
// below. A row's id finds its test, stored key and model list, while its env_key finds its path
// value, form and focus ids, so the two are not interchangeable. All input leaves as messages and
// the next build reads the changed state. Any id other than the two local ones counts as cloud, so
// a new local brain must be added to this test.
bool is_cloud(std::string_view id) {
    return id != "nimbrel" && id != "gguf";
}

// What a cloud card without a key says while its key is not known to be missing.
std::string unknown_key_text(const common::KeysRead& keys) {
    return std::string(tr(common::unknown_key_badge(keys)));
}

// Picks the text after the location on a card, and the order of the tests matters: a path first,
// then a store in progress, then keys not yet read, and only then the masked key. A dash means
// there is nothing to show.
std::string key_text(const PanelsState& panels, const ProviderRow& row,
                     const common::KeysRead& keys) {
    // Path rows return here and never reach the key lookups; their value is found by env_key and
    // shown in full, not masked.
    if (row.uses_path) {
        auto it = panels.path_values.find(row.env_key);
        return it != panels.path_values.end() ? it->second : "—";
    }
    // Until the keys are read after its store, the ending the card holds may be the old key's.
    if (key_being_stored(panels, row.env_key))
        return std::string(
            tr({"GRAVANDO NO COFRE…", "STORING IN THE KEYRING…", "正在存入密钥库…"}));
    // Without this test, a key that has simply not been read yet would show the same dash as one
    // known to be absent. A configured row skips it and goes on to the masked value.
    if (!row.configured && !keys.read()) return unknown_key_text(keys);
    if (!panels.stored_keys) return "—";
    // An entry can exist and still be marked not present, so both conditions are needed before its
    // masked text is used.
    auto it = panels.stored_keys->find(row.id);
    return it != panels.stored_keys->end() && it->second.present ? it->second.masked : "—";
}

// True for the row whose variable and label match the open form's target, the same pair its edit
// button sends. Here provider_id carries the variable name, not the row's id, so comparing it with
// row.id would never match. A form opened for another kind of brain gives false.
bool editing(const PanelsState& panels, const ProviderRow& row) {
    if (!panels.brain_form) return false;
    const auto* b = std::get_if<common::brain_kind::BuiltIn>(&panels.brain_form->target.v);
    return b && b->provider_id == row.env_key && b->label == row.label;
}

// Must be called only when editing returned true for this row, because it dereferences
// panels.brain_form without a test. It stacks the input row, any waiting or failure line, the
// model chooser for cloud brains, and a closing note on where the value goes.
El provider_editor(const ThemePalette& p, const PanelsState& panels, const ProviderRow& row) {
    const BrainForm& form = *panels.brain_form;
    std::string placeholder;
    if (!row.uses_path) {
        placeholder =
            tr({"Cole a nova chave ou token…", "Paste the new key or token…", "粘贴新密钥或令牌…"});
    } else if (row.id == "gguf") {
        // The two path rows expect different things, a model file here and an artifact directory
        // or file below, so each gets its own example.
        placeholder = tr({"/caminho/para/modelo.gguf", "/path/to/model.gguf", "/模型/路径.gguf"});
    } else {
        placeholder = tr({"/caminho/para/o/artifact (student.json)",
                          "/path/to/the/artifact (student.json)", "/artifact/路径 (student.json)"});
    }
    // Every control stays enabled while the key is stored, so the focus stays where it is:
    // a second Enter in the field saves the same text again, which adds nothing (it never
    // reaches CANCELAR or another card), and the save's end closes the form, whose focus
    // goes back to EDITAR. An edit made meanwhile is kept, and saved after the running save.
    El field = kit::text_input(placeholder, form.secret)
                   .on_input([](std::string t) -> panels::PanelsMessage {
                       // The field displays form.secret, so typed text has to come back through
                       // this message to remain in the next build.
                       return pm::BrainFormSecret{std::move(t)};
                   });
    std::vector<El> input_row;
    // Enter and the save button send the same message, so both follow one save path. Only keys are
    // masked; a path stays readable so that it can be checked while typing.
    input_row.push_back(std::move(field)
                            .on_submit(panels::PanelsMessage{pm::BrainFormSave{}})
                            // The editor opens with its field focused; closing, it gives the
                            // focus back to EDITAR.
                            .id(key_field_id(row.env_key))
                            .focus_on_mount(true)
                            .secure(!row.uses_path)
                            .font(mono())
                            .size(13)
                            .padding({10, 14})
                            .style(theme::text_field)
                            .width(kit::Fill));
    input_row.push_back(text_button(
        std::string(row.uses_path ? tr({"SALVAR CAMINHO", "SAVE PATH", "保存路径"})
                                  : tr({"SALVAR NO COFRE", "SAVE TO VAULT", "保存到密钥库"})),
        {9, 14}, look::accent_button, pm::BrainFormSave{}, 11));
    input_row.push_back(text_button("CANCELAR", {9, 14}, look::plain_button, pm::BrainFormCancel{})
                            .id(std::string(kFormCancelId)));
    // A clear pressed while the key is being stored takes its turn after the store.
    if (row.configured) {
        // Offered only when the row has a value to clear. The message names the variable, like the
        // rest of the form, not the provider id.
        input_row.push_back(text_button(std::string(tr({"LIMPAR CHAVE", "CLEAR KEY", "清除密钥"})),
                                        {9, 14}, look::plain_button,
                                        pm::BrainClearKey{row.env_key}));
    }
    std::vector<El> parts;
    parts.push_back(
        kit::row(std::move(input_row)).spacing(8).align_items(kit::Align::Center).width(kit::Fill));
    // Saving a path does not involve the keyring, so the waiting line is limited to key rows.
    if (form.saving && !row.uses_path) parts.push_back(keyring_wait_line(p));
    // The form stays open on a failure, with the reason shown under the field, so the text can be
    // corrected and saved again.
    if (form.error) parts.push_back(form_failure_line(p, *form.error));

    // Local brains have no account to ask for models, so the sync status and the chooser are left
    // out for them.
    if (is_cloud(row.id)) {
        auto status = panels.provider_sync_status.find(row.id);
        // No entry means that no sync status has been recorded for this provider, and the hint
        // takes its place.
        const std::string status_text =
            status != panels.provider_sync_status.end()
                ? status->second
                : std::string(tr({"abra para sincronizar", "open to sync", "打开以同步"}));
        parts.push_back(
            kit::row(label(std::string(tr({"MODELO (catálogo × modelos vivos da conta)",
                                           "MODEL (catalog × live account models)",
                                           "模型（目录 × 账户活跃模型）"})),
                           11, mono(kit::FontWeight::Medium), p.text_soft),
                     label(status_text, 11, mono(), p.text_soft),
                     text_button(std::string(tr({"SINCRONIZAR", "SYNC", "同步"})), {4, 10},
                                 look::accent_outline_button, pm::BrainSyncModels{row.id}, 10))
                .spacing(8)
                .align_items(kit::Align::Center));
        auto listed = panels.synced_model_lists.find(row.id);
        // Null means no list has been synced, which differs from a synced list that is empty. The
        // pointer borrows from panels, so it is good only while this view is being built.
        const std::vector<std::string>* live =
            listed != panels.synced_model_lists.end() ? &listed->second : nullptr;
        // Copied out of row so that the callback below holds its own view. The row is gone once
        // the cards are built, but the view points at the string literal set in provider_rows, so
        // a later press still reads a valid id.
        const std::string_view id = row.id;
        parts.push_back(model_chip_rows(p, offered_model_choices(id, live), ai::provider_model(id),
                                        [id](const std::string& model) -> panels::PanelsMessage {
                                            return pm::BrainModelPick{id, model};
                                        }));
    }
    // The note's ending depends on the kind of value: paths are described as a local setting, keys
    // as going to the system vault. The variable's name is placed between the verb and this
    // ending.
    const std::string rest(
        row.uses_path
            ? tr({"como configuração local. Teste depois de salvar.",
                  "as a local setting. Test after saving.", "存为本地配置。保存后请测试。"})
            : tr({"no cofre nativo do sistema. Teste depois de salvar.",
                  "in the native system vault. Test after saving.",
                  "存入系统原生密钥库。保存后请测试。"}));
    parts.push_back(label(
        std::string(tr({"Grava", "Stores", "将"})) + " " + std::string(row.env_key) + " " + rest,
        11, mono(), p.text_soft));
    return kit::column(std::move(parts)).spacing(8).width(kit::Fill);
}

// Draws one row as a card: the icon, names, location and key text, test badge and buttons on the
// first line, then a failed test's message, then the editor if this row is being edited.
El provider_card(const ThemePalette& p, const PanelsState& panels, const ProviderRow& row,
                 const common::KeysRead& keys) {
    auto test = panels.brain_tests.find(row.id);
    // Null stands for a brain with no recorded test, and the badge and the failure line below both
    // have to cope with it.
    const BrainTestState* st = test != panels.brain_tests.end() ? &test->second : nullptr;
    const std::string label_text(row.label);

    std::vector<El> first;
    first.push_back(icon_tile(p, icons::kBrain, row.configured));
    first.push_back(kit::column(kit::row(label(label_text, 14, heading(kit::FontWeight::Bold),
                                               row.configured ? p.text : p.text_muted),
                                         origin_badge(p, row.is_local))
                                    .spacing(8)
                                    .align_items(kit::Align::Center),
                                label(std::string(tr(row.description)), 11, mono(), p.text_soft))
                        .spacing(2)
                        .width(kit::FillPortion(3)));
    // The location and the key text share one line, so an OpenAI row with nothing stored, once the
    // keys have been read, shows "api.openai.com/v1 · —".
    first.push_back(kit::column(label(row.model, 12, mono(), model_ink(p)),
                                label(row.location + " · " + key_text(panels, row, keys), 11,
                                      mono(), p.text_soft))
                        .spacing(2)
                        .width(kit::FillPortion(4)));
    // Path rows pass null for the keys, since whether the keys have been read says nothing about a
    // path.
    first.push_back(test_badge(p, st, row.configured, row.uses_path ? nullptr : &keys));
    // The caption is the same on every card, so the accessible name adds the brain's label, giving
    // for example "TEST Gemini".
    first.push_back(text_button(std::string(tr({"TESTAR", "TEST", "测试"})), {6, 10},
                                look::accent_outline_button, pm::BrainTest{std::string(row.id)})
                        .name(std::string(tr({"TESTAR", "TEST", "测试"})) + " " + label_text));
    // The variable and label sent here are what editing compares later; changing one side alone
    // would keep the editor from opening under its card.
    first.push_back(
        text_button(std::string(tr({"EDITAR", "EDIT", "编辑"})), {6, 12}, look::info_outline_button,
                    pm::BrainEditOpen{common::brain_kind::BuiltIn{row.env_key, row.label}})
            .name(std::string(tr({"EDITAR", "EDIT", "编辑"})) + " " + label_text)
            // Kept wherever texts above it come and go: its editor gives the focus back to it.
            .id(edit_button_id(row.env_key)));

    std::vector<El> parts;
    parts.push_back(
        kit::row(std::move(first)).spacing(10).align_items(kit::Align::Center).width(kit::Fill));
    // The null test must come first. An untested brain and one whose latest state is not a failure
    // both skip the line.
    if (const auto* f = st ? std::get_if<brain_test::Failed>(st) : nullptr) {
        parts.push_back(label("↳ " + f->text, 11, mono(), p.danger));
    }
    // Added last, so opening the editor grows the card downward and leaves the first line where it
    // was.
    if (editing(panels, row)) parts.push_back(provider_editor(p, panels, row));
    return kit::container(kit::column(std::move(parts)).spacing(8).width(kit::Fill))
        .padding({12, 16})
        .width(kit::Fill)
        .style(look::model_card);
}

}  // namespace

// Gives the edit button an id that depends only on the variable, so it is the same in every build
// and focus can return to it. OPENAI_API_KEY gives "brain-edit-OPENAI_API_KEY".
std::string edit_button_id(std::string_view variable) {
    return "brain-edit-" + std::string(variable);
}

// Uses another prefix than the edit button, since both elements exist at once while a card is
// being edited and their ids must differ.
std::string key_field_id(std::string_view variable) {
    return "brain-key-field-" + std::string(variable);
}

// Fills the rows by position, so each initializer must follow the field order of ProviderRow; the
// last three values are configured, is_local and uses_path, and swapping two of them would still
// compile. The id, variable and label are literals, which keeps their views valid after the row is
// gone. Push order is card order, and each variable must be unique because focus ids are made from
// it.
std::vector<ProviderRow> provider_rows(const ai::ProviderCredentials& c,
                                       const ai::gguf::LocalModelFacts& local) {
    std::vector<ProviderRow> rows;
    // configured comes from whether the optional holds a value, here and in the other cloud rows.
    // It does not tell whether the key works; that is left to the test.
    rows.push_back({c.opencode_model,
                    c.opencode_base_url,
                    "opencode",
                    "OPENCODE_API_KEY",
                    "OpenCode Zen",
                    {"Síntese (GLM-5.2) · preside o Conselho",
                     "Synthesis (GLM-5.2) · chairs the Council", "综合 (GLM-5.2) · 主持议事厅"},
                    c.opencode_key.has_value(),
                    false,
                    false});
    rows.push_back({c.moonshot_model,
                    c.moonshot_base_url,
                    "moonshot",
                    "MOONSHOT_API_KEY",
                    "Moonshot",
                    {"Código · contexto longo", "Code · long context", "代码 · 长上下文"},
                    c.moonshot_key.has_value(),
                    false,
                    false});
    // From here on the cloud rows take the model from ai::provider_model, the same call that marks
    // the current choice in the editor's chooser, so both show one value.
    rows.push_back({ai::provider_model("zai"),
                    c.zai_base_url,
                    "zai",
                    "ZAI_API_KEY",
                    "ZAI",
                    {"Chat geral · baixo custo", "General chat · low cost", "通用聊天 · 低成本"},
                    c.zai_key.has_value(),
                    false,
                    false});
    // The location is a fixed text here and in the next two rows, while the rows above show the
    // base URL from the credentials.
    rows.push_back({ai::provider_model("openai"),
                    "api.openai.com/v1",
                    "openai",
                    "OPENAI_API_KEY",
                    "OpenAI",
                    {"Reserva · chave de API ou token de plano", "Fallback · API key or plan token",
                     "备用 · API 密钥或计划令牌"},
                    c.openai_key.has_value(),
                    false,
                    false});
    rows.push_back(
        {ai::provider_model("anthropic"),
         "api.anthropic.com",
         "anthropic",
         "ANTHROPIC_API_KEY",
         "Anthropic",
         {"Pesquisa · triagem/síntese", "Research · triage/synthesis", "研究 · 分类/综合"},
         c.anthropic_key.has_value(),
         false,
         false});
    rows.push_back({ai::provider_model("gemini"),
                    "generativelanguage.googleapis.com",
                    "gemini",
                    "GEMINI_API_KEY",
                    "Gemini",
                    {"Pesquisa · reserva", "Research · fallback", "研究 · 备用"},
                    c.gemini_key.has_value(),
                    false,
                    false});
    // The model name is fixed, and the location is the artifact path or, without one, a prompt to
    // set it. That same optional decides configured, so the prompt appears exactly when the card
    // is shown as not configured.
    rows.push_back({"nimbrel-compact-local",
                    c.student_artifact_dir
                        ? *c.student_artifact_dir
                        : std::string(tr({"defina o caminho do artifact", "set the artifact path",
                                          "请设置 artifact 路径"})),
                    "nimbrel",
                    "NIMBREL_ARTIFACT_DIR",
                    "Nimbrel",
                    {"Motor nativo soberano · roda embutido",
                     "Sovereign native engine · runs embedded", "主权原生引擎 · 嵌入式运行"},
                    c.student_artifact_dir.has_value(),
                    true,
                    true});
    const auto& gguf = local.model_path;
    const std::string& status = local.status_line;
    // The status line follows in both cases: a model at /m/a.gguf shows "/m/a.gguf · " and then
    // the status. Only the presence of a path makes this row configured, whatever the status says.
    rows.push_back({local.label,
                    gguf ? gguf->string() + " · " + status : "escaneie um .gguf · " + status,
                    "gguf",
                    "TARNVIK_GGUF_MODEL",
                    "GGUF Local",
                    {"Modelo local · llama.cpp embutido", "Local model · embedded llama.cpp",
                     "本地模型 · 嵌入式 llama.cpp"},
                    gguf.has_value(),
                    true,
                    true});
    return rows;
}

El provider_cards(const ThemePalette& p, const PanelsState& panels,
                  const ai::ProviderCredentials& credentials, const common::KeysRead& keys) {
    std::vector<El> cards;
    // The rows are temporary and live until the loop ends, so a card must copy what its callbacks
    // need and must not keep a reference to its row.
    for (const auto& row : provider_rows(credentials, panels.local_model))
        cards.push_back(provider_card(p, panels, row, keys));
    return kit::column(std::move(cards)).spacing(10).width(kit::Fill);
}

}  // namespace tarnvik::ui::panels::view
