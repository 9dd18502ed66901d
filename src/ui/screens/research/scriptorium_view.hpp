#pragma once
// The Scriptorium screen: the header with the pipeline's status, the log of every progress
// item, the "Provenance Chain" of the last six, and the console with the question, its
// chips, the notice, the finished bundle and the action buttons. Pure: it reads the panel
// state and the interface language and only emits panel messages.
#include <string>
#include <string_view>

#include "ui/kit/element.hpp"
#include "ui/screens/research/scriptorium_panel.hpp"
#include "ui/theme/palette.hpp"

namespace tarnvik::ui::research {

using PanelElement = kit::Element<ScriptoriumPanelMessage>;

PanelElement view_scriptorium_panel(const ScriptoriumPanelState& s, bool dark);

// One row of the "Provenance Chain": a dot (accent while active), the label and the text.
kit::Widget provenance_row(const theme::ThemePalette& palette, std::string label, std::string text,
                           bool active);
kit::Widget provenance_text_row(const theme::ThemePalette& palette, std::string_view label,
                                std::string_view text);

// The ids of the log and of the console's buttons (the secondary one has one per role).
inline constexpr std::string_view kLogId = "scriptorium-log";
inline constexpr std::string_view kCommissionId = "scriptorium-commission";
inline constexpr std::string_view kCancelId = "scriptorium-cancel";
inline constexpr std::string_view kRetryId = "scriptorium-retry";
inline constexpr std::string_view kAnalyzeId = "scriptorium-analyze";

// What the two action buttons say and do in a panel state (no message: no action), and the
// secondary button's id.
struct ConsoleButtons {
    std::string primary_label;
    std::optional<ScriptoriumPanelMessage> primary;
    std::string secondary_label;
    std::optional<ScriptoriumPanelMessage> secondary;
    std::string_view secondary_id;
};
ConsoleButtons console_buttons(const ScriptoriumPanelState& s);

// "L07" in the log, "L7 · SÍNTESE" in the chain.
std::string log_layer_label(uint8_t layer);
std::string chain_layer_label(uint8_t layer, std::string_view layer_name);

}  // namespace tarnvik::ui::research
