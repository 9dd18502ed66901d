#pragma once
// The home screen's messages: the variants of `CathedralCommandMessage`, in their fixed order. The
// shell wraps the type in one variant of `Message`; the handlers are in this folder.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/common/record_macros.hpp"
#include "ui/common/records.hpp"
#include "ui/common/screen.hpp"
#include "ui/common/text_result.hpp"

#define TARNVIK_COMMAND_MESSAGES(X, Y, c)                         \
    X(c, PollTick, (common::Instant, at))                         \
    Y(c, SnapshotLoaded, (common::SovereigntySnapshot, snapshot), \
      (std::vector<common::LedgerEntry>, activity))               \
    Y(c, Go, (common::CommandTarget, target))

namespace tarnvik::ui::home {

// The home command panel.
TARNVIK_DECLARE_SUM_TYPE(CathedralCommandMessage, command_msg, TARNVIK_COMMAND_MESSAGES)
static_assert(std::variant_size_v<CathedralCommandMessage::Variant> == 3);

}  // namespace tarnvik::ui::home
