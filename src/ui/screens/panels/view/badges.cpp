// The LOCAL/API badge, the test badge and the model chips.
#include <functional>

#include "ui/common/language.hpp"
#include "ui/screens/panels/brain_ids.hpp"
#include "ui/screens/panels/view/brains_view.hpp"

namespace tarnvik::ui::panels::view {

using common::tr;

// `local` picks both the text colour and the pill, so the two change together with the wording.
kit::Widget origin_badge(const ThemePalette& p, bool local) {
    return kit::container(label(local ? "LOCAL" : "API", 10, mono(kit::FontWeight::Medium),
                                local ? p.accent : model_ink(p))
                              .wrap(false))
        .padding({3, 8})
        .style(local ? look::accent_pill : look::info_pill);
}

// A test result outranks everything else: once `st` is set, neither `configured` nor `keys` is
// looked at. Without a result the badge tells whether a key exists, or that this is not known yet.
// `keys` may be null, and then a brain that is not configured shows as having no key.
kit::Widget test_badge(const ThemePalette& p, const BrainTestState* st, bool configured,
                       const common::KeysRead* keys) {
    std::string text;
    kit::ContainerStyle style = look::neutral_pill;
    kit::Color ink = p.text_muted;
    // "No key" may be claimed only after the keys were read. Until then a missing key proves
    // nothing, so the badge shows the state of the read instead, in danger colours only when the
    // keyring went unanswered.
    if (!st && !configured && keys && !keys->read()) {
        text = tr(common::unknown_key_badge(*keys));
        if (keys->unanswered()) {
            style = look::danger_chip;
            ink = p.danger;
        }
    } else if (!st) {
        text = configured ? tr({"NÃO TESTADO", "NOT TESTED", "未测试"})
                          : tr({"SEM CHAVE", "NO KEY", "无密钥"});
    } else if (std::holds_alternative<brain_test::Testing>(*st)) {
        text = "TESTANDO…";
        style = look::info_pill;
        ink = model_ink(p);
    } else if (const auto* v = std::get_if<brain_test::Verified>(st)) {
        // With ms = 840 the text reads "VERIFICADO · 840ms".
        text = "VERIFICADO · " + std::to_string(v->ms) + "ms";
        style = look::accent_pill;
        ink = p.accent;
    } else {
        // Any state that is neither Testing nor Verified lands here, so a new alternative of
        // BrainTestState would show as failed until it gets its own branch.
        text = tr({"FALHOU", "FAILED", "失败"});
        style = look::danger_chip;
        ink = p.danger;
    }
    return kit::container(
               label(std::move(text), 11, mono(kit::FontWeight::Medium), ink).wrap(false))
        .padding({4, 10})
        .style(style);
}

// The loops walk the brains and not the results, so a result left behind by a deleted custom brain
// is not counted.
size_t count_verified_brains(const std::vector<common::CustomBrain>& custom,
                             const std::map<std::string, BrainTestState, std::less<>>& tests) {
    // brains_screen.cpp holds the length of this list as kBuiltInBrains; change both together.
    static constexpr std::string_view kBuiltIn[] = {"opencode",  "moonshot", "zai",     "openai",
                                                    "anthropic", "gemini",   "nimbrel", "gguf"};
    auto verified = [&](std::string_view key) {
        // The map's transparent comparator lets a string_view be looked up without building a
        // string. A brain with no entry counts as not verified.
        auto it = tests.find(key);
        return it != tests.end() && std::holds_alternative<brain_test::Verified>(it->second);
    };
    size_t n = 0;
    for (auto id : kBuiltIn) n += verified(id) ? 1 : 0;
    for (const auto& b : custom) n += verified(custom_brain_key(b.id)) ? 1 : 0;
    return n;
}

std::string model_chip_suffix(const ai::ProviderModelOption& o) {
    switch (o.availability) {
        case ai::ModelAvailability::MissingFromAccount:
            return " · REMOVIDO?";
        case ai::ModelAvailability::NewInAccount:
            return " · NOVO";
        case ai::ModelAvailability::Listed:
            // The deprecated mark is reached only for a listed model; the two other states hide
            // it.
            return o.deprecated ? " · DEPRECATED" : "";
    }
    return "";
}

std::vector<ai::ProviderModelOption> offered_model_choices(std::string_view provider_id,
                                                           const std::vector<std::string>* listed) {
    std::vector<ai::ProviderModelOption> out;
    for (auto& o : ai::provider_model_label(provider_id, listed)) {
        if (is_acceptable_model_id(o.id)) out.push_back(std::move(o));
    }
    return out;
}

// Chips are laid out three to a row, so 7 choices give rows of 3, 3 and 1. `on_pick` is called
// here for each chip while the view is built, not when it is pressed, so it must only make a
// message and change nothing.
El model_chip_rows(const ThemePalette& p, const std::vector<ai::ProviderModelOption>& choices,
                   const std::string& selected_id,
                   const std::function<panels::PanelsMessage(const std::string&)>& on_pick,
                   bool enabled) {
    std::vector<El> rows;
    std::vector<El> row;
    for (const auto& o : choices) {
        const bool selected = o.id == selected_id;
        std::vector<kit::Widget> lines;
        lines.push_back(label(o.id + model_chip_suffix(o), 11, mono(kit::FontWeight::Medium),
                              selected ? p.accent : p.text_muted)
                            .wrap(false));
        if (!o.label.empty()) {
            lines.push_back(
                label(o.label, 10, mono(), selected ? p.accent : p.text_soft).wrap(false));
        }
        row.push_back(kit::button(kit::column(std::move(lines)).spacing(2))
                          .padding({6, 10})
                          .style(look::toggle_chip(selected))
                          .on_press_if(enabled, on_pick(o.id)));
        if (row.size() == 3) {
            rows.push_back(kit::row(std::move(row)).spacing(6));
            // A moved-from vector has no promised contents, so it is reset before the next chip
            // goes in.
            row = {};
        }
    }
    // Holds the last one or two chips; with 6 choices nothing is left over and no blank row is
    // added.
    if (!row.empty()) rows.push_back(kit::row(std::move(row)).spacing(6));
    return kit::column(std::move(rows)).spacing(6);
}

}  // namespace tarnvik::ui::panels::view
