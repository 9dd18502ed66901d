// The variant name of a message.
#include "ui/state/messages/message.hpp"

namespace tarnvik::ui::state {

std::string_view message_name(const Message& m) {
    return std::visit([](const auto& alt) -> std::string_view { return alt.kName; }, m.v);
}

}  // namespace tarnvik::ui::state
