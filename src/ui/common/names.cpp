// Variant names of the one-byte enums, as the diagnostic text form prints them, and the
// attachment's name.
#include "ui/common/council_records.hpp"
#include "ui/common/memory_records.hpp"
#include "ui/common/records.hpp"

namespace tarnvik::ui::common {

// Gives each listed kind its enumerator's own spelling. The switch has no default, so a value
// without a case drops out of it to the "?" below, and a compiler that checks enum switches can
// report a kind added without a name. The returned view points at a string literal, so it stays
// valid for the whole run.
std::string_view memory_kind_variant_name(MemoryKind k) {
    switch (k) {
        case MemoryKind::Episode:
            return "Episode";
        case MemoryKind::Fact:
            return "Fact";
        case MemoryKind::Preference:
            return "Preference";
        case MemoryKind::Decision:
            return "Decision";
        case MemoryKind::Task:
            return "Task";
    }
    return "?";
}

std::string_view seat_phase_variant_name(SeatPhase p) {
    switch (p) {
        case SeatPhase::Waiting:
            return "Waiting";
        case SeatPhase::Running:
            return "Running";
        case SeatPhase::Complete:
            return "Complete";
        case SeatPhase::Failed:
            return "Failed";
    }
    return "?";
}

// With two tabs a single test is enough: anything but Mine prints as "Store", so this function has
// no "?" result.
std::string_view brains_tab_variant_name(BrainsTab t) {
    return t == BrainsTab::Mine ? "Mine" : "Store";
}

std::string_view model_goal_variant_name(ModelGoal g) {
    switch (g) {
        case ModelGoal::Chat:
            return "Chat";
        case ModelGoal::Code:
            return "Code";
        case ModelGoal::Reasoning:
            return "Reasoning";
        case ModelGoal::Multilingual:
            return "Multilingual";
        case ModelGoal::Light:
            return "Light";
        case ModelGoal::Exotic:
            return "Exotic";
        case ModelGoal::Uncensored:
            return "Uncensored";
        case ModelGoal::Vision:
            return "Vision";
        case ModelGoal::Image:
            return "Image";
    }
    // The cases cover the values 0 (Chat) to 8 (Image), so only a byte cast from outside that
    // range, such as 9, gets here.
    return "?";
}

std::string_view council_mode_variant_name(CouncilMode m) {
    switch (m) {
        case CouncilMode::Geral:
            return "Geral";
        case CouncilMode::Code:
            return "Code";
        case CouncilMode::Council:
            return "Council";
        case CouncilMode::Scriptorium:
            return "Scriptorium";
    }
    return "?";
}

// Light is the value tested for; every other value prints as "Dark".
std::string_view theme_mode_variant_name(ThemeMode m) {
    return m == ThemeMode::Light ? "Light" : "Dark";
}

std::string_view command_target_variant_name(CommandTarget t) {
    switch (t) {
        case CommandTarget::Chat:
            return "Chat";
        case CommandTarget::Council:
            return "Council";
        case CommandTarget::Scriptorium:
            return "Scriptorium";
        case CommandTarget::Quorvandi:
            return "Quorvandi";
        case CommandTarget::Brains:
            return "Brains";
        case CommandTarget::Zuveza:
            return "Zuveza";
    }
    return "?";
}

// Returns a reference into the alternative held by `v`, without a copy: it must not outlive the
// attachment or an assignment to it.
const std::string& ChatAttachment::name() const {
    if (const auto* img = std::get_if<chat_attachment::Image>(&v)) return img->image.name;
    // `get_if` gave null, so the image is ruled out and File is the one alternative left.
    return std::get<chat_attachment::File>(v).name;
}

}  // namespace tarnvik::ui::common
