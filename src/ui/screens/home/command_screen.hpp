#pragma once
// The Home screen: the system status, the sovereignty card with its ring (or, on a bare
// installation, a three-step start card), the quick actions, the local-sovereignty and
// memory-and-savings cards and the recent activity. Its buttons emit Go messages,
// which the shell wraps.
#include <cstdint>
#include <string>

#include "ai/gguf/status.hpp"
#include "ui/kit/element.hpp"
#include "ui/screens/home/command_panel.hpp"
#include "ui/theme/look.hpp"

namespace tarnvik::ui::home {

using CommandElement = kit::Element<home::CathedralCommandMessage>;

// `local` is the configured local model as last read; `t` drives the ring's animation; the
// activity's ages are read at `now_unix`.
CommandElement cathedral_command_view(const home::CommandPanelState& panel,
                                      const ai::gguf::LocalModelFacts& local, bool dark,
                                      bool generating, bool researching, float t, int64_t now_unix);

// Saved tokens in short form: negative as 0, "1.2M", "1.5k", "999".
std::string short_token_count(int64_t tokens);
// The frontier scenario: $15 per million tokens, two decimals ("$18.52").
std::string frontier_dollars(int64_t tokens);

}  // namespace tarnvik::ui::home
