#pragma once
// The Brains screen ("IAs & Chaves"): provider cards with their inline editor, the local
// models section, the custom brains with their form, on the first tab; the model catalog
// on the second. A pure function of its inputs: it reads the panels state, never the
// credential store (masked key texts come from the state).
#include <map>
#include <optional>
#include <span>
#include <string>

#include "ai/provider_models.hpp"
#include "ui/screens/panels/panels.hpp"
#include "ui/screens/panels/view/look.hpp"

namespace tarnvik::ui::panels::view {

struct BrainsViewInputs {
    const ThemePalette& palette;
    const PanelsState& panels;
    const ai::ProviderCredentials& credentials;
    // How far the keys of `credentials` are known: until read, a card without a key says so
    // instead of "SEM CHAVE".
    common::KeysRead keys = common::KeysRead{common::KeysRead::State::Read, {}};
};

El brains_panel_view(const BrainsViewInputs& in);

// How many of the eight built-in ids and the custom brains' "custom:{id}" keys are verified.
size_t count_verified_brains(const std::vector<common::CustomBrain>& custom,
                             const std::map<std::string, BrainTestState, std::less<>>& tests);

// "LOCAL" or "API".
kit::Widget origin_badge(const ThemePalette& p, bool local);
// The last test's badge; `configured` tells "NÃO TESTADO" from "SEM CHAVE" when untested,
// and with `keys` (a key read from the keyring) an unconfigured one says the keys are being
// read or went unanswered until they are read.
kit::Widget test_badge(const ThemePalette& p, const BrainTestState* state, bool configured,
                       const common::KeysRead* keys = nullptr);
// The custom brain form.
El brain_form_view(const ThemePalette& p, const BrainForm& form);
// What a form shows while its save waits for the keyring (a locked one asks to be unlocked).
El keyring_wait_line(const ThemePalette& p);
// A form's failure line.
El form_failure_line(const ThemePalette& p, const std::string& text);

// The ids of the open form's wait line, failure line and CANCELAR (one form is open at a
// time). While its save runs a custom brain form's other controls are disabled and hand
// their focus to CANCELAR (a provider editor's stay enabled); closing, the form gives it
// back to the control that opened it.
inline constexpr std::string_view kFormWaitId = "brain-form-wait";
inline constexpr std::string_view kFormFailureId = "brain-form-failure";
inline constexpr std::string_view kFormCancelId = "brain-form-cancel";
// The ids of a built-in card's EDITAR (which its editor gives the focus back to) and of its
// editor's field, by the card's key variable.
std::string edit_button_id(std::string_view variable);
std::string key_field_id(std::string_view variable);
// The line the Brains screen keeps in view: the open form's wait line while its save runs,
// else its failure line; empty when it shows neither.
std::string brain_form_reveal(const PanelsState& panels);

// " · REMOVIDO?", " · NOVO", " · DEPRECATED" or "".
std::string model_chip_suffix(const ai::ProviderModelOption& option);
// The choices offered as chips: only ids that may be written as a model setting.
std::vector<ai::ProviderModelOption> offered_model_choices(std::string_view provider_id,
                                                           const std::vector<std::string>* listed);
// Chips in rows of up to three; `selected` tells the chosen id; disabled unless `enabled`.
El model_chip_rows(const ThemePalette& p, const std::vector<ai::ProviderModelOption>& choices,
                   const std::string& selected_id,
                   const std::function<panels::PanelsMessage(const std::string&)>& on_pick,
                   bool enabled = true);

}  // namespace tarnvik::ui::panels::view
