// The custom brain form: name, model, base URL, key or token, and the provider's curated
// models when the URL belongs to a known provider.
#include <functional>

#include "ui/common/brains.hpp"
#include "ui/common/language.hpp"
#include "ui/screens/panels/view/brains_view.hpp"

namespace tarnvik::ui::panels::view {
namespace {

using common::tr;
namespace pm = panels::panels_msg;

// A single-line field; every edit emits `make` with the whole new text. Disabled while the
// form's save runs.
El form_text_input(std::string placeholder, std::string value,
                   panels::PanelsMessage (*make)(std::string), bool enabled, bool secure = false) {
    // The value comes from the form's state, so an edit shows once its message has been applied.
    // `make` is a plain function pointer, which means the lambdas handed in cannot capture
    // anything.
    El field = kit::text_input(std::move(placeholder), std::move(value));
    if (enabled)
        field = std::move(field).on_input([make](std::string t) { return make(std::move(t)); });
    return std::move(field)
        .pass_focus_to(std::string(kFormCancelId))
        .secure(secure)
        .font(mono())
        .size(13)
        .padding({10, 14})
        .style(theme::text_field)
        .width(kit::Fill);
}

// `value` is what a press sends and `selected` is only how the chip is drawn. The form's two chips
// send false and true, so pressing the chip already selected sends the value the form has.
El key_kind_toggle(const ThemePalette& p, std::string text, bool value, bool selected,
                   bool enabled) {
    return kit::button(label(std::move(text), 11, mono(kit::FontWeight::Medium),
                             selected ? p.accent : p.text_muted)
                           .wrap(false))
        .padding({6, 12})
        .style(look::toggle_chip(selected))
        .pass_focus_to(std::string(kFormCancelId))
        .on_press_if(enabled, panels::PanelsMessage{pm::BrainFormOauth{value}});
}

// The first field's id, one per form: a form opened in place of another gets a new field,
// which takes the focus.
std::string name_field_id(const BrainForm& f) {
    // A custom brain stored as row 7 gives "brain-form-name-7". Any other target, or a custom one
    // without a row yet, shares "brain-form-name-new".
    const auto* c = std::get_if<common::brain_kind::Custom>(&f.target.v);
    return "brain-form-name-" + (c && c->row_id ? std::to_string(*c->row_id) : std::string("new"));
}

}  // namespace

// The id set here is the one brain_form_reveal returns while a save runs; the two must keep using
// the same constant.
El keyring_wait_line(const ThemePalette& p) {
    return label(std::string(tr(common::kKeyringWaitText)), 11, mono(), p.text_soft)
        .id(std::string(kFormWaitId));
}

El form_failure_line(const ThemePalette& p, const std::string& text) {
    return label(text, 11, mono(), p.danger).id(std::string(kFormFailureId));
}

// Gives the id of the line to bring into view, or an empty string when no form is open or there is
// nothing to show. A running save comes before an error, so with both set the wait line is the one
// revealed, although brain_form_view draws both.
std::string brain_form_reveal(const PanelsState& panels) {
    if (!panels.brain_form) return {};
    if (panels.brain_form->saving) return std::string(kFormWaitId);
    return panels.brain_form->error ? std::string(kFormFailureId) : std::string();
}

El brain_form_view(const ThemePalette& p, const BrainForm& f) {
    // One flag closes the fields, the key kind chips, Save and the model chips together while a
    // save runs, so the form's content cannot be edited from here during it.
    const bool open = !f.saving;
    std::vector<El> parts;
    parts.push_back(
        kit::row(form_text_input(
                     std::string(tr({"Nome (ex.: Groq, GLM, OpenRouter)",
                                     "Name (e.g. Groq, GLM, OpenRouter)",
                                     "名称（例如：Groq、GLM、OpenRouter）"})),
                     f.name,
                     [](std::string t) -> panels::PanelsMessage {
                         // The explicit return type is needed: a lambda returning BrainFormName
                         // itself would not convert to the function pointer form_text_input takes.
                         return pm::BrainFormName{std::move(t)};
                     },
                     open)
                     // The form opens with its first field focused and scrolled into view.
                     .id(name_field_id(f))
                     .focus_on_mount(true),
                 form_text_input(
                     std::string(tr({"Modelo (ex.: llama-3.3-70b)", "Model (e.g.: llama-3.3-70b)",
                                     "模型（例如：llama-3.3-70b）"})),
                     f.model,
                     [](std::string t) -> panels::PanelsMessage {
                         return pm::BrainFormModel{std::move(t)};
                     },
                     open))
            .spacing(8)
            .width(kit::Fill));

    const std::string url_name(
        tr({"Base URL OpenAI-compatível", "OpenAI-compatible base URL", "OpenAI 兼容的基础 URL"}));
    constexpr std::string_view kExample = "https://api.groq.com/openai/v1";
    // Chinese has its own branch because it uses full-width brackets and wording inside them. That
    // is why the Chinese slot of the "e.g." text below is empty: it is not reached in that
    // language.
    const std::string url_placeholder = common::current_ui_language() == common::UiLanguage::Zh
                                            ? url_name + " （例如：" + std::string(kExample) + "）"
                                            : url_name + " (" +
                                                  std::string(tr({"ex.: ", "e.g.: ", ""})) +
                                                  std::string(kExample) + ")";
    // The field's name is the text without the example, so the sample address stays in the
    // placeholder only.
    parts.push_back(
        form_text_input(
            url_placeholder, f.base_url,
            [](std::string t) -> panels::PanelsMessage { return pm::BrainFormUrl{std::move(t)}; },
            open)
            .name(url_name));

    // Both kinds share one field and one `secret`. Switching kind changes the placeholder and the
    // lit chip, while the text already typed is still passed in, and the field is secure either
    // way.
    parts.push_back(
        kit::row(form_text_input(
                     f.oauth ? "Token de assinatura (vai como Bearer)" : "API key", f.secret,
                     [](std::string t) -> panels::PanelsMessage {
                         return pm::BrainFormSecret{std::move(t)};
                     },
                     open, true),
                 key_kind_toggle(p, "API KEY", false, !f.oauth, open),
                 key_kind_toggle(p, "AUTH TOKEN", true, f.oauth, open))
            .spacing(8)
            .align_items(kit::Align::Center)
            .width(kit::Fill));

    // Save is tied to `open` but Cancel is not, so a running save does not switch Cancel off here.
    // It carries the id that the fields, the chips and Save name in pass_focus_to.
    parts.push_back(
        kit::row(text_button(std::string(tr({"SALVAR", "SAVE", "保存"})), {9, 18},
                             look::accent_button, pm::BrainFormSave{}, 11, open)
                     .pass_focus_to(std::string(kFormCancelId)),
                 text_button("CANCELAR", {9, 14}, look::plain_button, pm::BrainFormCancel{})
                     .id(std::string(kFormCancelId)))
            .spacing(8));

    // The provider is worked out from the URL as it stands each time the view is built, so the
    // chips come and go while the address is edited.
    if (auto provider = ai::provider_from_host(f.base_url)) {
        parts.push_back(label("MODELOS DO PROVIDER (catálogo verificado · mais novos primeiro)", 11,
                              mono(kit::FontWeight::Medium), p.text_soft));
        // No account list is passed, hence the nullptr. A chip sends the same BrainFormModel
        // message as typing in the model field, so picking one simply replaces that text, and the
        // chip equal to the text is the lit one.
        parts.push_back(model_chip_rows(
            p, offered_model_choices(*provider, nullptr), f.model,
            [](const std::string& id) -> panels::PanelsMessage { return pm::BrainFormModel{id}; },
            open));
    }
    if (f.saving) parts.push_back(keyring_wait_line(p));
    if (f.error) parts.push_back(form_failure_line(p, *f.error));
    return kit::column(std::move(parts)).spacing(10).width(kit::Fill);
}

}  // namespace tarnvik::ui::panels::view
