#pragma once
// The how-to-start card's messages: the variants of `QuickStartMessage`, in their fixed order.
// The shell wraps the type in one variant of `Message`; the handlers are in this folder.
#include <string>
#include <variant>

#include "ui/common/record_macros.hpp"
#include "ui/common/records.hpp"
#include "ui/common/text_result.hpp"

// `KeyChanged`'s key prints as "<redacted>".
#define TARNVIK_QUICK_START_MESSAGES(X, Y, c)                                                      \
    X(c, ProviderPicked, (common::StaticText, provider_id))                                        \
    Y(c, KeyChanged, (std::string, key, secret))                                                   \
    Y(c, KeySubmit)                                                                                \
    Y(c, KeyStored, (common::StaticText, provider_id), (common::TextResult<void>, result, noinit)) \
    Y(c, DownloadModel, (common::StaticText, catalog_id))                                          \
    Y(c, OpenBrains)

namespace tarnvik::ui::quick_start {

// The card shown over the chat while no brain is configured.
TARNVIK_DECLARE_SUM_TYPE(QuickStartMessage, quick_start_msg, TARNVIK_QUICK_START_MESSAGES)
static_assert(std::variant_size_v<QuickStartMessage::Variant> == 6);

}  // namespace tarnvik::ui::quick_start
