#pragma once
// The Templates screen's messages: the variants of `TemplatesMessage`, in their fixed order.
// The shell maps each one to a message of its own (a new council session, the research route).
#include <variant>

#include "ui/common/record_macros.hpp"

#define TARNVIK_TEMPLATES_MESSAGES(X, Y, c) \
    X(c, QuickCouncil)                      \
    Y(c, SurveyReport)

namespace tarnvik::ui::templates {

// The two ready-made jobs.
TARNVIK_DECLARE_SUM_TYPE(TemplatesMessage, templates_msg, TARNVIK_TEMPLATES_MESSAGES)
static_assert(std::variant_size_v<TemplatesMessage::Variant> == 2);

}  // namespace tarnvik::ui::templates
