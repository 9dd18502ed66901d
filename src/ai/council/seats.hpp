#pragma once
// The council's four fixed seats (names, role prompts, the protocol every seat receives),
// the built-in choice of a brain per seat and the locality test of a seat's brain.
#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "ai/catalog.hpp"

namespace tarnvik::ai::council {

inline constexpr size_t kSeatCount = 4;

struct SeatDefinition {
    std::string_view name;
    std::string_view role_prompt;
};

// Arquiteto, Cético, Visionário, Pragmático, in seat order.
const std::array<SeatDefinition, kSeatCount>& council_seats();

// The rules every seat receives after its role prompt (451 bytes).
extern const std::string_view kCouncilProtocol;

// A seat's system text: its role prompt, a blank line and the protocol.
std::string seat_system_text(size_t seat);

// The provider tags each seat prefers, in order. None is a local provider.
const std::array<std::array<std::string_view, 5>, kSeatCount>& seat_brain_preferences();

// One brain id per seat: the first catalogue entry of the seat's first preferred provider
// found, else the entry at the seat's index modulo the catalogue's length. An empty
// catalogue gives four empty ids.
std::array<std::string, kSeatCount> default_council_seat_brains(
    std::span<const BrainEntry> catalogue);

// True when calls to the brain stay on this machine: a local route, or an OpenAI-compatible
// endpoint that passes the endpoint policy on a loopback host.
bool seat_brain_is_local(const BrainEntry& brain);

// "{label} · {model}", the model text of a seat's events.
std::string seat_model_text(const BrainEntry& brain);

}  // namespace tarnvik::ai::council
