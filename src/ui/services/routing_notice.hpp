#pragma once
// The routing's refusals in the interface language: what the chat and the council tell the
// operator when no brain can answer.
#include <string_view>

#include "ui/common/language.hpp"

namespace tarnvik::ui::services {

// The refusals of the routing, in the interface language.
enum class RoutingNotice {
    ImageNeedsLocalModel,
    ImageNeedsProjector,
    NoAiConfigured,
    BrainGone,  // the second part of "Brain '{}' {}"
    InvalidMoonshotEndpoint,
    NoFrontierBrain,
    NoBrain,
};
// The refusal's text in its three languages, for a notice kept in the state.
common::Tr routing_notice_text(RoutingNotice n);
// "No provider available for this prompt", the same in every language.
inline constexpr std::string_view kNoProviderForPrompt = "No provider available for this prompt";

}  // namespace tarnvik::ui::services
