// The custom brains section: any OpenAI-compatible endpoint added by hand.
#include "ai/endpoint/endpoint.hpp"
#include "envstore/dotenv/dotenv.hpp"
#include "ui/screens/panels/brain_ids.hpp"
#include "ui/screens/panels/view/parts.hpp"

namespace tarnvik::ui::panels::view {
namespace {

using common::tr;
namespace pm = panels::panels_msg;

// Tells whether the open form belongs to this row. Both sides are optionals, so nullopt (a brain
// not saved yet) matches only a form without a row id: a form on row 7 gives true for 7, false for
// 8 and false for nullopt. A form open on another kind of brain fails the get_if and matches no
// row.
bool editing(const PanelsState& panels, std::optional<int64_t> id) {
    if (!panels.brain_form) return false;
    const auto* c = std::get_if<common::brain_kind::Custom>(&panels.brain_form->target.v);
    return c && c->row_id == id;
}

kit::Widget small_badge(const ThemePalette& p, std::string text) {
    return kit::container(
               label(std::move(text), 10, mono(kit::FontWeight::Medium), p.text_muted).wrap(false))
        .padding({3, 8})
        .style(look::fit_badge);
}

El custom_card(const ThemePalette& p, const PanelsState& panels, const common::CustomBrain& b) {
    // The same key finds the last test result and goes out with the TESTAR message, so the badge
    // and the button speak of the same brain.
    const std::string key = custom_brain_key(b.id);
    auto test = panels.brain_tests.find(key);
    // Points into the panels' map, so it holds only while this view is being built; null means no
    // test is recorded, which test_badge shows as untested.
    const BrainTestState* st = test != panels.brain_tests.end() ? &test->second : nullptr;
    // LOCAL or API follows from the address alone: a loopback base_url is local, another one
    // counts as an API.
    const bool local = ai::endpoint::endpoint_is_loopback(b.base_url);
    // secret_ref goes through the mask before it joins the address line; an empty one shows the
    // "no authentication" text instead.
    const std::string secret =
        !b.secret_ref.empty()
            ? envstore::mask_secret_for_display(b.secret_ref)
            : std::string(tr({"sem autenticação", "no authentication", "无需认证"}));
    std::vector<El> row;
    row.push_back(icon_tile(p, icons::kHub, true));
    // Only "oauth_token" reads AUTH TOKEN; other auth_kind values, the empty one included, read
    // API KEY.
    row.push_back(kit::column(kit::row(label(b.name, 14, heading(kit::FontWeight::Bold), p.text),
                                       origin_badge(p, local),
                                       small_badge(p, b.auth_kind == "oauth_token" ? "AUTH TOKEN"
                                                                                   : "API KEY"))
                                  .spacing(8)
                                  .align_items(kit::Align::Center),
                              label(b.base_url + " · " + secret, 11, mono(), p.text_soft))
                      .spacing(2)
                      .width(kit::FillPortion(5)));
    row.push_back(label(b.model, 12, mono(), model_ink(p)).width(kit::FillPortion(2)));
    // A custom brain counts as configured even without a secret, since an endpoint may need none.
    // Untested, it therefore says "NÃO TESTADO" and not "SEM CHAVE".
    row.push_back(test_badge(p, st, true));
    const std::string test_text(tr({"TESTAR", "TEST", "测试"}));
    const std::string edit_text(tr({"EDITAR", "EDIT", "编辑"}));
    const std::string delete_text(tr({"EXCLUIR", "DELETE", "删除"}));
    // The three labels repeat on each card, so the accessible names add the brain's name to tell
    // the buttons apart.
    row.push_back(text_button(test_text, {6, 12}, look::accent_outline_button, pm::BrainTest{key})
                      .name(test_text + " " + b.name));
    row.push_back(text_button(edit_text, {6, 12}, look::info_outline_button,
                              pm::BrainEditOpen{common::brain_kind::Custom{b.id}})
                      .name(edit_text + " " + b.name));
    row.push_back(text_button(delete_text, {6, 12}, look::plain_button, pm::BrainDelete{b.id})
                      .name(delete_text + " " + b.name));

    std::vector<El> parts;
    parts.push_back(
        kit::row(std::move(row)).spacing(10).align_items(kit::Align::Center).width(kit::Fill));
    // Only a failed test adds a line with its reason; the other outcomes show through the badge
    // alone.
    if (const auto* f = st ? std::get_if<brain_test::Failed>(st) : nullptr) {
        parts.push_back(label("↳ " + f->text, 11, mono(), p.danger));
    }
    // The form opens inside the card it edits. editing() is true only while brain_form is set,
    // which the dereference relies on.
    if (editing(panels, b.id)) parts.push_back(brain_form_view(p, *panels.brain_form));
    return kit::container(kit::column(std::move(parts)).spacing(8).width(kit::Fill))
        .padding({12, 16})
        .width(kit::Fill)
        .style(look::model_card);
}

}  // namespace

// Builds the section from top to bottom: heading with the add button, load error, form of a new
// brain, then the cards or the empty hint.
El custom_brains_section(const ThemePalette& p, const PanelsState& panels) {
    const std::string add_text(tr({"Adicionar IA", "Add AI", "添加 AI"}));
    // The message carries a Custom without an id, which asks for a new brain; a card's EDITAR
    // passes its row's id instead.
    El add = kit::button(
                 kit::row(icon(icons::kPlus, 12, p.accent),
                          label(add_text, 11, mono(kit::FontWeight::Medium), p.accent).wrap(false))
                     .spacing(6)
                     .align_items(kit::Align::Center))
                 .padding({7, 14})
                 .style(look::accent_outline_button)
                 .name(add_text)
                 .on_press(panels::PanelsMessage{pm::BrainEditOpen{common::brain_kind::Custom{}}});
    std::vector<El> parts;
    parts.push_back(kit::row(label(std::string(tr({"SERVIDORES PERSONALIZADOS (OpenAI-compatíveis)",
                                                   "CUSTOM SERVERS (OpenAI-compatible)",
                                                   "自定义服务器（兼容 OpenAI）"})),
                                   11, mono(kit::FontWeight::Medium), p.text_soft),
                             kit::horizontal_space(), std::move(add))
                        .align_items(kit::Align::Center)
                        .width(kit::Fill));
    // A load error does not end the section: the add button and whatever brains the state holds
    // still show around it.
    if (panels.custom_brains_error) {
        const std::string prefix(tr(
            {"Falha ao carregar brains custom do cofre: ",
             "Failed to load custom brains from the vault: ", "从密钥库加载自定义 brain 失败："}));
        parts.push_back(label(prefix + *panels.custom_brains_error, 11, mono(), p.danger));
    }
    // A new brain has no card to open in, so its form sits above the list. One form is open at a
    // time, so this one and a card's never show together.
    const bool new_form = editing(panels, std::nullopt);
    if (new_form) {
        parts.push_back(kit::container(brain_form_view(p, *panels.brain_form))
                            .padding({14, 16})
                            .width(kit::Fill)
                            .style(look::tooltip_box));
    }
    // With no brains the hint shows only while the new form is closed; once it opens, the form
    // takes the hint's place.
    if (panels.custom_brains.empty()) {
        if (!new_form) {
            parts.push_back(
                kit::container(
                    label(std::string(
                              tr({"Nenhum brain custom — adicione qualquer endpoint "
                                  "OpenAI-compatível (Groq, DeepSeek, OpenRouter, GLM…).",
                                  "No custom brains — add any OpenAI-compatible endpoint (Groq, "
                                  "DeepSeek, OpenRouter, GLM…).",
                                  "暂无自定义 brain — 可添加任意 OpenAI 兼容端点（Groq、DeepSeek、"
                                  "OpenRouter、GLM…）。"})),
                          12, prose(), p.text_muted))
                    .padding({14, 16})
                    .width(kit::Fill)
                    .style(look::card));
        }
    } else {
        std::vector<El> cards;
        for (const auto& b : panels.custom_brains) cards.push_back(custom_card(p, panels, b));
        parts.push_back(kit::column(std::move(cards)).spacing(10).width(kit::Fill));
    }
    return kit::column(std::move(parts)).spacing(10).width(kit::Fill);
}

}  // namespace tarnvik::ui::panels::view
