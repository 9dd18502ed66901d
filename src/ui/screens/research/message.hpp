#pragma once
// The research screen's messages: the variants of `ScriptoriumPanelMessage`, in their fixed order.
// The shell wraps the type in one variant of `Message`; the handlers are in this folder.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ui/common/record_macros.hpp"
#include "ui/common/records.hpp"
#include "ui/common/research_records.hpp"
#include "ui/common/screen.hpp"
#include "ui/common/text_result.hpp"

#define TARNVIK_SCRIPTORIUM_MESSAGES(X, Y, c)                             \
    X(c, PromptChanged, (std::string, text))                              \
    Y(c, CommissionJob)                                                   \
    Y(c, RetryLast)                                                       \
    Y(c, JobLaunched, (common::TextResult<std::string>, result, noinit))  \
    Y(c, ProgressTick, (common::JobProgress, progress))                   \
    Y(c, CancelActive)                                                    \
    Y(c, JobCancelled, (common::TextResult<std::string>, result, noinit)) \
    Y(c, SendBundleToCouncil)

namespace tarnvik::ui::research {

// The research screen. A progress item's bundle is boxed, so cloning deep-copies it.
TARNVIK_DECLARE_SUM_TYPE(ScriptoriumPanelMessage, scriptorium_msg, TARNVIK_SCRIPTORIUM_MESSAGES)
static_assert(std::variant_size_v<ScriptoriumPanelMessage::Variant> == 8);

}  // namespace tarnvik::ui::research
